/*
 * Builds the text one ranking page adds to an export and folds that page into the running figures.
 * page_text fills a reused PageText and notes which rows it wrote; once that text is in the
 * output, count_written_page counts exactly those rows.
 */
#include "export_job/page_text.h"

#include "walk/page_rows.h"

namespace export_job {

void page_text(exports::NameIndex& names, exports::ExportFormat format, bool guard_cells, std::string_view forum,
               std::int32_t page, const std::vector<ranking::RankingRow>& rows, PageText& out) {
    // PageText is kept from page to page, so every result field is reset before it is filled
    // again.
    out.text.clear();
    out.written.clear();
    out.repeats = 0;
    walk::page_rows(forum, page, rows, out.rows);
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        // The index keeps names from earlier pages too, so a name already written on any page is
        // left out and only counted.
        if (!names.insert(out.rows[i].name).second) {
            ++out.repeats;
            continue;
        }
        exports::append_row(out.text, format, out.rows[i], guard_cells);
        out.written.push_back(i);
    }
    // The workbook's writer takes a page's rows once this empty line says the page is whole.
    if (format == exports::ExportFormat::xlsx) out.text += '\n';
}

void count_written_page(WrittenPages& written, std::int32_t page, const PageText& text) {
    // The page is widened to 64 bits before multiplying by PAGE_SIZE, so the bound given to each
    // add cannot overflow 32 bits.
    const std::int64_t rank_limit = static_cast<std::int64_t>(page) * ranking::PAGE_SIZE;
    for (const std::size_t i : text.written) written.ranks.add(text.rows[i].rank, rank_limit);
    written.members_written += static_cast<std::int64_t>(text.written.size());
    written.repeats_dropped += text.repeats;
    ++written.pages_done;
    written.last_done_page = page;
}

}  // namespace export_job
