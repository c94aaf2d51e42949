// Continuing an export that broke off: an earlier export file read back through the export reader,
// and the point to go on from (the whole rows to keep, the page to ask for next).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "exports/format.h"

namespace exports {

// An earlier export read back: what to keep of the file and where to go on.
struct ResumePoint {
    std::size_t keep_bytes = 0;             // whole header and rows; anything after is cut off
    std::size_t dropped_bytes = 0;          // the incomplete line cut off the end
    bool has_preamble = false;              // the file already holds what export_preamble writes
    std::optional<std::int32_t> last_page;  // the page of the last whole row, if any
    std::size_t last_page_start = 0;        // where the rows of the last page begin
    std::size_t rows = 0;
};

// The format an earlier export's `content` was written in, by its first bytes: JSON Lines begins
// with "{", CSV with its header (after an optional byte-order mark); std::nullopt for anything
// else, and for an empty content.
std::optional<ExportFormat> written_format(std::string_view content);

// Reads `content` (an earlier export in `format`) through the export reader (exports/reader.h)
// and calls `row` for each whole row (one ended by its line end), in order. With `guarded_cells` (a
// CSV written with the spreadsheet guard) every cell is read back as it was before its guard.
// Throws std::runtime_error naming the line when a whole line is not a row of that format, has no
// page number, or, with `guarded_cells`, holds a cell an export with the guard never writes (the
// file was written with --raw-cells).
ResumePoint read_export(std::string_view content, ExportFormat format, bool guarded_cells,
                        const std::function<void(const ExportRow&)>& row);

// Where to go on from `content`: every whole row is kept, and the export continues after the last
// page in it. A page's rows are written at once, so an incomplete line at the end means that the
// write of its page broke off: when that is the last whole row's page (or the line is too short to
// tell), that page's rows are dropped with it and the page is asked for again. `row` is called for
// each row kept.
ResumePoint resume_point(std::string_view content, ExportFormat format, bool guarded_cells,
                         const std::function<void(const ExportRow&)>& row);

}  // namespace exports
