// The rows an export writes, and how an earlier export file is read back to continue it.
//
// A row is one member as the window shows it, plus the forum (as typed) and the page it came from:
// every text UTF-8, the name with its character references decoded, nothing converted to a number.
// Two formats:
// - CSV (RFC 4180): a field holding a comma, a quote, CR or LF is quoted, its quotes doubled; LF
//   line ends, a header line, optionally after a UTF-8 byte-order mark. Unless written raw, a cell
//   a spreadsheet would run as a formula is guarded with a leading apostrophe (see
//   cli/spreadsheet_guard.h and spreadsheet_cell below);
// - JSON Lines: one object per member with the same seven keys in the same order, all strings,
//   every text exactly as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ranking/ranking_page.h"

namespace cli {

enum class ExportFormat { csv, jsonl };

struct ExportRow {
    std::string forum;
    std::string page;
    std::string rank;
    std::string name;
    std::string level;
    std::string experience;
    std::string rank_change;

    bool operator==(const ExportRow&) const = default;
};

inline constexpr std::string_view kCsvHeader = "forum,page,rank,name,level,experience,rank_change\n";
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What a new export file starts with: the CSV header (after the byte-order mark when asked); JSON
// Lines has no header.
std::string export_preamble(ExportFormat format, bool byte_order_mark);

// Appends one field, quoted only when it must be.
void append_csv_field(std::string& out, std::string_view field);
// The same, with an apostrophe before the field's text (inside its quotes) when `apostrophe`.
void append_csv_field(std::string& out, std::string_view field, bool apostrophe);
// Appends one JSON string (quotes included); control characters and the quote and backslash are
// escaped, everything else is copied as it is.
void append_json_string(std::string& out, std::string_view text);
// Whether a CSV cell is written with the spreadsheet guard: it begins with what a spreadsheet may
// run (needs_spreadsheet_guard) and is not a plain number ("-3", "+2", "1.5") or a lone "-" (a
// spreadsheet reads those as a number or as text and runs nothing; guarding them would turn every
// unchanged rank's "-" and every signed number into text).
bool guarded_in_csv(std::string_view cell);

// Appends the row and its line end; in CSV with `guard_cells`, each cell that guarded_in_csv gets
// its apostrophe. JSON Lines ignores `guard_cells`.
void append_row(std::string& out, ExportFormat format, const ExportRow& row, bool guard_cells);

// The rows of one parsed page as the export writes them, into `out` (resized to one per row, its
// strings reused): `forum` and `page` as every row's forum and page, each text converted from GBK to UTF-8 as
// text::gbk_to_utf8 converts it alone, the name's character references decoded. Every text
// that is not plain ASCII goes through one conversion per page: starting a conversion costs far
// more than the few bytes of a cell.
void page_rows(std::string_view forum, std::string_view page, const std::vector<ranking::RankingRow>& rows,
               std::vector<ExportRow>& out);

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

// Reads `content` (an earlier export in `format`) through the export reader (cli/export_reader.h)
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

}  // namespace cli
