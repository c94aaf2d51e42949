// The sample forum: member ranking pages shaped like the forum service's own, made up from the
// forum name alone, so that the tool, its tests, its benchmarks and its demo never need the
// internet. Everything here is pure: the same name and page always give the same bytes.
//
// What a forum looks like:
// - Its member list and member count follow from a hash of the name's GBK bytes: between
//   kMinimumMembers and kMinimumMembers + kMemberSpread - 1 members, ranked 1, 2, 3, ... with
//   strictly falling experience points.
// - Page p (1-based) lists members 20 * (p - 1) + 1 to 20 * p; the last page may hold fewer.
//   Pages past the last one, page 0 and negative pages are whole pages without any member rows.
// - Every page states "本吧会员数" with the count, except for forums whose name starts with the
//   ASCII bytes "nocount" (kNoCountPrefix): their pages list members but state no count.
// - Member names are written as the service writes them on a GBK page: HTML-escaped ("&" as
//   "&amp;", "<" as "&lt;", ...), and each character outside GBK (an emoji, a rare ideograph) as a
//   decimal numeric character reference ("&#128512;"). On every full page, ranks ending in 0 to 9
//   cycle through the kinds of name (Chinese, ASCII, "&", emoji, "<...>", quotes, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sample_forum {

inline constexpr std::int32_t kMembersPerPage = 20;
inline constexpr std::int32_t kMinimumMembers = 25;
inline constexpr std::int32_t kMemberSpread = 4000;
inline constexpr std::string_view kNoCountPrefix = "nocount";

// How the service draws the rank change: the number in the image's file name.
enum class RankChange { unchanged = 0, up = 1, down = 2 };

struct Member {
    std::int32_t rank = 0;
    std::string name;          // UTF-8, as a person reads it (not escaped)
    std::int32_t level = 0;    // 1 to 18
    std::int64_t experience = 0;
    RankChange change = RankChange::unchanged;
    std::int32_t change_amount = 0;  // 0 when unchanged (the page then shows an empty amount)

    bool operator==(const Member&) const = default;
};

// `forum_name` is always the raw GBK bytes of the name, as the server decodes them from "kw".
std::int32_t member_count(std::string_view forum_name);
bool states_member_count(std::string_view forum_name);
std::int32_t page_count(std::string_view forum_name);

// The member at `rank` (1 to member_count).
Member member_at(std::string_view forum_name, std::int32_t rank);

// The members listed on `page`; empty outside 1 to page_count.
std::vector<Member> members_on_page(std::string_view forum_name, std::int32_t page);

// The member's name as the page writes it: HTML-escaped, then GBK with a numeric character
// reference for every character GBK lacks.
std::string name_as_written(const Member& member);

// HTML escaping of UTF-8 text: & < > " and ' become &amp; &lt; &gt; &quot; &#39;.
std::string escape_html(std::string_view utf8);

// The whole ranking page (GBK bytes) for `page` of `forum_name`, with the rank-change images
// under `image_host`.
std::string ranking_page(std::string_view forum_name, std::int32_t page, std::string_view image_host);

}  // namespace sample_forum
