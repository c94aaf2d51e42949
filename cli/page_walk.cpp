#include "cli/page_walk.h"

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "cli/retry_wait.h"
#include "download/ranking_download.h"
#include "ranking/page_checks.h"
#include "ranking/ranking_parser.h"

namespace cli {

namespace {

// ---------------------------------------------------------------------------------------------
// SIGINT, SIGTERM and SIGHUP (the terminal closed) end the run at once, whatever download or
// pause is under way, but never in the middle of a page. The walk is either waiting (for a
// download, or between requests), and then the signal handler itself writes the lines at the end
// and ends the process, or busy with a page, and then the handler only notes the signal, which the
// walk reads before its next wait.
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
    const int status = kExportInterrupted + g_signal.load();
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

// Waits for `duration` so that a stop signal ends the run during it.
void interruptible_pause(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    interruptible([&] {
        std::this_thread::sleep_for(duration);
        return 0;
    });
}

struct sigaction g_previous_int {};
struct sigaction g_previous_term {};
struct sigaction g_previous_hup {};

}  // namespace

PageWalk::PageWalk(ExportRun& run, InterruptedLines interrupted, const void* context) : run_(run) {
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
PageWalk::~PageWalk() {
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    ::sigaction(SIGHUP, &g_previous_hup, nullptr);
}

const std::atomic<int>* PageWalk::stop_signal() const { return &g_signal; }

int write_failed_status(const PageWalk& walk) {
    const int signal_number = walk.stop_signal()->load();
    return signal_number == 0 ? kExportStopped : kExportInterrupted + signal_number;
}

WalkEnd PageWalk::walk(const WalkPlan& plan, const platform::Config& config, const PageTaker& take) {
    const ranking::RankingParser parser(config.image_host);
    platform::HttpLimits limits = download_limits(config);
    // The cookies a server sets are kept for the whole run, in memory only.
    limits.cookies = std::make_shared<platform::CookieStore>();
    const PageFetcher fetch = [&](const ranking::RankingRequest& request) {
        return interruptible([&] { return download::fetch_ranking_page(request, limits); });
    };
    std::int32_t page = plan.first;
    // A wait before a retry is shown on the progress line.
    const RetryNotice notice = [&](const RetryPause& retry) {
        if (!run_.progress) return;
        MessageWriter line(STDERR_FILENO);
        write_retry_line(line, page, retry);
    };

    WalkEnd end;
    std::optional<std::int32_t> last = plan.to;
    ranking::ColumnWarnings warnings;
    std::int32_t empty_tries = 0;  // how often the page asked for came without members
    while (!plan.to || page <= *plan.to) {
        if (empty_tries > 0) {
            interruptible_pause(retry_wait(empty_tries, std::chrono::milliseconds(plan.retry_wait_ms)));
        } else if (page != plan.first) {
            interruptible_pause(std::chrono::milliseconds(plan.delay_ms));
        }

        FetchedPage fetched =
            fetch_page({config.web_host, plan.forum_gbk, page}, parser, config.web_host, plan.retries,
                       std::chrono::milliseconds(plan.retry_wait_ms), fetch, interruptible_pause, run_.retried, notice);
        const PageVerdict verdict =
            judge_page(page, fetched, run_.member_count.has_value(), plan.retries, end.stop_reason, plan.command);
        if (verdict == PageVerdict::stop) end.status = kExportStopped;
        if (verdict != PageVerdict::rows) break;
        last = take_member_count(run_, fetched.parsed, last, plan.to);

        std::vector<ranking::RankingRow>& rows = fetched.parsed.rows;
        const ranking::PageStep step = ranking::next_page_step(
            {page, rows.size(), run_.member_count, ranking::listed_ranks(page, rows).page_asked, plan.to});
        if (step == ranking::PageStep::end_of_list) {
            // The service answered another page: its list ends before the count does.
            run_.list_ended = true;
            break;
        }
        if (step == ranking::PageStep::failed_page) {
            if (empty_tries < plan.retries) {
                ++empty_tries;
                continue;
            }
            MessageWriter reason(end.stop_reason);
            reason << plan.command << " stopped at page " << std::int64_t{page}
                   << ": the page lists no members though the count of " << *run_.member_count
                   << " members goes on past it (";
            reason.count(std::int64_t{plan.retries} + 1, "attempt", "attempts") << ")";
            end.status = kExportStopped;
            break;
        }
        empty_tries = 0;
        if (rows.empty()) break;  // past the last page

        const ranking::ColumnCheck columns = ranking::check_columns(fetched.parsed.column_matches);
        if (!columns.usable()) {
            MessageWriter(end.stop_reason)
                << plan.command << " stopped at page " << std::int64_t{page} << ": "
                << ranking::shifted_column_reason(columns, fetched.parsed.column_matches) << "; nothing of the page is "
                << (plan.command == "export" ? "written" : "used") << " (its layout may have changed)";
            end.status = kExportStopped;
            break;
        }
        for (const std::string& warning : warnings.first_time(columns, fetched.parsed.column_matches)) {
            MessageWriter line(STDERR_FILENO);
            if (run_.progress) line << "\r\x1b[K";
            line << "korvel-ranvik-cli: warning: page " << std::int64_t{page} << ": " << warning << "\n";
        }
        ranking::drop_unaligned_rank_changes(columns, rows);

        const PageTaken taken = take(page, rows, last, end.stop_reason);
        if (taken.status != kExportComplete) {
            end.status = taken.status;
            break;
        }
        if (!taken.go_on || step == ranking::PageStep::write_and_finish) break;
        ++page;
    }
    return end;
}

}  // namespace cli
