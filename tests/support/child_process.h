// Runs the real executables as child processes: the command-line companion to completion, and
// the sample server in the background until it is told to stop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Changes to the child's environment: a value sets a variable, std::nullopt removes it. Every
// child starts without the tool's own KORVEL_RANVIK_* variables and without proxy variables (so
// loopback traffic goes straight to the test's server); the changes are applied after that.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

struct Completed {
    int exit_status = -1;  // -1 when the child did not exit normally
    std::string out;       // everything it wrote on stdout
    std::string err;       // everything it wrote on stderr
};

// Where a child's output goes, when not to the test.
struct ChildOutput {
    std::string stdout_file = {};     // "": captured in Completed::out; else opened for writing
    bool stderr_on_terminal = false;  // stderr is a pseudo-terminal (captured, with its CR LF)
    // Bytes the child's files may grow to (0: no limit), as `ulimit -f` sets it: SIGXFSZ keeps its
    // default action, so a write past it kills a program that does not ignore the signal, and fails
    // with EFBIG in one that does (as on a disk that fills).
    std::uint64_t file_size_limit = 0;
    // Standard descriptors (0, 1, 2) the child starts with closed, as a shell's `2>&-` starts it.
    std::vector<int> closed = {};
};

// Runs `program` with `arguments` and waits for it, at most `limit` (then it is killed and the
// exit status is -1).
Completed run_to_completion(const std::string& program, const std::vector<std::string>& arguments,
                            const EnvironmentChanges& environment = {},
                            std::chrono::milliseconds limit = std::chrono::seconds(60), const ChildOutput& output = {});

// A child whose stdout the test reads as it goes; stderr is inherited.
class RunningChild {
public:
    // `stderr_file`: "" to inherit stderr, else the file it is written to. `closed`: standard
    // descriptors it starts with closed (see ChildOutput).
    RunningChild(const std::string& program, const std::vector<std::string>& arguments,
                 const EnvironmentChanges& environment = {}, const std::string& stderr_file = "",
                 const std::vector<int>& closed = {});
    ~RunningChild();  // kills the child if it still runs
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    // The next line of its stdout without the line break; std::nullopt at end of output or when
    // nothing came within `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // Everything it still writes on stdout until it closes it (within `limit`).
    std::string read_rest(std::chrono::milliseconds limit);
    // Closes the test's end of the child's stdout, as a reader that goes away does (`| head -1`):
    // the child's next write to it fails with EPIPE, or kills it with SIGPIPE.
    void close_output();

    void send_signal(int signal_number);
    // Its process id, for what /proc tells of it.
    pid_t pid() const { return pid_; }
    // Waits at most `limit` for the child to end; its exit status, or -1 when it was killed by a
    // signal or did not end in time (it is then killed).
    int wait_for_exit(std::chrono::milliseconds limit);

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string buffered_;
    bool reaped_ = false;
};

// The host:port that a server started as `server` listens on, from the line it prints once it
// accepts connections ("listening on 127.0.0.1:PORT", as the sample forum server prints it); "" when
// no such line comes within 60 seconds.
std::string announced_host(RunningChild& server);

}  // namespace testing_support
