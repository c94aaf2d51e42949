#include "cli/export_format.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "cli/export_reader.h"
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

}  // namespace

std::string export_preamble(ExportFormat format, bool byte_order_mark) {
    if (format == ExportFormat::jsonl) return "";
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

// Reads the whole rows of `content` through the export reader; `summary` gets what it found.
ResumePoint read_rows(std::string_view content, ExportFormat format, bool guarded_cells,
                      const std::function<void(const ExportRow&)>& row, ExportReadSummary& summary) {
    ResumePoint point;
    ExportReadOptions options;
    options.format = format;
    options.cells = guarded_cells ? CellReading::guarded : CellReading::raw;
    options.tail_is_cut_off = true;
    summary = read_export_text(
        content,
        [&](const ExportRowView& view) {
            const std::optional<std::int32_t> page = page_number(view.page);
            if (!page) throw ExportReadError("", view.line, "no page number");
            if (page != point.last_page) point.last_page_start = view.start;
            point.last_page = page;
            ++point.rows;
            row(view.to_row());
        },
        options);
    point.has_preamble = format == ExportFormat::jsonl || summary.has_preamble;
    point.keep_bytes = summary.whole_bytes;
    point.dropped_bytes = content.size() - point.keep_bytes;
    return point;
}

}  // namespace

ResumePoint read_export(std::string_view content, ExportFormat format, bool guarded_cells,
                        const std::function<void(const ExportRow&)>& row) {
    ExportReadSummary summary;
    return read_rows(content, format, guarded_cells, row, summary);
}

ResumePoint resume_point(std::string_view content, ExportFormat format, bool guarded_cells,
                         const std::function<void(const ExportRow&)>& row) {
    ExportReadSummary summary;
    const ResumePoint whole = read_rows(
        content, format, guarded_cells, [](const ExportRow&) {}, summary);
    // The incomplete line starts a page of its own when its page number is there in full and is
    // not the last whole row's; otherwise the last page broke off with it.
    bool cut_last_page = false;
    if (whole.dropped_bytes > 0 && whole.last_page) {
        const std::string_view tail = content.substr(whole.keep_bytes);
        std::optional<std::int32_t> tail_page;
        if (format == ExportFormat::csv) {
            // The forum, then the page: the page number counts once the comma after it is there.
            if (summary.tail_fields.size() >= 2) tail_page = page_number(summary.tail_fields[1]);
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
