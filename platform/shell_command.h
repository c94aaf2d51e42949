// A command of the user's own run through /bin/sh, as a hook: given its input on stdin, its output
// sent to our stderr (our stdout carries a report a script may read), ended when it takes too long.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace platform {

struct ShellRun {
    enum class End {
        exited,       // `status` is its exit status
        signalled,    // `status` is the signal that ended it
        timed_out,    // it ran past the limit, and it and its children were ended
        not_started,  // `error` says why
    };
    End end = End::not_started;
    int status = 0;
    int error = 0;
};

// Runs `/bin/sh -c command` in a process group of its own with `input` on its stdin (a command that
// stops reading early is no fault), its stdout and stderr on ours, and waits at most `limit` for it:
// past that, the group is sent SIGTERM and, a few seconds later, SIGKILL.
ShellRun run_shell(const std::string& command, std::string_view input, std::chrono::milliseconds limit);

}  // namespace platform
