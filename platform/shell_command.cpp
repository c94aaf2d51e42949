#include "platform/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/descriptor.h"

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Starts the shell with `stdin_fd` as its stdin and our stderr as its stdout; its own process
// group, every signal back at its default (ours ignores SIGPIPE) and none blocked.
pid_t spawn_shell(const std::string& command, int stdin_fd, int& error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    const char* arguments[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    error = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(arguments), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

void write_until(int fd, std::string_view input, Clock::time_point deadline) {
    while (!input.empty()) {
        pollfd ready{fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, remaining_ms(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return;
        const ssize_t written = ::write(fd, input.data(), input.size());
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;  // EPIPE: the command reads no more, which is its own business
        }
        input.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Writes `input` until it is all written, the reader has gone, or the deadline has passed. A reader
// gone raises SIGPIPE, which would end this process wherever the caller has not ignored it: it is
// blocked meanwhile, and one it raised is taken back before it is unblocked.
void feed(int fd, std::string_view input, Clock::time_point deadline) {
    sigset_t pipe_signal;
    sigset_t before;
    sigset_t pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    write_until(fd, input, deadline);
    sigpending(&pending);
    if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        static_cast<void>(::sigtimedwait(&pipe_signal, nullptr, &now));
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Waits for `pid` until the deadline: whether it ended (its wait status in `status`).
bool wait_until(pid_t pid, int pidfd, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return true;
        if (ended < 0 && errno != EINTR) return true;
        const int left = remaining_ms(deadline);
        if (left == 0) return false;
        pollfd ready{pidfd, POLLIN, 0};
        if (pidfd < 0) {
            ::usleep(20'000);
        } else {
            static_cast<void>(::poll(&ready, 1, left));
        }
    }
}

}  // namespace

ShellRun run_shell(const std::string& command, std::string_view input, std::chrono::milliseconds limit) {
    ShellRun run;
    std::optional<Pipe> pipe = make_pipe();
    if (!pipe) {
        run.error = errno;
        return run;
    }
    const pid_t pid = spawn_shell(command, pipe->read_end.get(), run.error);
    pipe->read_end = Descriptor();
    if (pid < 0) return run;
    // Through syscall(2): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage. Without
    // it (an old kernel) the wait polls instead.
    const Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const Clock::time_point deadline = Clock::now() + limit;
    ::fcntl(pipe->write_end.get(), F_SETFL, O_NONBLOCK);
    feed(pipe->write_end.get(), input, deadline);
    pipe->write_end = Descriptor();

    int status = 0;
    if (!wait_until(pid, pidfd.get(), deadline, status)) {
        // Past the limit: the whole group, which holds whatever the command started.
        ::kill(-pid, SIGTERM);
        if (!wait_until(pid, pidfd.get(), Clock::now() + std::chrono::seconds(3), status)) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        run.end = ShellRun::End::timed_out;
        return run;
    }
    if (WIFSIGNALED(status)) {
        run.end = ShellRun::End::signalled;
        run.status = WTERMSIG(status);
    } else {
        run.end = ShellRun::End::exited;
        run.status = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace platform
