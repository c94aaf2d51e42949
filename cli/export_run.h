// The command line's export, shared by `export` and `track`: the export job (export_job/) run with
// the stop signals, and the lines that report it on stderr: the progress line, the lines at the
// end (what stopped it and how to continue it, or where the service's list ended, then the
// summary).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/export_options.h"
#include "cli/run_lines.h"
#include "export_job/export_job.h"
#include "export_job/page_text.h"
#include "exports/format.h"
#include "exports/name_index.h"
#include "platform/config.h"
#include "platform/message_writer.h"
#include "ranking/ranking_page.h"
#include "walk/page_walk.h"

namespace cli {

// What the export has done so far. Changed only while the export is busy with a page (see
// cli/stop_signals.h): the signal handler reads it while the export waits.
struct ExportRun : export_job::JobFigures {
    bool progress = false;  // stderr is a terminal: a progress line is redrawn there
    bool to_file = false;
    std::string continue_line;  // the command that continues the export, with --resume
    // A workbook's: the command that writes the rest into another workbook.
    std::optional<OtherWorkbookCommand> other_workbook;
    // The output holds nothing of the export (a workbook that could not be written): the figures
    // count nothing, and it goes on from --from.
    bool output_lost = false;
    std::int32_t from = 1;
    std::optional<std::int32_t> to;
    RunClock::time_point started;
    // The pages written, the walk's figures and the rows an earlier run left (export_job::JobFigures).
};

// The export job that `options` ask for.
export_job::JobRequest job_request(const ExportOptions& options);

// A workbook's warnings on stderr, each over the progress line when stderr is a terminal.
exports::WorkbookWarned terminal_workbook_warnings();

// Runs the export, writing its messages on stderr; returns the exit status. Throws CommandError
// (status 2) for what makes the command itself unusable (an existing file without --resume, a file
// another export is writing, a file to resume that is no such export or one of another forum or
// format, a --from past the file's next page), before any request.
int run_export(const ExportOptions& options, const platform::Config& config);
// The same, with the member count the service stated (none when no page stated one) in `stated`.
int run_export(const ExportOptions& options, const platform::Config& config, std::optional<std::int64_t>& stated);

// The lines at the end: what stopped the export (`reason`, or the signal in `status`, as
// kInterrupted + the signal number) and how to continue it (with --resume into the file, into
// another workbook, or from stdout with --from), or where the service's list ended, then the
// summary. Every figure counts what the output holds: the pages and members written, the repeats
// dropped from the pages written, and the ranks missing from --from to the last page written
// (complete) or to the last rank wanted, the count's or --to's (stopped); nothing when the output
// was lost. Allocates nothing when `out` writes to a descriptor.
void write_closing_lines(platform::MessageWriter& out, const ExportRun& run, int status, std::string_view reason,
                         double elapsed_seconds);

// The progress line, redrawn over the last: the page, of how many when known, the members written,
// the rate and the time left.
void write_progress_line(platform::MessageWriter& out, const ExportRun& run, std::int32_t page,
                         std::optional<std::int32_t> last, double elapsed_seconds);

// A page's text and its count are the window's as well (export_job/page_text.h).
using export_job::count_written_page;
using export_job::page_text;
using export_job::PageText;

}  // namespace cli
