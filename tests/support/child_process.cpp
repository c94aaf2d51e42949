/*
 * Starts executables with posix_spawn in an environment built from this process's own, with a
 * fixed list of host variables and the proxy variables removed and the caller's changes applied on
 * top. run_to_completion sends stdout to a pipe or a file and stderr to a pipe or a
 * pseudo-terminal, and can lower RLIMIT_FSIZE for the moment of the spawn. It then drains both
 * read ends with poll until end of file or the deadline, and reaps the child against the same
 * deadline. RunningChild keeps the read end of the child's stdout and a buffer that read_line and
 * read_rest fill through fill. reaped_ stops signalling and killing once the child has been waited
 * for.
 */
#include "tests/support/child_process.h"

#include "tests/support/environment.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

// POSIX leaves the declaration of environ to the program; child_environment copies from it.
extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Collects environ into a map ordered by name, so a later duplicate name overrides an earlier one.
// It then drops the fixed host names and kProxyVariables and applies `changes` last. E.g. {"HOME":
// "/tmp", "LANG": nullopt} gives the inherited set with HOME=/tmp and no LANG, as NAME=VALUE
// strings sorted by name.
std::vector<std::string> child_environment(const EnvironmentChanges& changes) {
    static const char* const kRemoved[] = {"KORVEL_RANVIK_WEB_HOST", "KORVEL_RANVIK_IMAGE_HOST",
                                           "KORVEL_RANVIK_MAKER_HOST"};
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        // Entries without '=' are dropped; a value may contain '=' itself, since only the first
        // one splits.
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const char* name : kRemoved) variables.erase(name);
    for (const char* name : kProxyVariables) variables.erase(name);
    // Applied after the removals, so a change can set one of the removed variables again.
    for (const auto& [name, value] : changes) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
    return result;
}

// The pointers point into `texts`, which must outlive the result and must not be resized
// meanwhile; the trailing nullptr ends the array as posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

void make_pipe(int fds[2]) {
    // Both ends are close-on-exec; a child sees a pipe only through the dup2 in its file actions,
    // which yields a copy without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// Starts `program`; the child's stdout and stderr go to `out_fd` and `err_fd` (-1: inherited), and
// the descriptors in `closed` are closed in it.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const EnvironmentChanges& environment, int out_fd, int err_fd, const std::vector<int>& closed) {
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_texts = child_environment(environment);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    // File actions run in the child in the order added, so a descriptor in `closed` is closed even
    // after a redirection onto it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    for (const int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
    // SIGXFSZ starts at its default action whatever this process does with it, as from a shell:
    // a program that writes past a file-size limit must ignore it itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, hence strerror(rc).
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return pid;
}

// Reads from `fd` into `out` what is there within the time left; false at end of file.
bool read_some(int fd, std::string& out) {
    // An interrupted read reports true with nothing appended, so the caller polls again. Any other
    // error also gives false, such as the EIO from a terminal's master side.
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;
}

// Clamped at 0 because a negative timeout would make poll wait forever once the deadline has
// passed.
int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `pid` until `deadline`; kills it when time is up. The exit status, or -1.
int reap(pid_t pid, Clock::time_point deadline) {
    // waitpid with WNOHANG every 5 ms instead of a blocking wait, so the deadline can be checked
    // between tries.
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // Any other failure, such as ECHILD for a child already reaped, gives -1 without killing.
        if (done < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal, SIGXFSZ or SIGPIPE included, also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Completed run_to_completion(const std::string& program, const std::vector<std::string>& arguments,
                            const EnvironmentChanges& environment, std::chrono::milliseconds limit,
                            const ChildOutput& output) {
    // One deadline covers both the reading and the reaping, so time spent draining output is taken
    // from the time left for exit.
    const Clock::time_point deadline = Clock::now() + limit;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // When stdout goes to a file, out_pipe[0] stays -1; poll ignores that negative slot and
    // open_count starts at 1.
    if (output.stdout_file.empty()) {
        make_pipe(out_pipe);
    } else {
        out_pipe[1] = ::open(output.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_pipe[1] < 0)
            throw std::runtime_error("cannot open " + output.stdout_file + ": " + std::strerror(errno));
    }
    if (output.stderr_on_terminal) {
        // err_pipe[0] is the terminal's master side, err_pipe[1] the child's terminal.
        if (::openpty(&err_pipe[0], &err_pipe[1], nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        }
        ::fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(err_pipe[1], F_SETFD, FD_CLOEXEC);
    } else {
        make_pipe(err_pipe);
    }
    pid_t pid = -1;
    if (output.file_size_limit > 0) {
        // A spawned child keeps the limits of the moment it starts: the limit is this process's
        // only for as long as the spawn takes, with SIGXFSZ ignored meanwhile (here only: the child
        // starts with its default action, see spawn).
        rlimit before{};
        ::getrlimit(RLIMIT_FSIZE, &before);
        // previous holds this process's own SIGXFSZ disposition, put back right after the spawn.
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previous);
        rlimit limited = before;
        // Only the soft limit is lowered, so restoring `before` needs no privilege.
        limited.rlim_cur = static_cast<rlim_t>(output.file_size_limit);
        ::setrlimit(RLIMIT_FSIZE, &limited);
        // Limit and handler are restored on both paths, so a failed spawn leaves this process
        // unlimited.
        try {
            pid = spawn(program, arguments, environment, out_pipe[1], err_pipe[1], output.closed);
        } catch (...) {
            ::setrlimit(RLIMIT_FSIZE, &before);
            ::sigaction(SIGXFSZ, &previous, nullptr);
            throw;
        }
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::sigaction(SIGXFSZ, &previous, nullptr);
    } else {
        pid = spawn(program, arguments, environment, out_pipe[1], err_pipe[1], output.closed);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    // The parent's write ends were closed just above; otherwise the reads would never see end of
    // file.
    Completed completed;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&completed.out, &completed.err};
    int open_count = out_pipe[0] >= 0 ? 2 : 1;
    while (open_count > 0 && Clock::now() < deadline) {
        if (::poll(fds, 2, milliseconds_until(deadline)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // revents may hold only POLLHUP or POLLERR; the read then returns 0 or fails, and that
            // end is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            // A terminal's master side reads EIO once the child's side is closed: the end.
            if (!read_some(fds[i].fd, *sinks[i])) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // Ends still open here were cut off by the deadline; whatever they had not yet delivered is
    // dropped.
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    // Reaped after reading: a child that has not exited by the deadline is killed at once and
    // gives -1.
    completed.exit_status = reap(pid, deadline);
    return completed;
}

// Only stdout is piped; with an empty stderr_file, err_fd stays -1 and spawn leaves stderr
// inherited. The parent's copies of the write end and the file are closed, so end of file on
// out_fd_ means every holder of the child's stdout closed it.
RunningChild::RunningChild(const std::string& program, const std::vector<std::string>& arguments,
                           const EnvironmentChanges& environment, const std::string& stderr_file,
                           const std::vector<int>& closed) {
    int out_pipe[2];
    make_pipe(out_pipe);
    int err_fd = -1;
    if (!stderr_file.empty()) {
        err_fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err_fd < 0) throw std::runtime_error("cannot open " + stderr_file + ": " + std::strerror(errno));
    }
    pid_ = spawn(program, arguments, environment, out_pipe[1], err_fd, closed);
    ::close(out_pipe[1]);
    if (err_fd >= 0) ::close(err_fd);
    out_fd_ = out_pipe[0];
}

// A child never waited for is killed and reaped here, so no process outlives the object.
RunningChild::~RunningChild() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
}

// -1 makes later fill calls return false at once and keeps the destructor from closing the
// descriptor again.
void RunningChild::close_output() {
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
}

// One poll and one read per call: false on timeout, poll error, end of output or a read error,
// true when bytes were appended or a read was interrupted.
bool RunningChild::fill(Clock::time_point deadline) {
    if (out_fd_ < 0) return false;
    pollfd fd{out_fd_, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&fd, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        return read_some(out_fd_, buffered_);
    }
}

// Lines already in buffered_ come out first without reading. Bytes after the last newline stay
// buffered, so a final line with no newline is returned by read_rest, not here. E.g. buffered
// "a\nb" gives "a" and leaves "b".
std::optional<std::string> RunningChild::read_line(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const std::size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

// Reads until end of file, timeout or error, then hands over and empties the whole buffer,
// including what read_line left.
std::string RunningChild::read_rest(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (fill(deadline)) {
    }
    return std::exchange(buffered_, std::string());
}

// Once the child has been reaped its pid may name another process, so no signal is sent then.
void RunningChild::send_signal(int signal_number) {
    if (!reaped_) ::kill(pid_, signal_number);
}

// Marked before waiting, since reap either collects the child or kills and collects it; a second
// call returns -1 at once.
int RunningChild::wait_for_exit(std::chrono::milliseconds limit) {
    if (reaped_) return -1;
    reaped_ = true;
    return reap(pid_, Clock::now() + limit);
}

std::string announced_host(RunningChild& server) {
    constexpr std::string_view kListening = "listening on ";
    // The line comes within milliseconds; the bound is for a sanitizer build on a loaded machine.
    const std::optional<std::string> line = server.read_line(std::chrono::seconds(60));
    if (!line || !line->starts_with(kListening)) return "";
    return line->substr(kListening.size());
}

}  // namespace testing_support
