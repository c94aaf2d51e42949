// The level search (walk/level_search.h) over rankings of the test's own, each member a level: the
// counts against a count of every member, and the pages read, for rankings in level order (at most
// 18 x log2(pages) + 3 of them) and for one with a page out of order (then every page, exact still).
#include "walk/level_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kPerPage = 20;

// A ranking in level order: `counts[i]` members at level `levels[i]`, highest first.
std::vector<std::int32_t> ranking(const std::vector<std::pair<std::int32_t, std::int64_t>>& runs) {
    std::vector<std::int32_t> members;
    for (const auto& [level, count] : runs) members.insert(members.end(), static_cast<std::size_t>(count), level);
    return members;
}

// Runs the search over `members`, reading the pages it asks for.
walk::LevelTally search(const std::vector<std::int32_t>& members) {
    const auto pages = static_cast<std::int32_t>((members.size() + kPerPage - 1) / kPerPage);
    walk::LevelSearch search(pages, kPerPage);
    while (const std::optional<std::int32_t> page = search.next_page()) {
        const std::size_t begin = static_cast<std::size_t>(*page - 1) * kPerPage;
        const std::size_t end = std::min(members.size(), begin + kPerPage);
        search.take(*page, std::vector<std::int32_t>(members.begin() + static_cast<std::ptrdiff_t>(begin),
                                                     members.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    return search.tally();
}

TEST(LevelSearch, CountsEveryLevelExactlyFromAFewPages) {
    // A forum shaped as the service's are: few at the top levels, most below.
    std::vector<std::pair<std::int32_t, std::int64_t>> realistic;
    for (std::int32_t level = walk::kTopLevel; level >= 1; --level)
        realistic.push_back({level, 37LL * (19 - level) * (19 - level)});
    std::vector<std::int32_t> reversed_page = ranking({{9, 30}, {8, 30}, {7, 40}});
    std::reverse(reversed_page.begin() + 20, reversed_page.begin() + 40);  // page 2 lowest first
    const struct {
        const char* title;
        std::vector<std::int32_t> members;
        walk::LevelMethod method;
    } cases[] = {
        {"the levels of a large forum", ranking(realistic), walk::LevelMethod::search},
        {"one level", ranking({{5, 1000}}), walk::LevelMethod::search},
        {"all 18 levels, 7 members each",
         [] {
             std::vector<std::pair<std::int32_t, std::int64_t>> runs;
             for (std::int32_t level = 18; level >= 1; --level) runs.push_back({level, 7});
             return ranking(runs);
         }(),
         walk::LevelMethod::search},
        {"a level of one member deep inside", ranking({{12, 400}, {11, 1}, {10, 599}}), walk::LevelMethod::search},
        {"boundaries on page edges", ranking({{9, 200}, {8, 400}, {3, 20}}), walk::LevelMethod::search},
        {"a last page of one member", ranking({{4, 340}, {1, 1}}), walk::LevelMethod::search},
        {"one page", ranking({{2, 7}, {1, 3}}), walk::LevelMethod::search},
        // On a page read, a cell that is no level counts apart; an unread page counts at the level
        // around it, whatever its cells.
        {"a cell that is no level on a page read", ranking({{0, 1}, {6, 199}, {2, 50}}), walk::LevelMethod::search},
        {"a page out of order", reversed_page, walk::LevelMethod::read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::array<std::int64_t, walk::kTopLevel + 1> expected{};
        for (const std::int32_t level : c.members) ++expected[level];
        const walk::LevelTally tally = search(c.members);
        EXPECT_EQ(tally.members, expected);
        EXPECT_EQ(tally.total, static_cast<std::int64_t>(c.members.size()));
        EXPECT_EQ(tally.method, c.method);
        const std::int32_t pages = tally.pages;
        if (c.method == walk::LevelMethod::read) {
            EXPECT_EQ(tally.pages_read, pages) << "every page, once out of order";
            EXPECT_EQ(tally.out_of_order, 2);
        } else {
            const auto bound = static_cast<std::int32_t>(18 * std::ceil(std::log2(std::max(pages, 2))) + 3);
            EXPECT_LE(tally.pages_read, bound) << "of " << pages << " pages";
        }
    }
}

TEST(LevelSearch, AListThatEndsBeforeTheCountIsCountedToItsEnd) {
    const std::vector<std::int32_t> members = ranking({{8, 100}, {7, 100}});
    walk::LevelSearch search(20, kPerPage);  // the count says 400 members
    search.take(1, std::vector<std::int32_t>(20, 8));
    EXPECT_EQ(search.next_page(), 20);
    EXPECT_EQ(search.last_read_before(20), 1);
    search.end_at(10);  // pages past 10 answer page 1 again
    while (const std::optional<std::int32_t> page = search.next_page()) {
        ASSERT_LE(*page, 10);
        search.take(*page, std::vector<std::int32_t>(members.begin() + (*page - 1) * kPerPage,
                                                     members.begin() + *page * kPerPage));
    }
    const walk::LevelTally tally = search.tally();
    EXPECT_EQ(tally.members[8], 100);
    EXPECT_EQ(tally.members[7], 100);
    EXPECT_EQ(tally.pages, 10);
}

}  // namespace
