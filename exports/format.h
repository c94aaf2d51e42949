// The rows an export writes: the CSV and JSON Lines text of each member.
//
// A row is one member as the window shows it, plus the forum (as typed) and the page it came from:
// every text UTF-8, the name with its character references decoded, nothing converted to a number.
// Two formats:
// - CSV (RFC 4180): a field holding a comma, a quote, CR or LF is quoted, its quotes doubled; LF
//   line ends, a header line, optionally after a UTF-8 byte-order mark. Unless written raw, a cell
//   a spreadsheet would run as a formula is guarded with a leading apostrophe (see
//   exports/spreadsheet_guard.h and guarded_in_csv below);
// - JSON Lines: one object per member with the same seven keys in the same order, all strings,
//   every text exactly as it is;
// - an Excel workbook (exports/workbook.h), whose writer is handed each page as JSON Lines
//   followed by an empty line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exports/columns.h"

namespace exports {

enum class ExportFormat { csv, jsonl, xlsx };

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

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What a new export file starts with: the CSV header (after the byte-order mark when asked); JSON
// Lines has no header, and the workbook's writer writes its own.
std::string export_preamble(ExportFormat format, bool byte_order_mark);

// Appends `number` in decimal digits, with a "-" when negative.
void append_decimal(std::string& out, std::int64_t number);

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
// its apostrophe. JSON Lines ignores `guard_cells`; a workbook's row goes to its writer as its
// JSON Lines row.
void append_row(std::string& out, ExportFormat format, const ExportRow& row, bool guard_cells);

}  // namespace exports
