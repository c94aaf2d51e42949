// The checks of a parsed page: which ranks it lists against the page asked, whether its columns
// line up with its ranks, and what an export does after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ranking/page_checks.h"
#include "ranking/ranking_parser.h"
#include "tests/support/test_names.h"

namespace {

using ranking::ColumnCheck;
using ranking::PageStep;
using ranking::RankingColumn;

// Each row gets the given rank and the same other four cells, so the cases differ only in their
// ranks.
std::vector<ranking::RankingRow> rows_ranked(const std::vector<std::string>& ranks) {
    std::vector<ranking::RankingRow> rows;
    for (const std::string& rank : ranks) rows.push_back({rank, "name", "3", "10", "-"});
    return rows;
}

// Builds the decimal rank texts from first to last inclusive, and an empty list when first exceeds
// last.
std::vector<std::string> ranks_from(int first, int last) {
    std::vector<std::string> ranks;
    for (int rank = first; rank <= last; ++rank) ranks.push_back(std::to_string(rank));
    return ranks;
}

// Blanks the first three ranks, like a page whose top places show no digits. The size bound keeps
// a shorter list in range.
std::vector<std::string> with_top_three_blank(std::vector<std::string> ranks) {
    for (std::size_t k = 0; k < 3 && k < ranks.size(); ++k) ranks[k].clear();
    return ranks;
}

// By these cases page p holds ranks (p - 1) * 20 + 1 to p * 20, so page 3 holds 41 to 60.
// page_asked turns false once a rank in digits falls outside that window, as 41 does for page 2.
// Blank ranks are skipped for highest and lowest, giving 4 when the top three are blank. A page
// with no rank in digits reports 0 and 0 and counts as the page asked. A rank past 64 bits reads
// as INT64_MAX.
TEST(ListedRanks, TellsThePageAskedFromAnotherPage) {
    const struct {
        const char* title;
        std::int32_t page;
        std::vector<std::string> ranks;
        bool page_asked;
        std::int64_t highest;
        std::int64_t lowest;
    } cases[] = {
        {"page 1 for page 1", 1, ranks_from(1, 20), true, 20, 1},
        {"page 3 for page 3", 3, ranks_from(41, 60), true, 60, 41},
        {"a short last page", 3, ranks_from(41, 45), true, 45, 41},
        {"page 1 answered for page 501", 501, ranks_from(1, 20), false, 20, 1},
        {"page 1 with its top three blank answered for page 501", 501, with_top_three_blank(ranks_from(1, 20)), false,
         20, 4},
        {"page 1 with its top three blank for page 1", 1, with_top_three_blank(ranks_from(1, 20)), true, 20, 4},
        {"one rank beyond the page", 2, ranks_from(21, 41), false, 41, 21},
        {"one rank before the page", 2, ranks_from(20, 40), false, 40, 20},
        {"no rank in digits says nothing against the page", 7, {"", "", ""}, true, 0, 0},
        {"no rows", 4, {}, true, 0, 0},
        {"leading zeros are the same number", 1, {"007"}, true, 7, 7},
        {"a rank beyond 64 bits lies outside every page", 1, {"1", "99999999999999999999"}, false, INT64_MAX, 1},
        {"the ranks in any order", 2, {"39", "20", "31"}, false, 39, 20},
    };
    // Every case runs inside this one test, so the title streamed after each check names the case
    // that failed.
    for (const auto& c : cases) {
        const ranking::ListedRanks listed = ranking::listed_ranks(c.page, rows_ranked(c.ranks));
        EXPECT_EQ(listed.page_asked, c.page_asked) << c.title;
        EXPECT_EQ(listed.highest, c.highest) << c.title;
        EXPECT_EQ(listed.lowest, c.lowest) << c.title;
    }
}

// ranks_before(p) is (p - 1) * 20 taken in 64 bits. For INT32_MAX that is about 4.3e10, past any
// int32, and pages 0 and below give 0 rather than a negative count.
TEST(ListedRanks, TheRanksBeforeAPageAreThoseOfThePagesBeforeIt) {
    EXPECT_EQ(ranking::ranks_before(1), 0);
    EXPECT_EQ(ranking::ranks_before(2), 20);
    EXPECT_EQ(ranking::ranks_before(501), 10000);
    EXPECT_EQ(ranking::ranks_before(INT32_MAX), std::int64_t{INT32_MAX - 1} * 20);
    EXPECT_EQ(ranking::ranks_before(0), 0);
    EXPECT_EQ(ranking::ranks_before(-5), 0);
}

// Holds one page's column counts with what check_columns, shifted_column_reason and
// column_warnings should make of them. An empty reason means no column shifted.
struct ColumnCase {
    const char* title;
    ranking::ColumnMatches matches;  // rank, name, level, experience, rank change
    std::optional<ranking::RankingColumn> shifted;
    bool rank_changes_unaligned;
    // Lists the columns expected to have no match at all, in column order.
    std::vector<ranking::RankingColumn> without_match;
    std::string reason;
    std::vector<std::string> warnings;
};

// With r ranks, a name, level or experience column whose count is neither 0 nor r shifts, and only
// the first in column order is named (18 levels and 17 experience for 20 ranks names level). A
// column with 0 matches only earns an empty-column warning. A rank change count other than 0 or r
// marks the changes unaligned and leaves the check usable. A count above r reads 'more ... than
// the r ranks', and a page without ranks is not checked.
std::vector<ColumnCase> column_cases() {
    return {
        {"every column lines up", {20, 20, 20, 20, 20}, std::nullopt, false, {}, "", {}},
        {"a page without ranks", {0, 5, 0, 3, 1}, std::nullopt, false, {}, "", {}},
        {"one level cell missing",
         {20, 20, 19, 20, 20},
         ranking::RankingColumn::level,
         false,
         {},
         "19 level matches for 20 ranks: the level column would shift against the members",
         {}},
        {"a name with a line break",
         {20, 19, 20, 20, 20},
         ranking::RankingColumn::member_name,
         false,
         {},
         "19 names for 20 ranks: the name column would shift against the members",
         {}},
        {"an extra name",
         {20, 21, 20, 20, 20},
         ranking::RankingColumn::member_name,
         false,
         {},
         "more names than the 20 ranks: the name column would shift against the members",
         {}},
        {"the first shifted column is named",
         {20, 20, 18, 17, 20},
         ranking::RankingColumn::level,
         false,
         {},
         "18 level matches for 20 ranks: the level column would shift against the members",
         {}},
        {"experience one short",
         {20, 20, 20, 19, 20},
         ranking::RankingColumn::experience,
         false,
         {},
         "19 experience matches for 20 ranks: the experience column would shift against the members",
         {}},
        {"rank changes one short",
         {20, 20, 20, 20, 19},
         std::nullopt,
         true,
         {},
         "",
         {"19 rank change matches for 20 ranks: the rank changes do not line up with the members and are left empty"}},
        {"rank changes one too many",
         {20, 20, 20, 20, 21},
         std::nullopt,
         true,
         {},
         "",
         {"more rank change matches than the 20 ranks: the rank changes do not line up with the members and are "
          "left empty"}},
        {"no rank changes at all",
         {20, 20, 20, 20, 0},
         std::nullopt,
         false,
         {ranking::RankingColumn::rank_change},
         "",
         {"no rank change on the page: the rank change column is empty"}},
        {"no levels at all",
         {20, 20, 0, 20, 20},
         std::nullopt,
         false,
         {ranking::RankingColumn::level},
         "",
         {"no level on the page: the level column is empty"}},
        {"ranks alone",
         {3, 0, 0, 0, 0},
         std::nullopt,
         false,
         {ranking::RankingColumn::member_name, ranking::RankingColumn::level, ranking::RankingColumn::experience,
          ranking::RankingColumn::rank_change},
         "",
         {"no name on the page: the name column is empty", "no level on the page: the level column is empty",
          "no experience on the page: the experience column is empty",
          "no rank change on the page: the rank change column is empty"}},
        {"a shifted column and one without matches",
         {20, 0, 19, 20, 20},
         ranking::RankingColumn::level,
         false,
         {ranking::RankingColumn::member_name},
         "19 level matches for 20 ranks: the level column would shift against the members",
         {"no name on the page: the name column is empty"}},
    };
}

// The parameterised suite runs each ColumnCase as its own test, named from its title.
class ColumnTable : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnTable, ChecksTheColumnsAgainstTheRanks) {
    const ColumnCase& c = GetParam();
    const ranking::ColumnCheck check = ranking::check_columns(c.matches);
    EXPECT_EQ(check.shifted, c.shifted);
    // usable() is exactly the absence of a shifted column. Unaligned rank changes and empty
    // columns leave the page usable.
    EXPECT_EQ(check.usable(), !c.shifted.has_value());
    EXPECT_EQ(check.rank_changes_unaligned, c.rank_changes_unaligned);
    EXPECT_EQ(check.without_match, c.without_match);
    EXPECT_EQ(ranking::shifted_column_reason(check, c.matches), c.reason);
    // Warnings come in column order (name, level, experience, rank change), as the 'ranks alone'
    // case shows.
    EXPECT_EQ(ranking::column_warnings(check, c.matches), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Pages, ColumnTable, ::testing::ValuesIn(column_cases()),
                         testing_support::title_as_test_name<ColumnCase>);

// drop_unaligned_rank_changes alters rows only when the check marks the rank changes unaligned. It
// then clears that cell in every row, even one whose change looked valid, and keeps the other four
// cells.
TEST(ColumnChecks, UnalignedRankChangesAreEmptiedAndTheRestOfTheRowKept) {
    std::vector<ranking::RankingRow> rows = {{"1", "a", "3", "10", "-2"},
                                             {"2", "b", "4", "9",
                                              "\xA1\xFC"
                                              "1"}};
    // The copy shows that a check with aligned columns leaves the rows untouched.
    const std::vector<ranking::RankingRow> unchanged = rows;
    ranking::drop_unaligned_rank_changes(ranking::check_columns({2, 2, 2, 2, 2}), rows);
    EXPECT_EQ(rows, unchanged);
    ranking::drop_unaligned_rank_changes(ranking::check_columns({2, 2, 2, 2, 1}), rows);
    const std::vector<ranking::RankingRow> emptied = {{"1", "a", "3", "10", ""}, {"2", "b", "4", "9", ""}};
    EXPECT_EQ(rows, emptied);
}

// Here the counts come from the parser itself rather than a hand-written ColumnMatches. The second
// row's empty level cell gives 2 level matches for 3 ranks, so the check names level.
TEST(ColumnChecks, TheParsersCountsOfAPageWithAMissingCellNameTheColumn) {
    // A page as the service marks it up, with the level cell of the second member left out.
    const auto row = [](int rank, bool with_level) {
        const std::string n = std::to_string(rank);
        return "<tr class=\"drl_list_item\"><td class=\"drl_item_index\"><p class=\"drl_item_index_nor\">" + n +
               "</p></td><td><a href=\"/home\" username=\"u" + n + "\">u" + n + "</a></td>" +
               (with_level ? "<td><div class=\"bg_lv3\">x</div></td>" : "<td></td>") +
               "<td class=\"drl_item_exp\"><span>" + n +
               "0</span></td><td class=\"drl_item_status\"><img src=\"http://"
               "img.test/tb/static-member/img/furank_num_1.png\" title=\"\"><span>2</span></td></tr>\n";
    };
    // Only the middle member lacks its level. Since columns pair by position, its row would
    // otherwise take the third member's level.
    const std::string page = row(1, true) + row(2, false) + row(3, true);
    const ranking::RankingPage parsed = ranking::RankingParser("img.test").parse(page);
    const ranking::ColumnCheck check = ranking::check_columns(parsed.column_matches);
    EXPECT_EQ(check.shifted, ranking::RankingColumn::level);
    EXPECT_EQ(ranking::shifted_column_reason(check, parsed.column_matches),
              "2 level matches for 3 ranks: the level column would shift against the members");
}

// first_time returns a warning only if its kind has not already come from the same ColumnWarnings
// object. The kind decides, not the text: 18 rank changes after a warning about 19 give nothing.
TEST(ColumnWarnings, GivesEachKindOfWarningOnceARun) {
    ranking::ColumnWarnings warnings;
    const ranking::ColumnMatches unaligned{20, 20, 20, 20, 19};
    const ranking::ColumnMatches no_levels{20, 20, 0, 20, 20};
    const ranking::ColumnMatches both{20, 20, 0, 20, 18};
    // The lambda reuses one warnings object, so each call's result depends on the calls before it.
    const auto first_time = [&](const ranking::ColumnMatches& matches) {
        return warnings.first_time(ranking::check_columns(matches), matches);
    };
    EXPECT_EQ(first_time(unaligned),
              std::vector<std::string>{
                  "19 rank change matches for 20 ranks: the rank changes do not line up with the members and are left "
                  "empty"});
    EXPECT_EQ(first_time(unaligned), std::vector<std::string>{});
    EXPECT_EQ(first_time(no_levels), std::vector<std::string>{"no level on the page: the level column is empty"});
    EXPECT_EQ(first_time(both), std::vector<std::string>{});
    // A page with aligned columns has no warning to give, whatever came before.
    EXPECT_EQ(first_time({20, 20, 20, 20, 20}), std::vector<std::string>{});
}

// Holds one set of facts with the step expected and whether the ranking moved. moved defaults to
// false, so cases that leave it out expect no move.
struct StepCase {
    const char* title;
    ranking::PageFacts facts;
    ranking::PageStep step;
    bool moved = false;  // ranking_moved(facts)
};

// A count of c members ends at page ceil(c / 20), so 45 members end at page 3. On the page asked,
// a full page continues even past that page unless it is the last page wanted. A short page
// continues before it, or whenever there is no count, and finishes at or after it. An empty page
// before it is a failed page, and one at or after it, or with no count, finishes. A last page
// wanted of 9 does not stop a full page 3 of 40 from continuing.
std::vector<StepCase> step_cases() {
    // Serves as the member count for cases whose page shows none.
    const std::optional<std::int64_t> none;
    // When another page answered, the highest rank listed is set against the highest written.
    // Above it, the ranking moved and the page is handled as asked (39 over 20 on page 2
    // continues). At or below it, the list has ended (40 and 40 on page 3).
    return {
        // page, rows, member count, page asked, last page wanted
        {"a full page before the count's last", {2, 20, 60, true, std::nullopt}, ranking::PageStep::write_and_continue},
        {"a short page before the count's last",
         {2, 13, 60, true, std::nullopt},
         ranking::PageStep::write_and_continue},
        {"the count's short last page", {3, 5, 45, true, std::nullopt}, ranking::PageStep::write_and_finish},
        {"the count's last page full: one page more",
         {2, 20, 40, true, std::nullopt},
         ranking::PageStep::write_and_continue},
        {"a full page past the count: one more again",
         {3, 20, 40, true, std::nullopt},
         ranking::PageStep::write_and_continue},
        {"a short page past the count ends it", {3, 7, 40, true, std::nullopt}, ranking::PageStep::write_and_finish},
        {"an empty page past the count's last ends it",
         {3, 0, 40, true, std::nullopt},
         ranking::PageStep::write_and_finish},
        {"an empty page before the count's last is a failed page",
         {2, 0, 60, true, std::nullopt},
         ranking::PageStep::failed_page},
        {"an empty first page of a count of 1,040", {1, 0, 1040, true, std::nullopt}, ranking::PageStep::failed_page},
        {"an empty page at the count's last page ends it",
         {3, 0, 45, true, std::nullopt},
         ranking::PageStep::write_and_finish},
        {"a count of 0 and an empty page", {1, 0, 0, true, std::nullopt}, ranking::PageStep::write_and_finish},
        {"a count of 0 and a full page", {1, 20, 0, true, std::nullopt}, ranking::PageStep::write_and_continue},
        {"another page answered ends the list", {501, 20, 20000, false, std::nullopt}, ranking::PageStep::end_of_list},
        {"another page answered ends the list without a count",
         {501, 17, none, false, std::nullopt},
         ranking::PageStep::end_of_list},
        {"no count: a short page goes on", {4, 7, none, true, std::nullopt}, ranking::PageStep::write_and_continue},
        {"no count: an empty page ends it", {5, 0, none, true, std::nullopt}, ranking::PageStep::write_and_finish},
        {"the last page wanted ends it", {5, 20, 400, true, 5}, ranking::PageStep::write_and_finish},
        {"before the last page wanted", {4, 20, 400, true, 5}, ranking::PageStep::write_and_continue},
        {"an empty page before the last page wanted and the count's last",
         {4, 0, 400, true, 5},
         ranking::PageStep::failed_page},
        {"the last page wanted past a full last page of the count",
         {3, 20, 40, true, 9},
         ranking::PageStep::write_and_continue},
        {"a count too large for the pages",
         {7, 20, INT64_MAX, true, std::nullopt},
         ranking::PageStep::write_and_continue},
        // page, rows, member count, page asked, last page wanted, highest rank listed, highest written
        {"ranks 20 to 39 for page 2 after page 1: the ranking moved, and the walk goes on",
         {2, 20, 60, false, std::nullopt, 39, 20},
         ranking::PageStep::write_and_continue,
         true},
        {"ranks 22 to 41 for page 2 after page 1: moved the other way",
         {2, 20, 60, false, std::nullopt, 41, 20},
         ranking::PageStep::write_and_continue,
         true},
        {"page 1 again for page 2: nothing beyond the ranks written ends the list",
         {2, 20, 60, false, std::nullopt, 20, 20},
         ranking::PageStep::end_of_list},
        {"page 2's ranks again for page 3 end the list",
         {3, 20, 90, false, std::nullopt, 40, 40},
         ranking::PageStep::end_of_list},
        {"page 1 again after a page that moved ends the list",
         {3, 20, 90, false, std::nullopt, 20, 39},
         ranking::PageStep::end_of_list},
        {"the moved ranking's short last page ends it",
         {3, 5, 45, false, std::nullopt, 44, 39},
         ranking::PageStep::write_and_finish,
         true},
        {"the moved ranking past a full last page of the count: the last member",
         {4, 1, 60, false, std::nullopt, 60, 59},
         ranking::PageStep::write_and_finish,
         true},
        {"the moved ranking at the last page wanted",
         {2, 20, 400, false, 2, 39, 20},
         ranking::PageStep::write_and_finish,
         true},
        {"the moved ranking without a count goes on",
         {2, 13, none, false, std::nullopt, 32, 20},
         ranking::PageStep::write_and_continue,
         true},
        {"a page of its own ranks did not move",
         {2, 20, 60, true, std::nullopt, 40, 20},
         ranking::PageStep::write_and_continue},
    };
}

// Each StepCase runs as its own test, named from its title.
class StepTable : public ::testing::TestWithParam<StepCase> {};

// Both functions read the same facts, so each case also pins whether its step comes with a
// detected move.
TEST_P(StepTable, DecidesWhatTheExportDoesNext) {
    EXPECT_EQ(ranking::next_page_step(GetParam().facts), GetParam().step);
    EXPECT_EQ(ranking::ranking_moved(GetParam().facts), GetParam().moved);
}

INSTANTIATE_TEST_SUITE_P(Pages, StepTable, ::testing::ValuesIn(step_cases()),
                         testing_support::title_as_test_name<StepCase>);

}  // namespace
