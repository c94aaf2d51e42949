// A page's rows on their way into an export file, for the command line and the window alike: the
// text each page adds (every name once), and what the pages in the file add up to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exports/format.h"
#include "exports/name_index.h"
#include "ranking/ranking_page.h"
#include "walk/walk_figures.h"

namespace export_job {

// What the pages now in the output add up to. Changed only while the export is busy with a page:
// the command line's signal handler reads it while the export waits.
struct WrittenPages {
    std::int64_t pages_done = 0;
    std::int64_t members_written = 0;
    std::int64_t repeats_dropped = 0;
    std::int32_t last_done_page = 0;  // the last page whose rows are in the output
    walk::RankTally ranks;
};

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
void count_written_page(WrittenPages& written, std::int32_t page, const PageText& text);

}  // namespace export_job
