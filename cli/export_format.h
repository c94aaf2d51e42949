// The rows an export writes, and how an earlier export file is read back to continue it.
//
// A row is one member as the window shows it, plus the page it came from: every text UTF-8, the
// name with its character references decoded, nothing converted to a number. Two formats:
// - CSV (RFC 4180): a field holding a comma, a quote, CR or LF is quoted, its quotes doubled; LF
//   line ends, a header line, optionally after a UTF-8 byte-order mark;
// - JSON Lines: one object per member with the same six keys in the same order, all strings.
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
    std::string page;
    std::string rank;
    std::string name;
    std::string level;
    std::string experience;
    std::string rank_change;

    bool operator==(const ExportRow&) const = default;
};

inline constexpr std::string_view kCsvHeader = "page,rank,name,level,experience,rank_change\n";
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What a new export file starts with: the CSV header (after the byte-order mark when asked); JSON
// Lines has no header.
std::string export_preamble(ExportFormat format, bool byte_order_mark);

// Appends one field, quoted only when it must be.
void append_csv_field(std::string& out, std::string_view field);
// Appends one JSON string (quotes included); control characters and the quote and backslash are
// escaped, everything else is copied as it is.
void append_json_string(std::string& out, std::string_view text);
// Appends the row and its line end.
void append_row(std::string& out, ExportFormat format, const ExportRow& row);

// The rows of one parsed page as the export writes them, into `out` (resized to one per row, its
// strings reused): `page` as every row's page, each text converted from GBK to UTF-8 as
// text::gbk_to_utf8 converts it alone, the name's character references decoded. Every text
// that is not plain ASCII goes through one conversion per page: starting a conversion costs far
// more than the few bytes of a cell.
void page_rows(std::string_view page, const std::vector<ranking::RankingRow>& rows, std::vector<ExportRow>& out);

// Reads the records of a CSV text (RFC 4180, quoted fields may span lines). Calls `record` for each
// record that ends with a line end outside quotes, with its fields and the offset just past its
// line end, and returns the number of bytes those whole records take; a trailing incomplete record
// is not reported.
std::size_t read_csv_records(std::string_view text,
                             const std::function<void(const std::vector<std::string>&, std::size_t)>& record);

// An earlier export read back: what to keep of the file and where to go on.
struct ResumePoint {
    std::size_t keep_bytes = 0;          // whole header and rows; anything after is cut off
    std::size_t dropped_bytes = 0;       // the incomplete line cut off the end
    bool has_preamble = false;           // the file already holds what export_preamble writes
    std::optional<std::int32_t> last_page;  // the page of the last whole row, if any
    std::size_t last_page_start = 0;     // where the rows of the last page begin
    std::size_t rows = 0;
};

// Reads `content` (an earlier export in `format`) and calls `row` for each whole row, in order.
// Throws std::runtime_error naming the line when a whole line is not a row of that format.
ResumePoint read_export(std::string_view content, ExportFormat format,
                        const std::function<void(const ExportRow&)>& row);

// Where to go on from `content`: every whole row is kept, and the export continues after the last
// page in it. A page's rows are written at once, so an incomplete line at the end means that the
// write of its page broke off: when that is the last whole row's page (or the line is too short to
// tell), that page's rows are dropped with it and the page is asked for again. `row` is called for
// each row kept.
ResumePoint resume_point(std::string_view content, ExportFormat format,
                         const std::function<void(const ExportRow&)>& row);

}  // namespace cli
