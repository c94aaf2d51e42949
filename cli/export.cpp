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

namespace {

double seconds_since(ExportClock::time_point start) {
    return std::chrono::duration<double>(ExportClock::now() - start).count();
}

// The lines at the end of an export that a signal interrupted while it waited; runs in the signal
// handler, so writes through MessageWriter, which never allocates.
void interrupted_lines(int status, const void* context) {
    const ExportRun& run = *static_cast<const ExportRun*>(context);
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
    run.to_file = options.output.has_value();
    run.continue_line = continue_command(options);
    run.from = options.from;
    run.to = options.to;
    run.started = ExportClock::now();
    run.resumed_rows = opened.resumed_rows;
    run.last_done_page = first - 1;
    std::string stop_reason;
    int status = kExportComplete;

    // Signals end the export from here on (cli/page_walk.h), the preamble's write included.
    std::optional<PageWalk> walk(std::in_place, run, interrupted_lines, &run);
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

    walk.reset();
    MessageWriter out(STDERR_FILENO);
    write_closing_lines(out, run, status, stop_reason, seconds_since(run.started));
    return status;
}

}  // namespace cli
