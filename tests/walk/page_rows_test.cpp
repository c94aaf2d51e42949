// A parsed page's rows as exports take them (walk/page_rows.h): the page's GBK texts converted in
// one go come out exactly as each text converted on its own, character references decoded.
#include "walk/page_rows.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "exports/format.h"
#include "ranking/ranking_page.h"
#include "text/character_references.h"
#include "text/gbk.h"

namespace {

using exports::ExportRow;

// A page's texts go through one GBK conversion together; each must come out as its own conversion
// gives it, whatever its neighbours: the bad bytes next to the joints are where that could fail.
TEST(PageRows, APageConvertedAtOnceEqualsEachTextConvertedAlone) {
    const struct {
        const char* title;
        std::string gbk;
    } cells[] = {
        {"ASCII", "Tom"},
        {"empty", ""},
        {"GBK ideographs", "\xD5\xC5\xC8\xFD"},  // 张三
        {"an arrow and an amount",
         "\xA1\xFC"
         "12"},  // ↑12
        {"a lead byte at the end", "ab\x81"},
        {"a lead byte alone", "\xFE"},
        {"a lead byte before a byte no trail can be", "\x81\x30x"},
        {"0x80 and 0xFF, which start nothing", "\x80q\xFF"},
        {"character references", "a&amp;b &#128512; &lt;&#39;"},
        {"a reference after GBK", "\xD5\xC5&quot;"},
        {"a malformed reference", "&#xZZ; &amp"},
        {"a zero byte inside", std::string("x\0\xD5\xC5", 4)},
    };
    // Every cell in every column, next to every other cell.
    std::vector<ranking::RankingRow> rows;
    for (const auto& a : cells) {
        for (const auto& b : cells) rows.push_back({a.gbk, b.gbk, a.gbk, b.gbk, a.gbk});
    }
    std::vector<ExportRow> converted(3);  // what a page before left behind is replaced
    walk::page_rows("forum", "7", rows, converted);
    ASSERT_EQ(converted.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(std::string(cells[i / std::size(cells)].title) + " beside " + cells[i % std::size(cells)].title);
        const ExportRow alone{"forum",
                              "7",
                              text::gbk_to_utf8(rows[i].rank),
                              text::decode_character_references(text::gbk_to_utf8(rows[i].member_name)),
                              text::gbk_to_utf8(rows[i].level),
                              text::gbk_to_utf8(rows[i].experience),
                              text::gbk_to_utf8(rows[i].rank_change)};
        EXPECT_EQ(converted[i], alone);
    }
    EXPECT_EQ(converted[2 * std::size(cells) + 3].name,
              "\xE2\x86\x91"
              "12");  // a known one: ↑12
}

}  // namespace
