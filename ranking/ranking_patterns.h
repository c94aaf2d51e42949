// The six patterns that recognise a member ranking page. They are matched over the page's GBK
// bytes; each captures what goes into one list column (or the member count).
#pragma once

#include <string>
#include <string_view>

namespace ranking {

// Group 1: the rank.
inline constexpr std::string_view RANK_PATTERN = R"re(drl_item_index_.*?">(\d*)</p>)re";
// Group 1: the member name, HTML-escaped as the page writes it.
inline constexpr std::string_view MEMBER_NAME_PATTERN = R"re(username=.*?>(.*?)</a>)re";
// Group 1: the level, one or two digits.
inline constexpr std::string_view LEVEL_PATTERN = R"re(bg_lv(\d{1,2})")re";
// Group 1: the experience points.
inline constexpr std::string_view EXPERIENCE_PATTERN = R"re(drl_item_exp"><span>(\d*?)</span>)re";
// Group 1: the member count. The leading characters are "本吧会员数" in GBK.
inline constexpr std::string_view MEMBER_COUNT_PATTERN = "\xB1\xBE\xB0\xC9\xBB\xE1\xD4\xB1\xCA\xFD.*?(\\d*)</span>";

// The image host as it goes into the rank-change pattern: each dot left unescaped, so that it
// matches any byte, and every other character matching only itself (an IPv6 literal such as
// "[::1]:8080" or a host with "(" or "+" in it is not read as pattern syntax).
std::string image_host_pattern(std::string_view image_host);

// The rank-change pattern: group 1 is the number in the rank-change image's file name, group 2
// the amount. The image host goes in through image_host_pattern.
std::string rank_change_pattern(std::string_view image_host);

}  // namespace ranking
