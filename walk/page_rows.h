// A parsed page's rows as exports and searches take them: every text turned from the page's GBK
// into UTF-8, the name's character references decoded.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "exports/format.h"
#include "ranking/ranking_page.h"

namespace walk {

// The rows of one parsed page as the export writes them, into `out` (resized to one per row, its
// strings reused): `forum` and `page` as every row's forum and page, each text converted from GBK to UTF-8 as
// text::gbk_to_utf8 converts it alone, the name's character references decoded. Every text
// that is not plain ASCII goes through one conversion per page: starting a conversion costs far
// more than the few bytes of a cell.
void page_rows(std::string_view forum, std::string_view page, const std::vector<ranking::RankingRow>& rows,
               std::vector<exports::ExportRow>& out);

// The same with `page` as its number.
void page_rows(std::string_view forum, std::int32_t page, const std::vector<ranking::RankingRow>& rows,
               std::vector<exports::ExportRow>& out);

}  // namespace walk
