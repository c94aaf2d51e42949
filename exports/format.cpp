/*
 * Writes export text in its formats. export_preamble gives the CSV header, optionally after a
 * byte-order mark. append_row lays a row's fields out in column order and sends each to
 * append_csv_field or to append_json_string. For CSV with `guard_cells`, guarded_in_csv decides
 * whether a cell gets its apostrophe. Every format other than csv is written by append_row as a
 * JSON Lines object.
 */
#include "exports/format.h"

#include <algorithm>
#include <charconv>

#include "exports/spreadsheet_guard.h"

namespace exports {

std::string export_preamble(ExportFormat format, bool byte_order_mark) {
    if (format != ExportFormat::csv) return "";
    std::string preamble;
    if (byte_order_mark) preamble += kByteOrderMark;
    preamble += kCsvHeader;
    return preamble;
}

void append_decimal(std::string& out, std::int64_t number) {
    // 24 bytes hold the longest int64, "-9223372036854775808" (20 characters), so to_chars cannot
    // run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

void append_csv_field(std::string& out, std::string_view field) { append_csv_field(out, field, false); }

void append_csv_field(std::string& out, std::string_view field, bool apostrophe) {
    // A loop of its own: find_first_of looks each byte up in the set with a call of its own, and
    // every name of a large export or comparison passes here.
    const bool plain =
        std::none_of(field.begin(), field.end(), [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
    if (plain) {
        if (apostrophe) out += '\'';
        out += field;
        return;
    }
    // The apostrophe goes inside the quotes, so a"b with the guard becomes "'a""b".
    out += '"';
    if (apostrophe) out += '\'';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

bool guarded_in_csv(std::string_view cell) {
    if (!needs_spreadsheet_guard(cell)) return false;
    if (cell == "-") return false;
    // A plain number: a sign, digits, and at most one decimal point between digits.
    std::string_view number = cell;
    // Only one sign is stripped. "-3" leaves "3", which is digits, so it is not guarded. A lone
    // "+" leaves "", which fails `digits` and is guarded.
    if (number.front() == '-' || number.front() == '+') number.remove_prefix(1);
    const std::size_t point = number.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (point == std::string_view::npos) return !digits(number);
    // Both sides of the point must be non-empty digits: "1.5" is not guarded, while "1." and ".5"
    // are.
    return !(digits(number.substr(0, point)) && digits(number.substr(point + 1)));
}

void append_row(std::string& out, ExportFormat format, const ExportRow& row, bool guard_cells) {
    // The order here must match kColumns, because JSON keys are taken from kColumns[i] by the same
    // index.
    const std::string_view fields[] = {row.forum, row.page,       row.rank,       row.name,
                                       row.level, row.experience, row.rank_change};
    if (format == ExportFormat::csv) {
        for (std::size_t i = 0; i < kColumnCount; ++i) {
            if (i > 0) out += ',';
            append_csv_field(out, fields[i], guard_cells && guarded_in_csv(fields[i]));
        }
        out += '\n';
        return;
    }
    out += '{';
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += kColumns[i];
        out += "\":";
        append_json_string(out, fields[i]);
    }
    out += "}\n";
}

}  // namespace exports
