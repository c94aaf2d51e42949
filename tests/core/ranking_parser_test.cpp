// The ranking page parser over small GBK pages: how matches pair into rows, and what each
// pattern does and does not accept.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "ranking/ranking_parser.h"
#include "ranking/ranking_patterns.h"
#include "tests/support/parser_oracle.h"
#include "tests/support/reference_search.h"
#include "tests/support/test_names.h"
#include "text/gbk.h"

namespace {

// Names the host the parser is built for. Rank change images match only on this host, though the
// dots in it match any byte.
constexpr const char* kImageHost = "img.test";

// Pages are written here in UTF-8 and converted, because the parser reads GBK bytes.
std::string gbk(std::string_view utf8) { return text::utf8_to_gbk(utf8); }

// Page fragments shaped like the service's markup.
std::string rank(std::string_view n) { return "<p class=\"drl_item_index_x\">" + std::string(n) + "</p>\n"; }
std::string name(std::string_view n) {
    return "<a class=\"drl_item_card\" username=\"u\" href=\"/home\" target=\"_blank\">" + std::string(n) + "</a>\n";
}
std::string level(std::string_view n) { return "<div class=\"lv_icon bg_lv" + std::string(n) + "\"></div>\n"; }
std::string exp(std::string_view n) {
    return "<div class=\"drl_item_exp\"><span>" + std::string(n) + "</span></div>\n";
}
// The host parameter lets a case put the image on another host, which the rank change pattern must
// reject.
std::string change(std::string_view image, std::string_view amount, std::string_view host = kImageHost) {
    return "<img src=\"http://" + std::string(host) + "/tb/static-member/img/furank_num_" + std::string(image) +
           ".png\"><span>" + std::string(amount) + "</span>\n";
}
std::string count(std::string_view n) { return "<span>本吧会员数：" + std::string(n) + "</span>\n"; }
// Builds one member's five fragments in column order, giving a whole row that the parser pairs by
// position.
std::string member(std::string_view r, std::string_view n, std::string_view l, std::string_view e,
                   std::string_view image, std::string_view amount) {
    return rank(r) + name(n) + level(l) + exp(e) + change(image, amount);
}

// Expected rows are five UTF-8 cells each. count_utf8 tells an absent count (nullopt) from one
// present but empty.
struct ParserCase {
    const char* title;
    std::string page_utf8;
    std::vector<std::vector<std::string>> rows_utf8;  // five cells each
    std::optional<std::string> count_utf8;
};

// The parser makes one row per rank match, and each other column's matches fill the rows by
// position. Extra matches are dropped, a short column leaves its last rows empty, and a match the
// pattern skips (a three-digit level) moves later ones up. Image number 0 gives '-' and the
// amount, 1 and 2 give the up and down arrows, and anything else an empty cell. Only the first
// count is taken, and a zero byte ends the page.
std::vector<ParserCase> parser_cases() {
    return {
        {"empty page", "", {}, std::nullopt},
        {"no pattern matches", "<html><body><p>hello</p></body></html>", {}, std::nullopt},
        {"whole rows and a count",
         count("615") + member("1", "张三", "18", "123456", "1", "3") + member("2", "Tom", "7", "99", "0", "0"),
         {{"1", "张三", "18", "123456", "↑3"}, {"2", "Tom", "7", "99", "-0"}},
         "615"},
        {"rows come from ranks alone", name("a") + level("3") + exp("5") + change("1", "2") + count("9"), {}, "9"},
        {"extra names are dropped",
         rank("1") + rank("2") + rank("3") + name("a") + name("b") + name("c") + name("d") + name("e"),
         {{"1", "a", "", "", ""}, {"2", "b", "", "", ""}, {"3", "c", "", "", ""}},
         std::nullopt},
        {"a short level column leaves the last row empty",
         rank("1") + rank("2") + rank("3") + level("4") + level("5"),
         {{"1", "", "4", "", ""}, {"2", "", "5", "", ""}, {"3", "", "", "", ""}},
         std::nullopt},
        {"image numbers 0, other and 2",
         rank("1") + rank("2") + rank("3") + change("0", "4") + change("3", "9") + change("2", "7"),
         {{"1", "", "", "", "-4"}, {"2", "", "", "", ""}, {"3", "", "", "", "↓7"}},
         std::nullopt},
        {"image number 1 with no amount", rank("1") + change("1", ""), {{"1", "", "", "", "↑"}}, std::nullopt},
        {"image number 00 is none of the three", rank("1") + change("00", "5"), {{"1", "", "", "", ""}}, std::nullopt},
        {"empty image number", rank("1") + change("", "5"), {{"1", "", "", "", ""}}, std::nullopt},
        {"dots of the image host match any byte",
         rank("1") + change("2", "6", "imgXtest"),
         {{"1", "", "", "", "↓6"}},
         std::nullopt},
        {"another image host does not match",
         rank("1") + change("2", "6", "other.host"),
         {{"1", "", "", "", ""}},
         std::nullopt},
        {"a three-digit level is skipped and later levels move up",
         rank("1") + rank("2") + rank("3") + level("5") + level("123") + level("7"),
         {{"1", "", "5", "", ""}, {"2", "", "7", "", ""}, {"3", "", "", "", ""}},
         std::nullopt},
        {"a name ahead of the first member shifts names down",
         name("站长") + member("1", "a", "1", "1", "1", "1") + member("2", "b", "2", "2", "1", "1"),
         {{"1", "站长", "1", "1", "↑1"}, {"2", "a", "2", "2", "↑1"}},
         std::nullopt},
        {"empty captures give empty cells", rank("") + exp(""), {{"", "", "", "", ""}}, std::nullopt},
        {"present but empty count", count(""), {}, ""},
        {"only the first count counts", count("40") + count("45"), {}, "40"},
        {"the count pattern takes the digits right before </span>", "<span>本吧会员数 12 人，共 345</span>", {}, "345"},
        {"the dot does not cross a line break",
         "<p class=\"drl_item_index_x\n\">1</p>" + rank("2"),
         {{"2", "", "", "", ""}},
         std::nullopt},
        {"a zero byte ends the page",
         rank("1") + std::string(1, '\0') + rank("2") + count("5"),
         {{"1", "", "", "", ""}},
         std::nullopt},
        {"a count with group separators is one number", count("1,040"), {}, "1040"},
        {"a count with two group separators", count("12,345,678"), {}, "12345678"},
        {"a count of one whole group after the first", count("999,999"), {}, "999999"},
        {"a count with a leading zero stays as stated", count("040"), {}, "040"},
        {"a last group of two digits is no grouping", count("1,04"), {}, "04"},
        {"a first group of four digits is no grouping", count("1234,567"), {}, "567"},
        {"a middle group of two digits is no grouping", count("12,34,567"), {}, "567"},
        {"a separator with no group before it", count(",040"), {}, "040"},
        {"a trailing separator leaves no digits", count("1,040,"), {}, ""},
        {"another separator is not a group separator", count("1.040"), {}, "040"},
        {"a count without separators is unchanged", count("1040"), {}, "1040"},
        {"escaped names are kept as captured",
         rank("1") + name("Tom&amp;Jerry&#128512;"),
         {{"1", "Tom&amp;Jerry&#128512;", "", "", ""}},
         std::nullopt},
    };
}

// Each ParserCase runs as its own test, named from its title.
class ParserTable : public ::testing::TestWithParam<ParserCase> {};

TEST_P(ParserTable, PairsTheMatchesIntoRowsAndTakesTheFirstCount) {
    const ParserCase& c = GetParam();
    const ranking::RankingParser parser(kImageHost);
    // The page and every expected cell go through gbk(), so the comparison is byte for byte in
    // GBK.
    const ranking::RankingPage page = ranking::parse_ranking_page(parser, gbk(c.page_utf8));

    std::vector<ranking::RankingRow> expected;
    for (const auto& cells : c.rows_utf8) {
        expected.push_back({gbk(cells[0]), gbk(cells[1]), gbk(cells[2]), gbk(cells[3]), gbk(cells[4])});
    }
    EXPECT_EQ(page.rows, expected);
    // Commas in a count join its digits only when the first group has one to three digits and each
    // later group exactly three. Otherwise the count is the digits right before </span>, so '1,04'
    // gives 04 and '1,040,' gives nothing.
    if (c.count_utf8) {
        ASSERT_TRUE(page.member_count.has_value());
        EXPECT_EQ(*page.member_count, gbk(*c.count_utf8));
    } else {
        EXPECT_FALSE(page.member_count.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, ParserTable, ::testing::ValuesIn(parser_cases()),
                         testing_support::title_as_test_name<ParserCase>);

// Only the exact texts 0, 1 and 2 select a result. '01', '00' and texts with a space give an empty
// cell, like an unknown number.
TEST(RankChangeText, ComparesImageNumbersByteForByte) {
    const struct {
        const char* image;
        const char* amount;
        const char* expected;
    } cases[] = {
        {"0", "12", "-12"},
        {"1", "3",
         "\xA1\xFC"
         "3"},
        {"2", "7",
         "\xA1\xFD"
         "7"},
        {"1", "", "\xA1\xFC"},
        {"3", "5", ""},
        {"00", "5", ""},
        {"01", "5", ""},
        {"", "5", ""},
        {" 1", "5", ""},
        {"1 ", "5", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ranking::rank_change_text(c.image, c.amount), c.expected)
            << "image " << c.image << " amount " << c.amount;
    }
}

// The page the pairing of parser_oracle.h makes of the matches plain PCRE2 finds, with nothing of
// the tool's regex wrapper in between.
ranking::RankingPage reference_page(std::string_view page) {
    using testing_support::ReferenceSearch;
    // These are static so each reference pattern is compiled once, since the cut test calls
    // reference_page once per byte of its page.
    static const ReferenceSearch ranks(ranking::RANK_PATTERN);
    static const ReferenceSearch names(ranking::MEMBER_NAME_PATTERN);
    static const ReferenceSearch levels(ranking::LEVEL_PATTERN);
    static const ReferenceSearch experience(ranking::EXPERIENCE_PATTERN);
    // Built from kImageHost, the same host the parser under test uses.
    static const ReferenceSearch changes(ranking::rank_change_pattern(kImageHost));
    static const ReferenceSearch counts(ranking::MEMBER_COUNT_PATTERN);
    // Cuts the text at the first zero byte, as the parser treats the page. Without one, find
    // returns npos and the whole text is kept.
    const std::string_view text = page.substr(0, page.find('\0'));
    const auto matches = [&](const ReferenceSearch& search) {
        // matches gives nullopt when the search gives up. The empty fallback lets the comparison
        // go on after the failed expectation.
        auto found = search.matches(text);
        // These pages are small and plain: PCRE2 never gives up on them.
        EXPECT_TRUE(found.has_value());
        return found.value_or(std::vector<testing_support::ReferenceMatch>{});
    };
    const auto first_groups = [&](const ReferenceSearch& search) {
        std::vector<std::string> groups;
        for (const auto& match : matches(search)) groups.push_back(match.groups.at(0));
        return groups;
    };
    testing_support::PatternMatches found;
    found.ranks = first_groups(ranks);
    found.names = first_groups(names);
    found.levels = first_groups(levels);
    found.experience = first_groups(experience);
    // A rank change match carries two groups, the image number and the amount, which the pairing
    // turns into one cell.
    for (const auto& match : matches(changes)) found.rank_changes.emplace_back(match.groups.at(0), match.groups.at(1));
    found.counts = first_groups(counts);
    // expected_ranking_page pairs these matches into rows and a count with the pairing from
    // parser_oracle.h. The parser's own pairing is checked against that.
    return testing_support::expected_ranking_page(found);
}

// column_matches counts the rank matches and each other column's matches, stopping one past the
// rank count. So three extra names with 2 ranks still give 3, and with no rank every count is 0.
TEST(RankingParser, CountsEachColumnsMatchesUpToOneBeyondTheRanks) {
    const auto members = [](int n) {
        std::string page;
        for (int i = 1; i <= n; ++i) page += member(std::to_string(i), std::to_string(i) + "m", "3", "9", "1", "2");
        return page;
    };
    const struct {
        const char* title;
        std::string page_utf8;
        ranking::ColumnMatches expected;  // rank, name, level, experience, rank change
    } cases[] = {
        {"no ranks: nothing is counted", name("a") + level("3") + exp("5") + change("1", "2"), {0, 0, 0, 0, 0}},
        {"whole rows", members(3), {3, 3, 3, 3, 3}},
        {"one level missing",
         rank("1") + rank("2") + name("a") + name("b") + level("3") + exp("1") + exp("2"),
         {2, 2, 1, 2, 0}},
        {"an extra name counts as one beyond the ranks", name("x") + members(2), {2, 3, 2, 2, 2}},
        {"many extra names still count as one beyond", name("x") + name("y") + name("z") + members(2), {2, 3, 2, 2, 2}},
        {"a name with a line break is not matched", rank("1") + rank("2") + name("a\nb") + name("c"), {2, 1, 0, 0, 0}},
        {"a rank change on another image host is not matched",
         rank("1") + change("1", "2", "other.host"),
         {1, 0, 0, 0, 0}},
    };
    const ranking::RankingParser parser(kImageHost);
    for (const auto& c : cases) {
        EXPECT_EQ(parser.parse(gbk(c.page_utf8)).column_matches, c.expected) << c.title;
    }
}

TEST(RankingParser, EveryCutOfAPageGivesThePageThatPlainPcre2Finds) {
    // Cutting a real page at every byte never crashes, and every cut gives exactly the rows and
    // count that the reference search pairs up: each cell, not only how many rows.
    const ranking::RankingParser parser(kImageHost);
    // Twenty members follow a count, with level, experience, image number and amount varied by i.
    // This lets the cuts land inside every kind of fragment.
    std::string page = gbk(count("615"));
    for (int i = 1; i <= 20; ++i) {
        page += gbk(member(std::to_string(i), "成员" + std::to_string(i), std::to_string(1 + i % 18),
                           std::to_string(1000 - i), std::to_string(i % 3), std::to_string(i % 7)));
    }
    // Cuts run from the empty page to the whole one. ASSERT_EQ stops at the first mismatching cut
    // instead of reporting every later one.
    for (std::size_t cut = 0; cut <= page.size(); ++cut) {
        const std::string_view prefix(page.data(), cut);
        ASSERT_EQ(parser.parse(prefix), reference_page(prefix)) << "cut at " << cut;
    }
    const ranking::RankingPage whole = parser.parse(page);
    // The count line brings no row, so the whole page gives exactly the 20 members.
    EXPECT_EQ(whole.rows.size(), 20u);
    EXPECT_EQ(whole.member_count, std::optional<text::Text>("615"));
    // For i = 20 the level is 1 + 20 % 18 = 3 and the experience 1000 - 20 = 980. Image number 20
    // % 3 = 2 gives the down arrow, and the amount is 20 % 7 = 6.
    EXPECT_EQ(whole.rows.back(), (ranking::RankingRow{"20", gbk("成员20"), "3", "980", gbk("↓6")}));
}

}  // namespace
