#include "walk/page_rows.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "text/character_references.h"
#include "text/gbk.h"

namespace walk {

void page_rows(std::string_view forum, std::string_view page, const std::vector<ranking::RankingRow>& rows,
               std::vector<exports::ExportRow>& out) {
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
    for (exports::ExportRow& row : out) {
        if (row.name.find('&') != std::string::npos) row.name = text::decode_character_references(row.name);
    }
}

void page_rows(std::string_view forum, std::int32_t page, const std::vector<ranking::RankingRow>& rows,
               std::vector<exports::ExportRow>& out) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, page).ptr;
    page_rows(forum, std::string_view(digits, static_cast<std::size_t>(end - digits)), rows, out);
}

}  // namespace walk
