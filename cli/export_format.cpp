#include "cli/export_format.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cli/spreadsheet_guard.h"
#include "text/character_references.h"
#include "text/gbk.h"

namespace cli {

namespace {

constexpr const char* kKeys[] = {"forum", "page", "rank", "name", "level", "experience", "rank_change"};

std::optional<std::int32_t> page_number(std::string_view text) {
    std::int32_t page = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return page;
}

[[noreturn]] void not_a_row(ExportFormat format, std::size_t line, const std::string& why) {
    throw std::runtime_error("line " + std::to_string(line) + " is not a row of a " +
                             (format == ExportFormat::csv ? "CSV" : "JSON Lines") + " export (" + why + ")");
}

}  // namespace

std::string export_preamble(ExportFormat format, bool byte_order_mark) {
    if (format != ExportFormat::csv) return "";
    std::string preamble;
    if (byte_order_mark) preamble += kByteOrderMark;
    preamble += kCsvHeader;
    return preamble;
}

void append_csv_field(std::string& out, std::string_view field) { append_csv_field(out, field, false); }

void append_csv_field(std::string& out, std::string_view field, bool apostrophe) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        if (apostrophe) out += '\'';
        out += field;
        return;
    }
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
    if (number.front() == '-' || number.front() == '+') number.remove_prefix(1);
    const std::size_t point = number.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (point == std::string_view::npos) return !digits(number);
    return !(digits(number.substr(0, point)) && digits(number.substr(point + 1)));
}

void append_row(std::string& out, ExportFormat format, const ExportRow& row, bool guard_cells) {
    const std::string_view fields[] = {row.forum, row.page,       row.rank,       row.name,
                                       row.level, row.experience, row.rank_change};
    if (format == ExportFormat::csv) {
        for (std::size_t i = 0; i < 7; ++i) {
            if (i > 0) out += ',';
            append_csv_field(out, fields[i], guard_cells && guarded_in_csv(fields[i]));
        }
        out += '\n';
        return;
    }
    out += '{';
    for (std::size_t i = 0; i < 7; ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += kKeys[i];
        out += "\":";
        append_json_string(out, fields[i]);
    }
    out += "}\n";
}

void page_rows(std::string_view forum, std::string_view page, const std::vector<ranking::RankingRow>& rows,
               std::vector<ExportRow>& out) {
    out.resize(rows.size());
    // A plain ASCII text is the same bytes in UTF-8. The other texts are joined, each ended by a
    // zero byte, converted at once and cut apart again. A zero byte stays a zero byte, and the
    // conversion never joins it to the byte before: a GBK trail byte is never 0, and a byte that
    // starts no valid character becomes U+FFFD on its own, as in a conversion of the text alone.
    // A text holding a zero byte itself (a Text ends before one, so none should) is converted alone.
    std::string joined;
    std::vector<std::string*> targets;
    const auto take = [&](std::string_view gbk, std::string& utf8) {
        if (std::all_of(gbk.begin(), gbk.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != 0; })) {
            utf8.assign(gbk);
        } else if (gbk.find('\0') != std::string_view::npos) {
            utf8 = text::gbk_to_utf8(gbk);
        } else {
            joined.append(gbk);
            joined.push_back('\0');
            targets.push_back(&utf8);
        }
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out[i].forum.assign(forum);
        out[i].page.assign(page);
        take(rows[i].rank, out[i].rank);
        take(rows[i].member_name, out[i].name);
        take(rows[i].level, out[i].level);
        take(rows[i].experience, out[i].experience);
        take(rows[i].rank_change, out[i].rank_change);
    }
    if (!targets.empty()) {
        const std::string converted = text::gbk_to_utf8(joined);
        std::size_t start = 0;
        for (std::string* target : targets) {
            const std::size_t end = converted.find('\0', start);
            target->assign(converted, start, end - start);
            start = end + 1;
        }
    }
    for (ExportRow& row : out) {
        if (row.name.find('&') != std::string::npos) row.name = text::decode_character_references(row.name);
    }
}

std::size_t read_csv_records(std::string_view text,
                             const std::function<void(const std::vector<std::string>&, std::size_t)>& record) {
    std::vector<std::string> fields(1);
    std::size_t whole = 0;
    bool quoted = false;       // inside a quoted field
    bool after_quote = false;  // a quote inside a quoted field: the end of it or the first of two
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (after_quote) {
                after_quote = false;
                if (c == '"') {
                    fields.back() += '"';
                    continue;
                }
                quoted = false;  // the field's closing quote; `c` is read below as unquoted
            } else if (c == '"') {
                after_quote = true;
                continue;
            } else {
                fields.back() += c;
                continue;
            }
        }
        if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            if (!fields.back().empty() && fields.back().back() == '\r') fields.back().pop_back();
            record(fields, i + 1);
            fields.assign(1, std::string());
            whole = i + 1;
        } else {
            fields.back() += c;
        }
    }
    return whole;
}

std::optional<ExportFormat> written_format(std::string_view content) {
    if (content.starts_with('{')) return ExportFormat::jsonl;
    const std::string_view after_mark =
        content.starts_with(kByteOrderMark) ? content.substr(kByteOrderMark.size()) : content;
    if (!content.empty() && (kByteOrderMark.starts_with(content) || after_mark.starts_with(kCsvHeader) ||
                             kCsvHeader.starts_with(after_mark))) {
        return ExportFormat::csv;
    }
    return std::nullopt;
}

namespace {

// A cell of a CSV written with the guard, as it was before its guard.
std::string read_guarded(std::size_t line, std::string&& cell) {
    if (cell.starts_with('\'')) return unguard_cell(cell);
    if (guarded_in_csv(cell)) {
        throw std::runtime_error("line " + std::to_string(line) +
                                 " holds a cell written without the spreadsheet guard "
                                 "(the file was written with --raw-cells: give --raw-cells to continue it)");
    }
    return std::move(cell);
}

}  // namespace

ResumePoint read_export(std::string_view content, ExportFormat format, bool guarded_cells,
                        const std::function<void(const ExportRow&)>& row) {
    ResumePoint point;
    std::string_view body = content;
    if (format == ExportFormat::csv) {
        // An optional byte-order mark, then the header.
        std::size_t start = body.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
        const std::string_view after_mark = body.substr(start);
        if (after_mark.starts_with(kCsvHeader)) {
            point.has_preamble = true;
            start += kCsvHeader.size();
        } else if (kCsvHeader.starts_with(after_mark) || kByteOrderMark.starts_with(body)) {
            // Nothing but a part of the preamble: start the file again.
            point.dropped_bytes = content.size();
            return point;
        } else {
            not_a_row(format, 1, "the header line is not " + std::string(kCsvHeader.substr(0, kCsvHeader.size() - 1)));
        }
        point.keep_bytes = start;
        body = body.substr(start);
        std::size_t line = 1;
        std::size_t previous_end = 0;  // where the record being read begins in `body`
        const std::size_t whole = read_csv_records(body, [&](const std::vector<std::string>& fields, std::size_t end) {
            ++line;
            if (fields.size() != 7) not_a_row(format, line, std::to_string(fields.size()) + " fields, not 7");
            ExportRow parsed{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
            if (guarded_cells) {
                for (std::string* cell : {&parsed.forum, &parsed.page, &parsed.rank, &parsed.name, &parsed.level,
                                          &parsed.experience, &parsed.rank_change}) {
                    *cell = read_guarded(line, std::move(*cell));
                }
            }
            const std::optional<std::int32_t> page = page_number(parsed.page);
            if (!page) not_a_row(format, line, "no page number");
            if (page != point.last_page) point.last_page_start = start + previous_end;
            previous_end = end;
            point.last_page = page;
            ++point.rows;
            row(parsed);
        });
        point.keep_bytes += whole;
    } else {
        point.has_preamble = true;
        std::size_t line = 0;
        std::size_t position = 0;
        for (;;) {
            const std::size_t end = body.find('\n', position);
            if (end == std::string_view::npos) break;
            ++line;
            nlohmann::json object;
            try {
                object = nlohmann::json::parse(body.substr(position, end - position));
            } catch (const nlohmann::json::exception&) {
                not_a_row(format, line, "not JSON");
            }
            if (!object.is_object() || object.size() != 7) not_a_row(format, line, "not an object of seven keys");
            std::string fields[7];
            for (std::size_t i = 0; i < 7; ++i) {
                const auto found = object.find(kKeys[i]);
                if (found == object.end() || !found->is_string()) {
                    not_a_row(format, line, std::string("no text \"") + kKeys[i] + "\"");
                }
                fields[i] = found->get<std::string>();
            }
            const ExportRow parsed{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
            const std::optional<std::int32_t> page = page_number(parsed.page);
            if (!page) not_a_row(format, line, "no page number");
            if (page != point.last_page) point.last_page_start = position;
            point.last_page = page;
            ++point.rows;
            row(parsed);
            position = end + 1;
        }
        point.keep_bytes = position;
    }
    point.dropped_bytes = content.size() - point.keep_bytes;
    return point;
}

namespace {

// The first `count` fields of a CSV record that may break off anywhere: only fields ended by a comma.
std::vector<std::string> leading_csv_fields(std::string_view text, std::size_t count) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size() && fields.size() < count; ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            break;
        } else {
            field += c;
        }
    }
    return fields;
}

}  // namespace

ResumePoint resume_point(std::string_view content, ExportFormat format, bool guarded_cells,
                         const std::function<void(const ExportRow&)>& row) {
    const ResumePoint whole = read_export(content, format, guarded_cells, [](const ExportRow&) {});
    // The incomplete line starts a page of its own when its page number is there in full and is
    // not the last whole row's; otherwise the last page broke off with it.
    bool cut_last_page = false;
    if (whole.dropped_bytes > 0 && whole.last_page) {
        const std::string_view tail = content.substr(whole.keep_bytes);
        std::optional<std::int32_t> tail_page;
        if (format == ExportFormat::csv) {
            // The forum, then the page: the page number counts once the comma after it is there.
            const std::vector<std::string> fields = leading_csv_fields(tail, 2);
            if (fields.size() == 2) tail_page = page_number(guarded_cells ? unguard_cell(fields[1]) : fields[1]);
        } else {
            const std::size_t key = tail.find(R"(,"page":")");
            if (tail.starts_with(R"({"forum":")") && key != std::string_view::npos) {
                const std::string_view rest = tail.substr(key + 9);
                const std::size_t end = rest.find('"');
                if (end != std::string_view::npos) tail_page = page_number(rest.substr(0, end));
            }
        }
        cut_last_page = !tail_page || *tail_page == *whole.last_page;
    }
    if (!cut_last_page) {
        read_export(content.substr(0, whole.keep_bytes), format, guarded_cells, row);
        return whole;
    }
    ResumePoint point = read_export(content.substr(0, whole.last_page_start), format, guarded_cells, row);
    point.dropped_bytes = content.size() - point.keep_bytes;
    return point;
}

}  // namespace cli
