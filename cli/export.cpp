#include "cli/export.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/export_steps.h"
#include "cli/retry_wait.h"
#include "download/ranking_download.h"
#include "ranking/page_checks.h"
#include "ranking/ranking_parser.h"
#include "text/gbk.h"

namespace cli {

const char* const kExportHelp =
    R"(Downloads every page of FORUM, one request at a time, and writes each member once as CSV
(forum,page,rank,name,level,experience,rank_change; RFC 4180) or JSON Lines (the same keys),
names with their character references decoded. A CSV cell a spreadsheet would run as a formula
(beginning with = + - @, a tab or CR; not a plain number) gets a leading apostrophe, unless
--raw-cells (for programs that read the file).
--format xlsx writes an Excel workbook to -o FILE (required): one sheet, the header bold and
frozen, page, rank, level and experience as numbers when they are digits, every other cell text
(never a formula), columns as wide as their widest cell; written when the export ends (complete,
stopped or interrupted) with the pages written, through a temporary file in TMPDIR. A workbook
cannot be continued: --resume is refused with it (export a long ranking as CSV), as are --bom
and --raw-cells.
  -o FILE      an existing non-empty FILE is refused unless --resume; FILE is locked while the
               export runs (a second export into it is refused)
  --from PAGE, --to PAGE   the first and last page (default 1 to the last page the member count
               gives; without a count, until a page shows no rows)
  --retries N  waits that double from 1 s up to 60 s at most; an answer 429 or 503 with
               Retry-After (seconds or an HTTP date) is waited out as it asks, up to 10 minutes,
               as one retry
  --resume     continue the export in FILE after its last page (a FILE of another forum or
               format, or a --from past FILE's next page, is refused); put it before a "--"
Numbers are decimal digits only. Cookies a server sets are kept in memory for the run and sent
back (never written to disk).
Past the count's last page, while pages are full, one more page is asked. A page that lists other
ranks than the page asked (the end of the service's list) is not written: the export ends
complete and says up to which rank the service lists. A page whose name, level or experience
cells do not line up with its ranks stops the export; rank changes that do not line up are written
empty, with one warning. A progress line when stderr is a terminal; a summary line on stderr at
the end, whose figures count what the output holds, with the retries and how long they waited. On
a stop or an interruption, stderr names the page and the command that continues it, to run as
printed.

Exit status:
  0    complete (including the end of the service's list)
  1    stopped by a failed download, a page without a ranking, a page without members before the
       count's last page, a page whose columns do not line up, or an output that cannot be
       written once the work began (a full disk, a reader that went away)
  2    bad arguments, an output file that cannot be opened, an existing output file without
       --resume, an output file another export is writing, a file to resume of another forum or
       format or with a --from past its next page; nothing is sent
  129  interrupted by SIGHUP (the terminal closed), taken as SIGTERM
  130  interrupted by SIGINT
  143  interrupted by SIGTERM; these three end a download, a wait or a blocked write at once,
       keep the whole pages written and print the command that continues
)";

namespace {

double seconds_since(ExportClock::time_point start) {
    return std::chrono::duration<double>(ExportClock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------
// SIGINT, SIGTERM and SIGHUP (the terminal closed) end the export at once, whatever download or
// pause is under way, but never in the middle of a page. The export is either waiting (for a
// download, or between requests), and then the signal handler itself writes the lines at the end
// and ends the process, or busy with a page, and then the handler only notes the signal, which the
// export reads before its next wait.
// The handler reads the figures only once it has claimed a wait, when nothing changes them. There
// is no thread for the signals: a thread of its own would have to hand every page over, or share
// the process with the downloads (and make every change of its memory map, as loading libcurl
// makes hundreds of, a cross-processor affair). The handlers are installed without SA_RESTART: a
// write that blocks on a pipe or FIFO whose reader stalls then returns EINTR, gives up (the output
// is told to), and the export ends as interrupted with the whole pages written before it.

enum WaitState : int { kBusy, kWaiting, kClaimed };
std::atomic<int> g_wait_state{kBusy};
std::atomic<int> g_signal{0};
const ExportRun* g_run = nullptr;
ExportOutput* g_output = nullptr;

[[noreturn]] void end_interrupted() {
    const int status = kExportInterrupted + g_signal.load();
    // A workbook is closed with the pages written so far before the process ends.
    if (g_output != nullptr) g_output->finish_in_signal_handler();
    {
        MessageWriter out(STDERR_FILENO);
        write_closing_lines(out, *g_run, status, "", seconds_since(g_run->started));
    }
    ::_exit(status);  // the transfer under way, if any, is abandoned with the process
}

void on_stop_signal(int signal_number) {
    int none = 0;
    g_signal.compare_exchange_strong(none, signal_number);
    int waiting = kWaiting;
    if (g_wait_state.compare_exchange_strong(waiting, kClaimed)) end_interrupted();
    // Busy with a page (or claimed by a handler on another thread): nothing more to do here.
}

// Runs `wait` (a download or a pause) so that a stop signal ends the export during it.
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

// Catches SIGINT, SIGTERM and SIGHUP for as long as it lives.
class StopSignals {
public:
    explicit StopSignals(const ExportRun& run) {
        g_run = &run;
        g_signal.store(0);
        g_wait_state.store(kBusy);
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a blocked write returns EINTR
        ::sigaction(SIGINT, &action, &previous_int_);
        ::sigaction(SIGTERM, &action, &previous_term_);
        ::sigaction(SIGHUP, &action, &previous_hup_);
    }
    // A signal that came after the last wait is ignored: the export is complete or has stopped.
    ~StopSignals() {
        ::sigaction(SIGINT, &previous_int_, nullptr);
        ::sigaction(SIGTERM, &previous_term_, nullptr);
        ::sigaction(SIGHUP, &previous_hup_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
    struct sigaction previous_hup_ {};
};

// Waits for `duration` so that a stop signal ends the export during it.
void interruptible_pause(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    interruptible([&] {
        std::this_thread::sleep_for(duration);
        return 0;
    });
}

}  // namespace

int run_export(const ExportOptions& options, const platform::Config& config) {
    const ranking::RankingParser parser(config.image_host);
    const std::string forum_gbk = text::utf8_to_gbk(options.forum);

    ExportRun run;
    NameSet names;
    OpenedOutput opened = open_output(options, names, run.ranks);
    if (opened.dropped_bytes > 0) {
        MessageWriter(STDERR_FILENO) << "korvel-ranvik-cli: " << opened.output.name()
                                     << " ends in an incomplete line: its last page ("
                                     << static_cast<std::int64_t>(opened.dropped_bytes)
                                     << " bytes) is asked for again\n";
    }
    ExportOutput& output = opened.output;
    const std::int32_t first = first_page(options, opened.resumed_last_page);
    std::optional<std::int32_t> last = options.to;

    run.progress = ::isatty(STDERR_FILENO) == 1;
    // A workbook cannot be continued: the lines at the end name the page to start again from, as
    // for stdout.
    run.to_file = options.output.has_value() && options.format != ExportFormat::xlsx;
    run.continue_line = continue_command(options);
    run.from = options.from;
    run.to = options.to;
    run.started = ExportClock::now();
    run.resumed_rows = opened.resumed_rows;
    run.last_done_page = first - 1;
    std::string stop_reason;
    int status = kExportComplete;

    g_output = &output;
    std::optional<StopSignals> stop_signals(std::in_place, run);
    output.give_up_on(&g_signal);
    // A write that failed because a stop signal interrupted it ends the export as interrupted.
    const auto write_failed = [&] {
        const int signal_number = g_signal.load();
        if (signal_number == 0) return kExportStopped;
        stop_reason.clear();
        return kExportInterrupted + signal_number;
    };
    if (opened.write_preamble) {
        stop_reason = output.write(export_preamble(options.format, options.byte_order_mark));
        if (!stop_reason.empty()) status = write_failed();
    }

    platform::HttpLimits limits = download_limits(config);
    // The cookies a server sets are kept for the whole run, in memory only.
    limits.cookies = std::make_shared<platform::CookieStore>();
    const PageFetcher fetch = [&](const ranking::RankingRequest& request) {
        return interruptible([&] { return download::fetch_ranking_page(request, limits); });
    };
    // A wait before a retry is shown on the progress line.
    const RetryNotice notice = [&](const RetryPause& retry) {
        if (!run.progress) return;
        MessageWriter line(STDERR_FILENO);
        write_retry_line(line, run.last_done_page + 1, retry);
    };
    const bool guard_cells = options.format == ExportFormat::csv && !options.raw_cells;
    PageText page_rows;
    ranking::ColumnWarnings warnings;
    std::int32_t empty_tries = 0;  // how often the page asked for came without members
    std::int32_t page = first;
    while (status == kExportComplete && (!options.to || page <= *options.to)) {
        if (empty_tries > 0) {
            interruptible_pause(retry_wait(empty_tries, std::chrono::milliseconds(options.retry_wait_ms)));
        } else if (page != first) {
            interruptible_pause(std::chrono::milliseconds(options.delay_ms));
        }

        FetchedPage fetched = fetch_page({config.web_host, forum_gbk, page}, parser, config.web_host, options.retries,
                                         std::chrono::milliseconds(options.retry_wait_ms), fetch, interruptible_pause,
                                         run.retried, notice);
        const PageVerdict verdict =
            judge_page(page, fetched, run.member_count.has_value(), options.retries, stop_reason);
        if (verdict == PageVerdict::stop) status = kExportStopped;
        if (verdict != PageVerdict::rows) break;
        last = take_member_count(run, fetched.parsed, last, options.to);

        std::vector<ranking::RankingRow>& rows = fetched.parsed.rows;
        const ranking::PageStep step = ranking::next_page_step(
            {page, rows.size(), run.member_count, ranking::listed_ranks(page, rows).page_asked, options.to});
        if (step == ranking::PageStep::end_of_list) {
            // The service answered another page: its list ends before the count does.
            run.list_ended = true;
            break;
        }
        if (step == ranking::PageStep::failed_page) {
            if (empty_tries < options.retries) {
                ++empty_tries;
                continue;
            }
            MessageWriter reason(stop_reason);
            reason << "export stopped at page " << std::int64_t{page}
                   << ": the page lists no members though the count of " << *run.member_count
                   << " members goes on past it (";
            reason.count(std::int64_t{options.retries} + 1, "attempt", "attempts") << ")";
            status = kExportStopped;
            break;
        }
        empty_tries = 0;
        if (rows.empty()) break;  // past the last page

        const ranking::ColumnCheck columns = ranking::check_columns(fetched.parsed.column_matches);
        if (!columns.usable()) {
            MessageWriter(stop_reason) << "export stopped at page " << std::int64_t{page} << ": "
                                       << ranking::shifted_column_reason(columns, fetched.parsed.column_matches)
                                       << "; nothing of the page is written (its layout may have changed)";
            status = kExportStopped;
            break;
        }
        for (const std::string& warning : warnings.first_time(columns, fetched.parsed.column_matches)) {
            MessageWriter line(STDERR_FILENO);
            if (run.progress) line << "\r\x1b[K";
            line << "korvel-ranvik-cli: warning: page " << std::int64_t{page} << ": " << warning << "\n";
        }
        ranking::drop_unaligned_rank_changes(columns, rows);

        page_text(names, options.format, guard_cells, options.forum, page, rows, page_rows);
        stop_reason = output.write_page(page_rows.text);
        if (!stop_reason.empty()) {
            status = write_failed();
            break;
        }
        count_written_page(run, page, page_rows);
        if (run.progress) {
            MessageWriter line(STDERR_FILENO);
            write_progress_line(line, run, page, last, seconds_since(run.started));
        }
        if (step == ranking::PageStep::write_and_finish) break;
        ++page;
    }

    // A signal while the output finishes is ignored, as after the last page: the workbook's writer
    // is closing the workbook.
    const std::string finished = output.finish();
    if (!finished.empty()) {
        // Nothing reached the file: the figures, and the page to go on from, say so.
        stop_reason = finished + ", so it holds none of the export";
        status = kExportStopped;
        run.pages_done = run.members_written = run.repeats_dropped = 0;
        run.ranks = RankTally();
        run.last_done_page = first - 1;
        run.list_ended = false;
    }
    stop_signals.reset();
    g_output = nullptr;
    MessageWriter out(STDERR_FILENO);
    write_closing_lines(out, run, status, stop_reason, seconds_since(run.started));
    return status;
}

}  // namespace cli
