// What an export has done so far and the lines that report it: the progress line, the lines at the
// end (what stopped it and how to continue it, or where the service's list ended, then the
// summary), and each page's rows turned into the text the output takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_lines.h"
#include "exports/format.h"
#include "exports/name_index.h"
#include "platform/message_writer.h"
#include "ranking/ranking_page.h"
#include "walk/page_walk.h"

namespace cli {

// What the export has done so far. Changed only while the export is busy with a page (see
// cli/stop_signals.h): the signal handler reads it while the export waits.
struct ExportRun {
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
    std::size_t resumed_rows = 0;

    std::int64_t pages_done = 0;
    std::int64_t members_written = 0;
    std::int64_t repeats_dropped = 0;
    std::int32_t last_done_page = 0;  // the last page whose rows are in the output
    walk::RankTally ranks;
    walk::WalkFigures walked;  // the member count, the end of the service's list, the retries
};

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

// The rows of one page, ready to be written: their text and what they add to the figures. Kept
// from page to page, so that its buffers are reused.
struct PageText {
    std::string text;
    std::vector<exports::ExportRow> rows;  // every row of the page
    std::vector<std::size_t> written;      // the rows in `text` (the others were written before)
    std::int64_t repeats = 0;
};

// The text of one page's rows in `format` into `out`: each name not written before goes into
// `names`; a name written before is left out and counted.
void page_text(exports::NameIndex& names, exports::ExportFormat format, bool guard_cells, std::string_view forum,
               std::int32_t page, const std::vector<ranking::RankingRow>& rows, PageText& out);

// Counts a page whose text is now in the output: its rows, its repeats, its ranks.
void count_written_page(ExportRun& run, std::int32_t page, const PageText& written);

}  // namespace cli
