#include "exports/resume.h"

#include "exports/reader.h"
#include "text/decimal.h"

namespace exports {

namespace {

// A page number as an export writes it.
std::optional<std::int32_t> page_number(std::string_view text) {
    const std::optional<std::uint64_t> page = text::decimal_value(text, INT32_MAX);
    if (!page) return std::nullopt;
    return static_cast<std::int32_t>(*page);
}

}  // namespace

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

// The page number of the incomplete line `tail` at the end of an export, when it is there in full.
std::optional<std::int32_t> tail_page_number(std::string_view tail, ExportFormat format,
                                             const ExportReadSummary& summary) {
    if (format == ExportFormat::csv) {
        // The forum, then the page: the page number counts once the comma after it is there.
        if (summary.tail_fields.size() < 2) return std::nullopt;
        return page_number(summary.tail_fields[1]);
    }
    const std::size_t key = tail.find(R"(,"page":")");
    if (!tail.starts_with(R"({"forum":")") || key == std::string_view::npos) return std::nullopt;
    const std::string_view rest = tail.substr(key + 9);
    const std::size_t end = rest.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    return page_number(rest.substr(0, end));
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
        const std::optional<std::int32_t> tail_page =
            tail_page_number(content.substr(whole.keep_bytes), format, summary);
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

}  // namespace exports
