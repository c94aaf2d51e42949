#include "cli/export_format.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "text/character_references.h"
#include "text/gbk.h"

namespace cli {

namespace {

constexpr const char* kKeys[] = {"page", "rank", "name", "level", "experience", "rank_change"};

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
    if (format == ExportFormat::jsonl) return "";
    std::string preamble;
    if (byte_order_mark) preamble += kByteOrderMark;
    preamble += kCsvHeader;
    return preamble;
}

void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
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

void append_row(std::string& out, ExportFormat format, const ExportRow& row) {
    const std::string_view fields[] = {row.page, row.rank, row.name, row.level, row.experience, row.rank_change};
    if (format == ExportFormat::csv) {
        for (std::size_t i = 0; i < 6; ++i) {
            if (i > 0) out += ',';
            append_csv_field(out, fields[i]);
        }
        out += '\n';
        return;
    }
    out += '{';
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += kKeys[i];
        out += "\":";
        append_json_string(out, fields[i]);
    }
    out += "}\n";
}

void page_rows(std::string_view page, const std::vector<ranking::RankingRow>& rows, std::vector<ExportRow>& out) {
    out.resize(rows.size());
    // A plain ASCII text is the same bytes in UTF-8. The other texts are joined, each ended by a
    // zero byte, converted at once and cut apart again. A zero byte stays a zero byte, and the
    // conversion never joins it to the byte before: a GBK trail byte is never 0, and a byte that
    // starts no valid character becomes U+FFFD on its own, as in a conversion of the text alone.
    // A text holding a zero byte itself (a Text ends before one, so none should) is converted alone.
    std::string joined;
    std::vector<std::string*> targets;
    const auto take = [&](std::string_view gbk, std::string& utf8) {
        if (std::all_of(gbk.begin(), gbk.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != 0; })) {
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

ResumePoint read_export(std::string_view content, ExportFormat format,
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
            if (fields.size() != 6) not_a_row(format, line, std::to_string(fields.size()) + " fields, not 6");
            const ExportRow parsed{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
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
            if (!object.is_object() || object.size() != 6) not_a_row(format, line, "not an object of six keys");
            std::string fields[6];
            for (std::size_t i = 0; i < 6; ++i) {
                const auto found = object.find(kKeys[i]);
                if (found == object.end() || !found->is_string()) {
                    not_a_row(format, line, std::string("no text \"") + kKeys[i] + "\"");
                }
                fields[i] = found->get<std::string>();
            }
            const ExportRow parsed{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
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

ResumePoint resume_point(std::string_view content, ExportFormat format,
                         const std::function<void(const ExportRow&)>& row) {
    const ResumePoint whole = read_export(content, format, [](const ExportRow&) {});
    // The incomplete line starts a page of its own when its page number is there in full and is
    // not the last whole row's; otherwise the last page broke off with it.
    bool cut_last_page = false;
    if (whole.dropped_bytes > 0 && whole.last_page) {
        std::string_view tail = content.substr(whole.keep_bytes);
        const std::string_view opening = format == ExportFormat::csv ? "" : R"({"page":")";
        const char closing = format == ExportFormat::csv ? ',' : '"';
        std::optional<std::int32_t> tail_page;
        if (tail.starts_with(opening)) {
            tail.remove_prefix(opening.size());
            const std::size_t end = tail.find(closing);
            if (end != std::string_view::npos) tail_page = page_number(tail.substr(0, end));
        }
        cut_last_page = !tail_page || *tail_page == *whole.last_page;
    }
    if (!cut_last_page) {
        read_export(content.substr(0, whole.keep_bytes), format, row);
        return whole;
    }
    ResumePoint point = read_export(content.substr(0, whole.last_page_start), format, row);
    point.dropped_bytes = content.size() - point.keep_bytes;
    return point;
}

}  // namespace cli
