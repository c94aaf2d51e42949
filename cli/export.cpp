#include "cli/export.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/export_steps.h"
#include "cli/page_walk.h"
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

// What the signal handler needs of an export that a signal interrupted while it waited.
struct InterruptedExport {
    const ExportRun* run;
    ExportOutput* output;
};

// The lines at the end of an export that a signal interrupted while it waited; runs in the signal
// handler, so writes through MessageWriter, which never allocates. A workbook is closed first, with
// the pages written so far.
void interrupted_lines(int status, const void* context) {
    const InterruptedExport& interrupted = *static_cast<const InterruptedExport*>(context);
    interrupted.output->finish_in_signal_handler();
    const ExportRun& run = *interrupted.run;
    MessageWriter out(STDERR_FILENO);
    write_closing_lines(out, run, status, "", seconds_since(run.started));
}

}  // namespace

int run_export(const ExportOptions& options, const platform::Config& config) {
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

    // Signals end the export from here on (cli/page_walk.h), the preamble's write included.
    const InterruptedExport interrupted{&run, &output};
    std::optional<PageWalk> walk(std::in_place, run, interrupted_lines, &interrupted);
    output.give_up_on(walk->stop_signal());
    // A write that failed because a stop signal interrupted it ends the export as interrupted.
    if (opened.write_preamble) {
        stop_reason = output.write(export_preamble(options.format, options.byte_order_mark));
        if (!stop_reason.empty()) status = write_failed_status(*walk);
    }

    const bool guard_cells = options.format == ExportFormat::csv && !options.raw_cells;
    PageText page_rows;
    // Each page's rows are written whole, or not at all.
    const PageTaker write = [&](std::int32_t page, std::vector<ranking::RankingRow>& rows,
                                std::optional<std::int32_t> last, std::string& reason) -> PageTaken {
        page_text(names, options.format, guard_cells, options.forum, page, rows, page_rows);
        reason = output.write_page(page_rows.text);
        if (!reason.empty()) return {write_failed_status(*walk), false};
        count_written_page(run, page, page_rows);
        if (run.progress) {
            MessageWriter line(STDERR_FILENO);
            write_progress_line(line, run, page, last, seconds_since(run.started));
        }
        return {};
    };
    if (status == kExportComplete) {
        const WalkPlan plan{forum_gbk, first, options.to, options.delay_ms, options.retries, options.retry_wait_ms,
                            "export"};
        WalkEnd end = walk->walk(plan, config, write);
        status = end.status;
        stop_reason = std::move(end.stop_reason);
    }

    // A signal while the output finishes is only noted, as after the last page, and then ignored:
    // the workbook's writer is closing the workbook.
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
    walk.reset();
    MessageWriter out(STDERR_FILENO);
    write_closing_lines(out, run, status, stop_reason, seconds_since(run.started));
    return status;
}

}  // namespace cli
