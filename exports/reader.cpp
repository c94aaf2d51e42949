#include "exports/reader.h"

#include <fcntl.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "exports/spreadsheet_guard.h"
#include "platform/compressed_file.h"
#include "platform/descriptor.h"
#include "text/decimal.h"
#include "text/utf8.h"

namespace exports {

namespace {

constexpr std::string_view kHeaderLine = kCsvHeader.substr(0, kCsvHeader.size() - 1);
// No export writes a line anywhere near this long; a longer one is no export, and is not held.
constexpr std::size_t kMaxLineBytes = 1 << 20;
// A zip archive's first bytes: a workbook (export --format xlsx) is one.
constexpr std::string_view kZipSignature = "PK\x03\x04";
// Said of a byte-order mark, or a header line, after the first line: what two files joined into one
// look like.
constexpr std::string_view kJoined = " (two exports joined into one file?)";

std::string message(const std::string& file, std::size_t line, const std::string& what) {
    if (line == 0) return file.empty() ? what : file + ": " + what;
    const std::string where = std::to_string(line);
    return (file.empty() ? "line " + where : file + ":" + where) + ": " + what;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The one shape of line a JSON Lines export writes, read without building a JSON tree: an object
// whose keys are the seven, each once, in any order, each with a string value. Whitespace between
// tokens is allowed as JSON allows it. The texts are decoded into `values` (escapes resolved);
// false for anything else, which json_line_fault then explains.
class JsonLine {
public:
    JsonLine(std::string_view line, std::string& values)
        : p_(line.data()), end_(line.data() + line.size()), out_(values) {}

    bool read(std::size_t (&begin)[kColumnCount], std::size_t (&end)[kColumnCount]) {
        out_.clear();
        unsigned seen = 0;
        skip_space();
        if (!take('{')) return false;
        for (std::size_t i = 0; i < kColumnCount; ++i) {
            skip_space();
            if (!take('"')) return false;
            const std::size_t key_start = out_.size();
            if (!string_body()) return false;
            const std::string_view key(out_.data() + key_start, out_.size() - key_start);
            const auto found = std::find(kColumns.begin(), kColumns.end(), key);
            out_.resize(key_start);
            if (found == kColumns.end()) return false;
            const auto index = static_cast<std::size_t>(found - kColumns.begin());
            if ((seen & (1u << index)) != 0) return false;
            seen |= 1u << index;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            if (!take('"')) return false;
            begin[index] = out_.size();
            if (!string_body()) return false;
            end[index] = out_.size();
            skip_space();
            if (!take(i + 1 == kColumnCount ? '}' : ',')) return false;
        }
        skip_space();
        return p_ == end_;
    }

private:
    void skip_space() {
        while (p_ < end_ && is_json_space(*p_)) ++p_;
    }
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool hex4(std::uint32_t& value) {
        if (end_ - p_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(*p_++);
            if (digit < 0) return false;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }
    // After the opening quote: the text up to and past the closing quote.
    bool string_body() {
        for (;;) {
            const char* run = p_;
            while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
                const auto byte = static_cast<unsigned char>(*p_);
                if (byte < 0x20) break;
                if (byte < 0x80) {
                    ++p_;
                } else if (const std::size_t length =
                               text::utf8_sequence(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), code_)) {
                    p_ += length;
                } else {
                    return false;  // JSON text is UTF-8
                }
            }
            out_.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return false;
            const char c = *p_++;
            if (c == '"') return true;
            if (c != '\\') return false;  // a control character
            if (p_ == end_) return false;
            switch (*p_++) {
            case '"': out_ += '"'; break;
            case '\\': out_ += '\\'; break;
            case '/': out_ += '/'; break;
            case 'b': out_ += '\b'; break;
            case 'f': out_ += '\f'; break;
            case 'n': out_ += '\n'; break;
            case 'r': out_ += '\r'; break;
            case 't': out_ += '\t'; break;
            case 'u': {
                std::uint32_t code = 0;
                if (!hex4(code)) return false;
                if (code >= 0xDC00 && code <= 0xDFFF) return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                text::append_utf8(out_, code);
                break;
            }
            default: return false;
            }
        }
    }

    const char* p_;
    const char* end_;
    std::string& out_;
    char32_t code_ = 0;  // the code point utf8_sequence read last (only its length is used)
};

// Why a line JsonLine refused is not a row, in words.
std::string json_line_fault(std::string_view line) {
    // nlohmann skips a byte-order mark at the start of what it parses, and would then find fault
    // with the object itself.
    if (line.substr(std::min(line.find_first_not_of(" \t\r"), line.size())).starts_with(kByteOrderMark))
        return "a byte-order mark inside the file" + std::string(kJoined);
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception&) {
        return "not JSON";
    }
    if (!object.is_object()) return "not a JSON object";
    std::string keys;
    for (const std::string_view key : kColumns) keys += (keys.empty() ? "" : ", ") + std::string(key);
    for (const std::string_view key : kColumns) {
        const auto found = object.find(std::string(key));
        if (found == object.end())
            return "not an object of the seven keys " + keys + " (no \"" + std::string(key) + "\")";
        if (!found->is_string()) {
            return "not an object of the seven keys " + keys + " (\"" + std::string(key) + "\" is not a text)";
        }
    }
    if (object.size() != kColumnCount) return "not an object of the seven keys " + keys + " (a key besides them)";
    return "not an object of the seven keys " + keys + " (a key given twice)";
}

}  // namespace

ExportRow ExportRowView::to_row() const {
    return ExportRow{std::string(forum), std::string(page),       std::string(rank),       std::string(name),
                     std::string(level), std::string(experience), std::string(rank_change)};
}

ExportReadError::ExportReadError(const std::string& file, std::size_t line, const std::string& what)
    : std::runtime_error(message(file, line, what)), line_(line) {}

ExportReader::ExportReader(std::string file, ExportReadOptions options)
    : file_(std::move(file)), options_(options), cells_(options.cells) {}

void ExportReader::fail(std::size_t line, const std::string& what) const { throw ExportReadError(file_, line, what); }

void ExportReader::grow(std::size_t more) {
    if (record_.size() + more > kMaxLineBytes) fail(record_line_, "a line longer than 1 MiB (not an export)");
}

void ExportReader::feed(std::string_view bytes, const ExportRowSink& sink) {
    while (!bytes.empty()) {
        if (stage_ == Stage::csv) return feed_csv(bytes, sink);
        if (stage_ == Stage::jsonl) return feed_jsonl(bytes, sink);
        const std::size_t newline = bytes.find('\n');
        const std::size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
        check_not_a_workbook(bytes.substr(0, take));
        grow(take);
        record_.append(bytes.data(), take);
        offset_ += take;
        bytes.remove_prefix(take);
        if (newline != std::string_view::npos) first_line_done(false, sink);
    }
}

// A workbook is told by its first bytes, whatever comes after them (it may hold no line end for
// megabytes): they are checked as they come, before the line is judged in any other way.
void ExportReader::check_not_a_workbook(std::string_view more) const {
    if (record_.size() >= kZipSignature.size()) return;
    const std::size_t from_more = std::min(kZipSignature.size() - record_.size(), more.size());
    const std::string start = record_ + std::string(more.substr(0, from_more));
    if (start != kZipSignature) return;
    fail(1,
         "a workbook (export --format xlsx), which is not read back: export the forum as CSV or JSON Lines "
         "(--format csv or jsonl) for diff, summary and --resume");
}

// The first line decides the format: a CSV header or a JSON object, after an optional byte-order
// mark. `record_` holds it with its line end, or (at the end of the input) without one.
void ExportReader::first_line_done(bool at_end, const ExportRowSink& sink) {
    std::string_view line = record_;
    if (line.starts_with(kByteOrderMark)) {
        summary_.byte_order_mark = true;
        line.remove_prefix(kByteOrderMark.size());
    }
    const bool has_end = line.ends_with('\n');
    std::string_view text = has_end ? line.substr(0, line.size() - 1) : line;
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (at_end && options_.tail_is_cut_off) {
        // An export that broke off within its first line: nothing of it is kept.
        const bool mark_part = kByteOrderMark.starts_with(record_);
        const bool header_part = kCsvHeader.starts_with(line);
        const bool object_part = line.starts_with('{');
        const bool fits = options_.format == ExportFormat::csv     ? mark_part || header_part
                          : options_.format == ExportFormat::jsonl ? true
                                                                   : mark_part || header_part || object_part;
        if (!fits) {
            fail(1, options_.format == ExportFormat::csv
                        ? "the header line is not " + std::string(kHeaderLine)
                        : "not an export: the first line is neither the CSV header nor a JSON object");
        }
        summary_.byte_order_mark = false;
        summary_.tail_bytes = record_.size();
        record_.clear();
        return;
    }
    const bool header = options_.format != ExportFormat::jsonl && text == kHeaderLine;
    const std::size_t first = line.find_first_not_of(" \t\r");
    const bool object = !header && first != std::string_view::npos && line[first] == '{';
    if (options_.format == ExportFormat::csv && !header) {
        fail(1, "the header line is not " + std::string(kHeaderLine));
    }
    if (!options_.format && !header && !object) {
        if (text.empty()) fail(1, "not an export: the first line is empty");
        fail(1, "not an export: the first line is neither the CSV header " + std::string(kHeaderLine) +
                    " nor a JSON object");
    }
    if (header) {
        stage_ = Stage::csv;
        summary_.format = ExportFormat::csv;
        summary_.has_preamble = true;
        summary_.raw_cells = cells_ == CellReading::raw;
        record_.clear();
        line_ = 2;
        record_line_ = 2;
        record_start_ = offset_;
        summary_.whole_bytes = offset_;
        return;
    }
    stage_ = Stage::jsonl;
    summary_.format = ExportFormat::jsonl;
    summary_.has_preamble = true;
    // The line is read as a row of JSON Lines, the mark left out.
    record_.erase(0, record_.size() - line.size());
    if (has_end) {
        record_.pop_back();
        line_ = 2;
    }
    jsonl_line_end(sink);
}

// ---------------------------------------------------------------------------------------------
// CSV (RFC 4180, as read back: a quote opens a quoted field only at the field's start; a quote
// elsewhere is a character of the field; CR LF ends a line as LF does, a CR inside quotes is text)

void ExportReader::feed_csv(std::string_view bytes, const ExportRowSink& sink) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        if (field_ == Field::start && fields_ == 0 && record_.empty() && !pending_cr_ && plain_csv_record(p, end, sink))
            continue;
        if (pending_cr_ && csv_cr_ends_line(p, sink)) continue;
        switch (field_) {
        case Field::quoted: csv_quoted_text(p, end); break;
        case Field::after_quote: csv_after_quote(p); break;
        case Field::start:
            if (*p == '"') {
                field_ = Field::quoted;
                ++p;
                ++offset_;
                break;
            }
            field_ = Field::plain;
            [[fallthrough]];
        case Field::plain: csv_plain_text(p, end, sink); break;
        }
    }
}

// A CR outside quotes is known only at the next byte: with an LF after it, it ends the line;
// otherwise it was a character of the field.
bool ExportReader::csv_cr_ends_line(const char*& p, const ExportRowSink& sink) {
    pending_cr_ = false;
    if (*p != '\n') {
        grow(1);
        record_ += '\r';
        return false;
    }
    ++p;
    ++offset_;
    ++line_;
    csv_record_end(sink);
    return true;
}

// Inside quotes everything up to the next quote is text, line ends included.
void ExportReader::csv_quoted_text(const char*& p, const char* end) {
    const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    const char* stop = quote != nullptr ? quote : end;
    const auto n = static_cast<std::size_t>(stop - p);
    grow(n);
    line_ += static_cast<std::size_t>(std::count(p, stop, '\n'));
    record_.append(p, n);
    offset_ += n;
    p = stop;
    if (quote != nullptr) {
        field_ = Field::after_quote;
        ++p;
        ++offset_;
    }
}

// A quote inside quotes: doubled, it is a quote of the text; otherwise it closed the quotes, and
// what follows is read as an unquoted field's (the byte is left for that).
void ExportReader::csv_after_quote(const char*& p) {
    if (*p == '"') {
        grow(1);
        record_ += '"';
        field_ = Field::quoted;
        ++p;
        ++offset_;
        return;
    }
    field_ = Field::plain;
}

// Unquoted text up to a comma (the field ends), an LF (the record ends) or a CR (which may end it).
void ExportReader::csv_plain_text(const char*& p, const char* end, const ExportRowSink& sink) {
    const char* stop = p;
    while (stop < end && *stop != ',' && *stop != '\n' && *stop != '\r') ++stop;
    const auto n = static_cast<std::size_t>(stop - p);
    grow(n);
    record_.append(p, n);
    offset_ += n;
    p = stop;
    if (p == end) return;
    const char c = *p++;
    ++offset_;
    if (c == ',') {
        csv_field_end(record_.size());
        field_ = Field::start;
    } else if (c == '\n') {
        ++line_;
        csv_record_end(sink);
    } else {
        pending_cr_ = true;
    }
}

namespace {

// One line of unquoted fields: where its commas are (the first `kept` of them), and where it ends.
struct PlainLine {
    const char* start;
    std::size_t* ends;
    std::size_t kept;
    std::size_t commas = 0;

    PlainLine(const char* line_start, std::size_t* comma_offsets, std::size_t most)
        : start(line_start), ends(comma_offsets), kept(most) {}

    // The line's LF before `limit`; nullptr when a quote or a CR comes first, or no LF does.
    const char* scan(const char* limit) {
        const char* at = start;
#if defined(__SSE2__)
        // Sixteen bytes at a time: the bytes that matter (comma, LF, quote, CR) as the bits of a
        // mask, taken in order. A line's cells are short, so most blocks hold a comma or two.
        const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n');
        const __m128i quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r');
        for (; limit - at >= 16; at += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            auto stops = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, comma), _mm_cmpeq_epi8(block, lf)),
                                               _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, cr)))));
            for (; stops != 0; stops &= stops - 1) {
                const char* stop = at + __builtin_ctz(stops);
                if (*stop == ',') {
                    add_comma(stop);
                } else {
                    return *stop == '\n' ? stop : nullptr;
                }
            }
        }
#endif
        for (; at < limit; ++at) {
            const char c = *at;
            if (c == ',') {
                add_comma(at);
            } else if (c == '\n') {
                return at;
            } else if (c == '"' || c == '\r') {
                return nullptr;
            }
        }
        return nullptr;
    }

    void add_comma(const char* at) {
        if (commas < kept) ends[commas] = static_cast<std::size_t>(at - start);
        ++commas;
    }
};

}  // namespace

// Almost every record of an export is one line of unquoted fields with no CR, whole within the
// bytes read: its fields are found where they lie, not copied into record_ byte by byte. Anything
// else (a quote anywhere, a CR, the line running past the bytes, a line too long) is left to the
// byte-by-byte reading above, from the record's start, which reads it in full.
bool ExportReader::plain_csv_record(const char*& p, const char* end, const ExportRowSink& sink) {
    const char* const start = p;
    PlainLine line(start, field_ends_, kKeptFieldEnds);
    const char* const at = line.scan(std::min(end, start + kMaxLineBytes));
    if (at == nullptr) return false;
    fields_ = line.commas;
    const auto n = static_cast<std::size_t>(at - start);
    p = at + 1;
    offset_ += n + 1;
    ++line_;
    csv_record_end(std::string_view(start, n), 1, sink);
    return true;
}

void ExportReader::csv_field_end(std::size_t end) {
    if (fields_ < kKeptFieldEnds) field_ends_[fields_] = end;
    ++fields_;
}

std::string_view ExportReader::read_cell(std::string_view cell) {
    if (cells_ == CellReading::raw || cell.empty()) return cell;
    if (cell.front() == '\'') {
        if (!needs_spreadsheet_guard(cell.substr(1))) return cell;
        unguarded_ = true;
        return cell.substr(1);
    }
    if (!is_formula_trigger(cell.front()) || !guarded_in_csv(cell)) return cell;
    // A cell an export with the guard never writes: the file was written raw.
    if (cells_ == CellReading::guarded) {
        fail(record_line_,
             "holds a cell written without the spreadsheet guard "
             "(the file was written with --raw-cells: give --raw-cells to continue it)");
    }
    if (unguarded_) throw ReadAgainRaw{};
    cells_ = CellReading::raw;
    summary_.raw_cells = true;
    return cell;
}

// A row that is the header line again, after a byte-order mark or not, is the start of a second
// export in the same file: no export writes a row of these texts (its page is digits).
void ExportReader::check_not_the_header_again(const std::string_view (&cells)[kColumnCount]) const {
    std::string_view first = cells[0];
    const bool mark = first.starts_with(kByteOrderMark);
    if (mark) first.remove_prefix(kByteOrderMark.size());
    if (first != kColumns[0]) return;
    for (std::size_t i = 1; i < kColumnCount; ++i) {
        if (cells[i] != kColumns[i]) return;
    }
    fail(record_line_,
         (mark ? "a byte-order mark inside the file, before the header line again" : "the header line again") +
             std::string(kJoined));
}

void ExportReader::csv_record_end(const ExportRowSink& sink) { csv_record_end(record_, 0, sink); }

void ExportReader::csv_record_end(std::string_view record, std::size_t separator, const ExportRowSink& sink) {
    csv_field_end(record.size());
    if (fields_ != kColumnCount)
        fail(record_line_, std::to_string(fields_) + (fields_ == 1 ? " field" : " fields") + ", not 7");
    std::string_view cells[kColumnCount];
    std::size_t begin = 0;
    // Each cell must be UTF-8 on its own: the fields lie end to end in record_ (or a comma apart, as
    // the line has them: `separator` 1), so a sequence cut by a comma could read whole across two.
    // An export writes only UTF-8 (a page's GBK converted, the forum checked as typed), as JSON
    // Lines must be; a hand-edited file may not be. The record is checked as one text: it is UTF-8
    // and no cell begins with a continuation byte (inside a character) exactly when every cell is
    // UTF-8. Only a record that fails is checked cell by cell, to name the cell.
    const std::string_view fields(record.data(), field_ends_[kColumnCount - 1]);
    bool all_utf8 = text::is_valid_utf8(fields);
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        cells[i] = fields.substr(begin, field_ends_[i] - begin);
        begin = field_ends_[i] + separator;
        if (!cells[i].empty() && (static_cast<unsigned char>(cells[i].front()) & 0xC0) == 0x80) all_utf8 = false;
    }
    if (!all_utf8) {
        for (std::size_t i = 0; i < kColumnCount; ++i) {
            if (!text::is_valid_utf8(cells[i]))
                fail(record_line_, "not UTF-8 (the " + std::string(kColumns[i]) + " cell)");
        }
    }
    check_not_the_header_again(cells);
    for (std::string_view& cell : cells) cell = read_cell(cell);
    hand_on(cells, sink);
    fields_ = 0;
    field_ = Field::start;
}

// ---------------------------------------------------------------------------------------------
// JSON Lines

void ExportReader::feed_jsonl(std::string_view bytes, const ExportRowSink& sink) {
    while (!bytes.empty()) {
        const std::size_t newline = bytes.find('\n');
        const std::size_t n = newline == std::string_view::npos ? bytes.size() : newline;
        grow(n);
        record_.append(bytes.data(), n);
        offset_ += n;
        bytes.remove_prefix(n);
        if (newline == std::string_view::npos) return;
        bytes.remove_prefix(1);
        ++offset_;
        ++line_;
        jsonl_line_end(sink);
    }
}

void ExportReader::jsonl_line_end(const ExportRowSink& sink) {
    std::size_t begin[kColumnCount] = {};
    std::size_t end[kColumnCount] = {};
    if (!JsonLine(record_, values_).read(begin, end)) fail(record_line_, json_line_fault(record_));
    std::string_view texts[kColumnCount];
    for (std::size_t i = 0; i < kColumnCount; ++i)
        texts[i] = std::string_view(values_).substr(begin[i], end[i] - begin[i]);
    hand_on(texts, sink);
}

// The record is whole: its cells go to `sink` as a row, and the next record starts here. The cells
// may point into record_ or into the bytes being read, both left alone until the sink has returned.
namespace {

// Digits past what a signed 64-bit number holds: no experience the service gives, and more than the
// commands can subtract, so every reader refuses it alike. Short cells are never that.
bool experience_too_large(std::string_view cell) {
    if (cell.size() < 19) return false;
    if (!std::all_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return !text::decimal_value(cell, static_cast<std::uint64_t>(INT64_MAX));
}

}  // namespace

void ExportReader::hand_on(const std::string_view (&cells)[kColumnCount], const ExportRowSink& sink) {
    if (experience_too_large(cells[5])) {
        fail(record_line_, "the experience " + std::string(cells[5]) + " is more than 9223372036854775807");
    }
    const ExportRowView row{cells[0], cells[1], cells[2],     cells[3],      cells[4],
                            cells[5], cells[6], record_line_, record_start_, offset_};
    ++summary_.rows;
    summary_.whole_bytes = offset_;
    sink(row);
    record_.clear();
    record_line_ = line_;
    record_start_ = offset_;
}

ExportReadSummary ExportReader::finish(const ExportRowSink& sink) {
    if (stage_ == Stage::first_line) {
        if (!record_.empty()) first_line_done(true, sink);
    } else if (stage_ == Stage::csv) {
        const bool open = !record_.empty() || fields_ > 0 || field_ != Field::start || pending_cr_;
        if (open && options_.tail_is_cut_off) {
            summary_.tail_bytes = offset_ - record_start_;
            std::size_t begin = 0;
            for (std::size_t i = 0; i < std::min<std::size_t>(fields_, kColumnCount); ++i) {
                const std::string_view cell = std::string_view(record_).substr(begin, field_ends_[i] - begin);
                summary_.tail_fields.push_back(cells_ == CellReading::raw ? std::string(cell) : unguard_cell(cell));
                begin = field_ends_[i];
            }
        } else if (open) {
            if (field_ == Field::quoted) fail(record_line_, "a quoted field is not closed at the end of the file");
            pending_cr_ = false;  // a CR ends the last line
            csv_record_end(sink);
        }
    } else if (!record_.empty()) {
        if (options_.tail_is_cut_off) {
            summary_.tail_bytes = offset_ - record_start_;
        } else {
            jsonl_line_end(sink);
        }
    }
    summary_.whole_bytes = offset_ - summary_.tail_bytes;
    return summary_;
}

// ---------------------------------------------------------------------------------------------

ExportReadSummary read_export_text(std::string_view content, const ExportRowSink& row, ExportReadOptions options) {
    ExportReader reader("", options);
    reader.feed(content, row);
    return reader.finish(row);
}

namespace {

// A fault of the file's content, compressed or not, as the reader's error.
ExportReadError content_error(const std::string& file, const platform::ContentFault& fault) {
    const std::string kind = fault.content == platform::ContentKind::gzip ? "gzip" : "zstd";
    switch (fault.kind) {
    case platform::ContentFaultKind::read:
        return ExportReadError("", 0, "cannot read " + file + ": " + std::strerror(fault.error));
    case platform::ContentFaultKind::truncated:
        return ExportReadError(file, 0,
                               "truncated " + kind + " data: the file ends inside a " +
                                   (fault.content == platform::ContentKind::gzip ? "member" : "frame"));
    case platform::ContentFaultKind::corrupt: break;
    }
    return ExportReadError(file, 0,
                           "corrupt " + kind + " data at byte " + std::to_string(fault.offset) + ": " + fault.words);
}

}  // namespace

ExportReadSummary read_export_file(const std::string& file, const ExportRowSink& row,
                                   const std::function<void()>& restart, ExportReadOptions options) {
    const platform::Descriptor input = platform::open_file(file, O_RDONLY);
    if (!input) throw ExportReadError("", 0, "cannot read " + file + ": " + std::strerror(errno));
    const int fd = input.get();
    // The content as stored: plain, or decoded from zstd or gzip as the first bytes say.
    platform::ContentReader content;
    content.open(fd);
    std::string chunk;
    for (bool again = false;; again = true) {
        ExportReader reader(file, options);
        try {
            for (;;) {
                const platform::ReadResult step = content.next(chunk);
                if (step.status == platform::ReadResult::Status::fault) throw content_error(file, step.fault);
                if (step.status == platform::ReadResult::Status::end) break;
                reader.feed(chunk, row);
            }
            ExportReadSummary summary = reader.finish(row);
            summary.restarted = again;
            return summary;
        } catch (const ExportReader::ReadAgainRaw&) {
            if (platform::seek_start(fd) != 0) {
                throw ExportReadError(file, 0,
                                      "written with --raw-cells, and cannot be read again from its start: " +
                                          std::string(std::strerror(errno)));
            }
            // From the start again: a compressed file's decoder starts over with it.
            content.open(fd);
            options.cells = CellReading::raw;
            if (restart) restart();
        }
    }
}

}  // namespace exports
