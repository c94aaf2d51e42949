// The sample forum's forums and their snapshots: who the members of a forum are, how many there
// are, which of them a page lists, and how a "weekly" forum's ranking moves from one snapshot to
// the next, all made up from the forum name alone.
//
// What a forum looks like:
// - Its member list and member count follow from a hash of the name's GBK bytes: between
//   kMinimumMembers and kMinimumMembers + kMemberSpread - 1 members, ranked 1, 2, 3, ... with
//   strictly falling experience points. A name can ask for another count (fault_instructions.h).
// - Page p (1-based) lists members 20 * (p - 1) + 1 to 20 * p; the last page may hold fewer.
//   Pages past the last one, page 0 and negative pages are whole pages without any member rows.
// - Every page states "本吧会员数" with the count, except for forums whose name starts with the
//   ASCII bytes "nocount" (kNoCountPrefix): their pages list members but state no count.
// - Member names are written as the service writes them on a GBK page: HTML-escaped ("&" as
//   "&amp;", "<" as "&lt;", ...), and each character outside GBK (an emoji, a rare ideograph) as a
//   decimal numeric character reference ("&#128512;"). On every full page, ranks ending in 0 to 9
//   cycle through the kinds of name (Chinese, ASCII, "&", emoji, "<...>", quotes, ...). Within a
//   forum no two ranks share a name, as on the service, where a name is an account.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sample_forum {

inline constexpr std::int32_t kMinimumMembers = 25;
inline constexpr std::int32_t kMemberSpread = 4000;
inline constexpr std::int32_t kMaximumMembers = 1'000'000;
inline constexpr std::string_view kNoCountPrefix = "nocount";
// What one week changes in a "weekly" forum, and the last snapshot that still changes.
inline constexpr std::int32_t kWeeklyLeavers = 2;
inline constexpr std::int32_t kWeeklyClimbers = 2;
inline constexpr std::int32_t kWeeklyLevelUps = 2;
inline constexpr std::int32_t kWeeklyJoiners = 4;
inline constexpr std::int32_t kLastSnapshot = 100;

// How the service draws the rank change: the number in the image's file name.
enum class RankChange { unchanged = 0, up = 1, down = 2 };

struct Member {
    std::int32_t rank = 0;
    std::string name;        // UTF-8, as a person reads it (not escaped)
    std::int32_t level = 0;  // 1 to 18
    std::int64_t experience = 0;
    RankChange change = RankChange::unchanged;
    std::int32_t change_amount = 0;  // 0 when unchanged (the page then shows an empty amount)
    bool vip = false;                // a paying member: the name's card also has "drl_item_vip"
    bool level_cell = true;          // false: the row has no level cell ("nolevel-pK")

    bool operator==(const Member&) const = default;
};

// `forum_name` is always the raw GBK bytes of the name, as the server decodes them from "kw".
// `snapshot`: the week of a "weekly" forum (ignored by the others).
std::int32_t member_count(std::string_view forum_name, std::int32_t snapshot = 1);
bool states_member_count(std::string_view forum_name);
std::int32_t page_count(std::string_view forum_name, std::int32_t snapshot = 1);

// The member at `rank` (1 to member_count) of the ranking as it stands before any "moving-pK".
Member member_at(std::string_view forum_name, std::int32_t rank);

// The members listed on `page`; empty outside 1 to page_count. On a moving forum, pages after the
// move list the moved ranking: each Member's rank is the place it is shown at; on an overlapping
// one, pages from the move on list it with each member's own rank. The page
// instructions apply: past "endafter-pK" these are page 1's members, "empty-pK" lists none, and
// "nolevel-pK" and "linebreak-pK" change page K's first member.
// On a "weekly" forum the members are those of `snapshot`.
std::vector<Member> members_on_page(std::string_view forum_name, std::int32_t page, std::int32_t snapshot = 1);

// The page the forum answers when asked for `page`: 1 past an "endafter-pK", else `page`.
std::int32_t page_answered(std::string_view forum_name, std::int32_t page);

// The member count as a page writes it: decimal digits, with "," between groups of three digits
// for a "grouped" forum.
std::string written_member_count(std::string_view forum_name, std::int32_t snapshot = 1);

// Whether a forum's ranking changes from snapshot to snapshot (the "weekly" instruction).
bool changes_weekly(std::string_view forum_name);

}  // namespace sample_forum
