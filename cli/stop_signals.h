// SIGINT, SIGTERM and SIGHUP (the terminal closed) during a command that walks a ranking: they end
// the run at once, whatever download or pause is under way, but never in the middle of a page.
// The walk is either waiting (for a download, or between requests), and then the signal handler
// itself writes the lines at the end and ends the process, or busy with a page, and then the
// handler only notes the signal, which is acted on before the next wait.
#pragma once

#include <atomic>
#include <string_view>

#include "platform/config.h"
#include "walk/page_walk.h"

namespace cli {

// Writes the lines that end a run interrupted by a signal while it waited, with `status` as
// kInterrupted + the signal number. Runs in the signal handler: it must not allocate, and may only
// read what the command changes while it is busy with a page.
using InterruptedLines = void (*)(int status, const void* context);

// Catches the three signals for as long as it lives (one at a time in a process).
class StopSignals {
public:
    StopSignals(InterruptedLines interrupted, const void* context);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that came, 0 when none has: a write a signal interrupted gives up once it is set.
    const std::atomic<int>* stop_signal() const;
    // The status of a write that failed: interrupted, when a stop signal came, else stopped.
    int failed_write_status() const;
    // The walk's downloads (with the limits and a cookie store of `config`) and pauses, during which
    // a stop signal writes the interrupted lines and ends the process with kInterrupted + its number.
    walk::WalkServices services(const platform::Config& config) const;
};

// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for another.
std::string_view signal_name(int signal_number);

}  // namespace cli
