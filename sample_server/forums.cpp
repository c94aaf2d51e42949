// The forums: their members (names, levels, experience, rank changes) drawn from the name's
// seed, their counts and pages, and the weekly snapshots of a "weekly" forum.
#include "sample_server/forums.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <utility>

#include "ranking/ranking_page.h"
#include "sample_server/fault_instructions.h"
#include "sample_server/forum_seed.h"

namespace sample_forum {

namespace {

// Experience needed for each level, as the service's levels go (level 1 from the first point).
constexpr std::array<std::int64_t, 18> kLevelThresholds = {
    1, 5, 15, 30, 50, 100, 200, 500, 1000, 2000, 3000, 6000, 10000, 18000, 30000, 60000, 100000, 300000};

std::int32_t level_for(std::int64_t experience) {
    std::int32_t level = 1;
    for (std::size_t i = 0; i < kLevelThresholds.size(); ++i) {
        if (experience >= kLevelThresholds[i]) level = static_cast<std::int32_t>(i + 1);
    }
    return level;
}

constexpr std::array<std::string_view, 24> kHanzi = {"小", "明", "风", "云", "月", "星", "雨", "雪",
                                                     "花", "龙", "虎", "猫", "鱼", "书", "天", "海",
                                                     "山", "林", "秋", "青", "白", "梦", "心", "歌"};
constexpr std::array<std::string_view, 8> kHanziPrefixes = {"爱吃",   "路过的", "会飞的", "安静的",
                                                            "快乐的", "吧友",   "资深",   "夜行"};
constexpr std::array<std::string_view, 12> kWords = {"reader", "tieba", "night", "river", "pixel", "coder",
                                                     "panda",  "maple", "echo",  "nova",  "Tom",   "Jerry"};
// Characters GBK cannot write: emoji, and an ideograph from Unicode's extension B.
constexpr std::array<std::string_view, 6> kOutsideGbk = {"😀", "😺", "🐟", "🌙", "🎮", "𠀀"};

std::string hanzi(Random& random, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += random.pick(kHanzi);
    return out;
}

std::string digits(Random& random, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('0' + random.below(10));
    return out;
}

// A number of its own for each rank of a forum: rank * kScramble + offset modulo kIdentities is one
// to one for ranks below kIdentities (kScramble is odd and does not end in 5, so it shares no
// factor with kIdentities), so no two ranks of a forum get the same number.
constexpr std::int64_t kIdentities = 10'000'000;
constexpr std::int64_t kScramble = 3'141'593;

std::string identity(std::uint64_t seed, std::int32_t rank) {
    const std::int64_t offset = static_cast<std::int64_t>(seed % static_cast<std::uint64_t>(kIdentities));
    return std::to_string((std::int64_t{rank} * kScramble + offset) % kIdentities);
}

// Ranks ending in 1, 2, ..., 0 cycle through ten kinds of name, so every full page shows each.
// Every name ends in the rank's own number after a part that never ends in an ASCII digit, so the
// trailing digits give the number back and no two ranks share a name.
// Each draw is its own statement: the order in which the parts are drawn must not depend on the
// compiler. Names are built by appending, never by "literal" + string.
std::string member_name(Random& random, std::int32_t rank, std::string_view number) {
    std::string name;
    switch ((rank - 1) % 10) {
    case 0:
        name = random.pick(kHanziPrefixes);
        name += hanzi(random, 2);
        break;
    case 1:
        name = random.pick(kWords);
        name += '_';
        break;
    case 2:
        name = random.pick(kWords);
        name += '&';
        name += random.pick(kWords);
        break;
    case 3: name = "吧友"; break;
    case 4:
        name = hanzi(random, 2);
        name += random.pick(kOutsideGbk);
        break;
    case 5:
        name = random.pick(kWords);
        name += digits(random, 2);
        name += hanzi(random, 1);
        break;
    case 6:
        name = '<';
        name += hanzi(random, 2);
        name += '>';
        break;
    case 7: name = hanzi(random, 3); break;
    case 8:
        name = random.pick(kOutsideGbk);
        name += random.pick(kWords);
        name += "'s \"";
        name += hanzi(random, 1);
        name += '"';
        break;
    default:
        name = hanzi(random, 1);
        name += '&';
        name += hanzi(random, 1);
        break;
    }
    name += number;
    return name;
}

// What "formulas" puts in front of member names, in turn: what a spreadsheet would run, and a
// name that already begins with an apostrophe before one of those.
constexpr std::array<std::string_view, 7> kFormulaStarts = {"=", "+", "-", "@", "\t", "\r", "'="};

// The count of snapshot 1, which every forum has.
std::int32_t first_member_count(std::string_view forum_name) {
    const std::optional<std::int32_t> asked = read_instructions(forum_name).members;
    if (asked) return *asked;
    return kMinimumMembers + static_cast<std::int32_t>(forum_seed(forum_name) % kMemberSpread);
}

// The snapshot a weekly forum shows: 1 for every other forum.
std::int32_t weeks_of(std::string_view forum_name, std::int32_t snapshot) {
    if (snapshot <= 1 || !read_instructions(forum_name).weekly) return 1;
    return std::min(snapshot, kLastSnapshot);
}

// The experience of the member at `rank` of snapshot 1: strictly falling with the rank, the top
// member's points shared out, plus one per member below.
std::int64_t first_experience(std::uint64_t seed, std::int32_t count, std::int32_t rank) {
    const std::int64_t top = 50000 + static_cast<std::int64_t>(seed % 400000);
    return top / rank + (std::int64_t{count} - rank) + 1;
}

// Who holds each place of a weekly forum's ranking: `id` is the member's rank in snapshot 1, or,
// for a member who joined later, a number past snapshot 1's count (so every member has a name of
// its own, made as member_at makes it).
struct Standing {
    std::int32_t id = 0;
    std::int64_t experience = 0;
};

// The places of `snapshot` (from 1, at most kLastSnapshot), first place first; the places of the
// snapshot before go into `before` when asked.
std::vector<Standing> weekly_standings(std::string_view forum_name, std::int32_t snapshot,
                                       std::vector<Standing>* before) {
    const std::uint64_t seed = forum_seed(forum_name);
    const std::int32_t count = first_member_count(forum_name);
    std::vector<Standing> places;
    places.reserve(static_cast<std::size_t>(count) + static_cast<std::size_t>(kWeeklyJoiners) * snapshot);
    for (std::int32_t rank = 1; rank <= count; ++rank) places.push_back({rank, first_experience(seed, count, rank)});
    std::int32_t next_id = count + 1;
    for (std::int32_t week = 2; week <= snapshot; ++week) {
        if (before != nullptr && week == snapshot) *before = places;
        Random random(seed ^ (static_cast<std::uint64_t>(week) * 0xA24BAED4963EE407ULL));
        for (std::int32_t i = 0; i < kWeeklyLeavers && !places.empty(); ++i) {
            places.erase(places.begin() + static_cast<std::ptrdiff_t>(random.below(places.size())));
        }
        // Climbers: more experience than a member 3 to 12 places above them has.
        for (std::int32_t i = 0; i < kWeeklyClimbers && places.size() > 1; ++i) {
            const std::size_t at = 1 + random.below(places.size() - 1);
            const std::size_t past = at - std::min<std::size_t>(at, 3 + random.below(10));
            places[at].experience = std::max(places[at].experience, places[past].experience + 1);
        }
        // Level-ups: the member just below a level's threshold reaches it, and passes at most the
        // few members between.
        for (std::int32_t i = 0; i < kWeeklyLevelUps && !places.empty(); ++i) {
            std::vector<std::int64_t> thresholds;
            for (const std::int64_t threshold : kLevelThresholds) {
                if (threshold > places.back().experience) thresholds.push_back(threshold);
            }
            if (thresholds.empty()) break;
            const std::int64_t threshold = thresholds[random.below(thresholds.size())];
            const auto below = std::find_if(places.begin(), places.end(),
                                            [&](const Standing& standing) { return standing.experience < threshold; });
            below->experience = threshold + static_cast<std::int64_t>(random.below(50));
        }
        for (std::int32_t i = 0; i < kWeeklyJoiners; ++i) {
            const std::int64_t experience = places.empty() ? 1 : places[random.below(places.size())].experience + 1;
            places.push_back({next_id++, experience});
        }
        std::stable_sort(places.begin(), places.end(),
                         [](const Standing& a, const Standing& b) { return a.experience > b.experience; });
    }
    return places;
}

// Who holds each place of a later snapshot of a weekly forum, and where each stood a week ago.
struct WeeklyPlaces {
    std::vector<Standing> places;
    std::vector<std::int32_t> place_before;  // by id; 0 for a member who was not there
};

WeeklyPlaces weekly_places(std::string_view forum_name, std::int32_t snapshot) {
    WeeklyPlaces weekly;
    std::vector<Standing> before;
    weekly.places = weekly_standings(forum_name, snapshot, &before);
    std::int32_t ids = 0;
    for (const Standing& standing : weekly.places) ids = std::max(ids, standing.id);
    weekly.place_before.assign(static_cast<std::size_t>(ids) + 1, 0);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const auto id = static_cast<std::size_t>(before[i].id);
        if (id < weekly.place_before.size()) weekly.place_before[id] = static_cast<std::int32_t>(i + 1);
    }
    return weekly;
}

// The member at `place` of that snapshot: its experience and level there, and its move since the
// snapshot before.
Member weekly_member_at(std::string_view forum_name, const WeeklyPlaces& weekly, std::int32_t place) {
    const Standing& standing = weekly.places[static_cast<std::size_t>(place - 1)];
    Member member = member_at(forum_name, standing.id);
    member.experience = standing.experience;
    member.level = level_for(standing.experience);
    const std::int32_t was = weekly.place_before[static_cast<std::size_t>(standing.id)];
    member.change = was == 0 || was == place ? RankChange::unchanged : was > place ? RankChange::up : RankChange::down;
    member.change_amount = member.change == RankChange::unchanged ? 0 : std::abs(was - place);
    return member;
}

}  // namespace

std::int32_t member_count(std::string_view forum_name, std::int32_t snapshot) {
    std::int32_t count = first_member_count(forum_name);
    const std::int32_t weeks = weeks_of(forum_name, snapshot);
    for (std::int32_t week = 2; week <= weeks; ++week) {
        count -= std::min(count, kWeeklyLeavers);
        count += kWeeklyJoiners;
    }
    return count;
}

bool changes_weekly(std::string_view forum_name) { return read_instructions(forum_name).weekly; }

bool states_member_count(std::string_view forum_name) { return !forum_name.starts_with(kNoCountPrefix); }

std::int32_t page_count(std::string_view forum_name, std::int32_t snapshot) {
    return static_cast<std::int32_t>(std::ceil(ranking::page_quotient(member_count(forum_name, snapshot))));
}

Member member_at(std::string_view forum_name, std::int32_t rank) {
    const std::uint64_t seed = forum_seed(forum_name);
    Random random(seed ^ (static_cast<std::uint64_t>(rank) * 0xD1B54A32D192ED03ULL));
    Member member;
    member.rank = rank;
    member.name = member_name(random, rank, identity(seed, rank));
    if (read_instructions(forum_name).formula_names) {
        member.name.insert(0, kFormulaStarts[static_cast<std::size_t>(rank - 1) % kFormulaStarts.size()]);
    }
    member.experience = first_experience(seed, member_count(forum_name), rank);
    member.level = level_for(member.experience);
    member.change = static_cast<RankChange>(random.below(3));
    member.change_amount = member.change == RankChange::unchanged ? 0 : static_cast<std::int32_t>(1 + random.below(30));
    member.vip = random.below(8) == 0;
    return member;
}

std::int32_t page_answered(std::string_view forum_name, std::int32_t page) {
    const std::optional<std::int32_t> ends_after = read_instructions(forum_name).ends_after;
    return ends_after && page > *ends_after ? 1 : page;
}

std::string written_member_count(std::string_view forum_name, std::int32_t snapshot) {
    const std::string digits = std::to_string(member_count(forum_name, snapshot));
    if (!read_instructions(forum_name).grouped_count) return digits;
    std::string written;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) written += ',';
        written += digits[k];
    }
    return written;
}

std::vector<Member> members_on_page(std::string_view forum_name, std::int32_t page, std::int32_t snapshot) {
    std::vector<Member> members;
    page = page_answered(forum_name, page);
    const NameInstructions instructions = read_instructions(forum_name);
    const auto on_page = [page](const std::vector<std::int32_t>& pages) {
        return std::find(pages.begin(), pages.end(), page) != pages.end();
    };
    snapshot = weeks_of(forum_name, snapshot);
    if (page < 1 || page > page_count(forum_name, snapshot) || on_page(instructions.empty_pages)) return members;
    const std::int32_t first = (page - 1) * ranking::PAGE_SIZE + 1;
    const std::int32_t last = std::min(first + ranking::PAGE_SIZE - 1, member_count(forum_name, snapshot));
    // A later snapshot of a weekly forum: who holds each place now, and where each stood a week ago.
    const WeeklyPlaces weekly = snapshot > 1 ? weekly_places(forum_name, snapshot) : WeeklyPlaces{};
    const auto member_at_place = [&](std::int32_t place) {
        return snapshot == 1 ? member_at(forum_name, place) : weekly_member_at(forum_name, weekly, place);
    };
    // Each move that happened before this page pushes every place down by one; a moving forum
    // shows the places' own ranks, an overlapping one the members'.
    std::int32_t shift = 0;
    for (const std::int32_t moved_after : instructions.moves_after) {
        if (moved_after < page) ++shift;
    }
    std::int32_t overlap = 0;
    for (const std::int32_t overlaps_from : instructions.overlaps_from) {
        if (overlaps_from <= page) ++overlap;
    }
    shift = std::min(shift + overlap, first - 1);
    overlap = std::min(overlap, shift);
    members.reserve(static_cast<std::size_t>(last - first + 1));
    for (std::int32_t rank = first; rank <= last; ++rank) {
        Member member = member_at_place(rank - shift);
        member.rank = rank - overlap;
        members.push_back(std::move(member));
    }
    if (on_page(instructions.reversed_pages)) std::reverse(members.begin(), members.end());
    if (on_page(instructions.missing_level_pages)) members.front().level_cell = false;
    if (on_page(instructions.line_break_pages)) {
        // Before the number every name ends in. One character rather than the string "\n": GCC 12
        // takes the string's insert here for an overlapping copy and warns (-Wrestrict).
        std::string& name = members.front().name;
        name.insert(name.find_last_not_of("0123456789") + 1, 1, '\n');
    }
    return members;
}

}  // namespace sample_forum
