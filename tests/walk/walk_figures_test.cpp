// What a walk keeps of the pages it has seen (walk/walk_figures.h, and take_member_count of
// walk/page_walk.h): the last page a member count gives, capped by --to; the count read only when it
// is a whole number, the first such count fixing the last page; and the ranks that never appeared.
#include "walk/walk_figures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ranking/ranking_page.h"
#include "walk/page_walk.h"

namespace {

TEST(WalkFigures, TheLastPageRoundsTheCountUpAndToCapsIt) {
    const struct {
        std::optional<std::int64_t> count;
        std::optional<std::int32_t> to;
        std::optional<std::int32_t> last;
    } cases[] = {
        {0, {}, 0},
        {1, {}, 1},
        {19, {}, 1},
        {20, {}, 1},
        {21, {}, 2},
        {4000, {}, 200},
        {4001, {}, 201},
        {4001, 7, 7},
        {40, 7, 2},
        {{}, {}, {}},
        {{}, 5, 5},
        {200000, {}, 10000},
        {std::int64_t{1} << 40, {}, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count ? std::to_string(*c.count) : "no count");
        EXPECT_EQ(walk::last_page(c.count, c.to), c.last);
    }
    EXPECT_EQ(walk::member_count_value("4000"), 4000);
    EXPECT_EQ(walk::member_count_value(""), std::nullopt);
    EXPECT_EQ(walk::member_count_value("4,000"), std::nullopt);
    EXPECT_EQ(walk::member_count_value("-5"), std::nullopt);
}

TEST(RankTally, CountsTheRanksThatNeverAppeared) {
    walk::RankTally ranks;
    for (const char* rank : {"1", "2", "4", "4", "x", "", "0", "-3", "30", "2000000000"}) ranks.add(rank, 40);
    EXPECT_EQ(ranks.missing(1, 5), 2);  // 3 and 5
    EXPECT_EQ(ranks.missing(1, 40), 36);
    EXPECT_EQ(ranks.missing(21, 20), 0);
    EXPECT_EQ(ranks.missing(-5, 2), 0);
    EXPECT_EQ(ranks.missing(3, 3), 1);
    // A count as large as a page may state: everything past the ranks seen is missing.
    EXPECT_EQ(ranks.missing(1, INT64_MAX), INT64_MAX - 4);
    EXPECT_EQ(ranks.missing(31, INT64_MAX), INT64_MAX - 30);
    EXPECT_EQ(ranks.highest(), 30);  // the rank far beyond the pages asked for is not kept
}

TEST(TakeMemberCount, TheFirstValidCountFixesTheLastPage) {
    walk::WalkFigures figures;
    ranking::RankingPage page;
    EXPECT_EQ(walk::take_member_count(figures, page, 9, 9), 9);  // no count stated
    page.member_count = "4,000";
    EXPECT_EQ(walk::take_member_count(figures, page, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(figures.member_count, std::nullopt);  // not a count: a later page may still give one
    page.member_count = "41";
    EXPECT_EQ(walk::take_member_count(figures, page, std::nullopt, std::nullopt), 3);
    EXPECT_EQ(figures.member_count, 41);
    page.member_count = "4000";
    EXPECT_EQ(walk::take_member_count(figures, page, 3, std::nullopt), 3);  // the first count stays
    walk::WalkFigures capped;
    EXPECT_EQ(walk::take_member_count(capped, page, 2, 2), 2);
}

}  // namespace
