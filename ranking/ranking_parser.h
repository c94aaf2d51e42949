// Reads a member ranking page through the six patterns. The page is known only through them:
// match k of every pattern belongs to row k, whatever lies between the matches.
#pragma once

#include <string_view>

#include "platform/regex.h"
#include "ranking/ranking_page.h"

namespace ranking {

// The rank-change column's text: "-", "↑" or "↓" (GBK) followed by the amount for image
// numbers "0", "1" and "2" (compared byte for byte); "" for any other image number.
text::Text rank_change_text(std::string_view image_number, std::string_view amount);

// The six patterns, compiled once. Construction throws std::invalid_argument when a pattern does
// not compile (none does: the image host goes in with its pattern syntax escaped).
// One parser serves one thread at a time.
class RankingParser {
public:
    explicit RankingParser(std::string_view image_host);

    // `page_text` is the whole page; it ends at its first zero byte. Never fails: a page that
    // matches nothing gives no rows and no member count. A count written with "," between groups
    // of three digits ("1,040") is read whole ("1040"); the count pattern alone takes only the
    // last group. The page's column_matches say how many matches each column had.
    RankingPage parse(std::string_view page_text) const;

private:
    platform::Regex rank_;
    platform::Regex member_name_;
    platform::Regex level_;
    platform::Regex experience_;
    platform::Regex rank_change_;
    platform::Regex member_count_;
};

inline RankingPage parse_ranking_page(const RankingParser& parser, std::string_view page_text) {
    return parser.parse(page_text);
}

}  // namespace ranking
