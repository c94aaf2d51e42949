#include "cli/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "cli/command.h"

namespace cli {

namespace {

// The handler reads the command's figures only once it has claimed a wait, when nothing changes
// them. There is no thread for the signals: a thread of its own would have to hand every page
// over, or share the process with the downloads (and make every change of its memory map, as
// loading libcurl makes hundreds of, a cross-processor affair). The handlers are installed without
// SA_RESTART: a write that blocks on a pipe or FIFO whose reader stalls then returns EINTR, gives
// up (the output is told to), and the run ends as interrupted with the whole pages written before it.

enum WaitState : int { kBusy, kWaiting, kClaimed };
std::atomic<int> g_wait_state{kBusy};
std::atomic<int> g_signal{0};
InterruptedLines g_interrupted = nullptr;
const void* g_context = nullptr;

[[noreturn]] void end_interrupted() {
    const int status = kInterrupted + g_signal.load();
    g_interrupted(status, g_context);
    ::_exit(status);  // the transfer under way, if any, is abandoned with the process
}

void on_stop_signal(int signal_number) {
    int none = 0;
    g_signal.compare_exchange_strong(none, signal_number);
    int waiting = kWaiting;
    if (g_wait_state.compare_exchange_strong(waiting, kClaimed)) end_interrupted();
    // Busy with a page (or claimed by a handler on another thread): nothing more to do here.
}

// Runs `wait` (a download or a pause) so that a stop signal ends the run during it.
template <typename Wait>
auto interruptible(Wait&& wait) {
    g_wait_state.store(kWaiting);
    if (g_signal.load() != 0) {
        int waiting = kWaiting;
        if (g_wait_state.compare_exchange_strong(waiting, kClaimed)) end_interrupted();
        for (;;) ::pause();  // a handler claimed the wait first and is ending the process
    }
    auto result = wait();
    int waiting = kWaiting;
    if (!g_wait_state.compare_exchange_strong(waiting, kBusy)) {
        for (;;) ::pause();  // a handler on another thread (the HTTP client's) is ending the process
    }
    return result;
}

struct sigaction g_previous_int {};
struct sigaction g_previous_term {};
struct sigaction g_previous_hup {};

}  // namespace

StopSignals::StopSignals(InterruptedLines interrupted, const void* context) {
    g_interrupted = interrupted;
    g_context = context;
    g_signal.store(0);
    g_wait_state.store(kBusy);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write returns EINTR
    ::sigaction(SIGINT, &action, &g_previous_int);
    ::sigaction(SIGTERM, &action, &g_previous_term);
    ::sigaction(SIGHUP, &action, &g_previous_hup);
}

// A signal that came after the last wait is ignored: the run is complete or has stopped.
StopSignals::~StopSignals() {
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    ::sigaction(SIGHUP, &g_previous_hup, nullptr);
}

const std::atomic<int>* StopSignals::stop_signal() const { return &g_signal; }

int StopSignals::failed_write_status() const {
    const int signal_number = g_signal.load();
    return signal_number == 0 ? kFailed : kInterrupted + signal_number;
}

walk::WalkServices StopSignals::services(const platform::Config& config) const {
    walk::PageFetcher download = walk::ranking_fetcher(config);
    return {
        [download](const ranking::RankingRequest& request) { return interruptible([&] { return download(request); }); },
        [](std::chrono::milliseconds duration) {
            if (duration.count() <= 0) return;
            interruptible([&] {
                std::this_thread::sleep_for(duration);
                return 0;
            });
        }};
}

std::string_view signal_name(int signal_number) {
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace cli
