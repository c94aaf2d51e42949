// The summary of an export without files or processes: level counts, nearest-rank percentiles, the
// top 10 and its ties, the CSV and JSON Lines records, and the text report's bars and columns.
#include "analysis/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exports/display_width.h"
#include "tests/support/text_lines.h"

namespace {

using testing_support::lines_of;

using analysis::ExperienceFigures;
using analysis::ExportSummary;
using analysis::LevelCount;
using analysis::SummaryBuilder;
using analysis::SummaryRow;
using analysis::TopMember;

// The four cells are kept as text, as an export holds them, so every parsing rule of the summary
// is exercised.
struct Member {
    std::string rank;
    std::string name;
    std::string level;
    std::string experience;
};

// Every row gets the same forum cell. The default forum is what
// RanksCoveredAreTheLowestAndHighestNumber expects back as summary.forum.
ExportSummary summarise(const std::vector<Member>& members, std::string forum = "地理") {
    SummaryBuilder builder;
    for (const Member& m : members) builder.add(SummaryRow{forum, m.rank, m.name, m.level, m.experience});
    return builder.finish();
}

// "m12": a prefix and a number (built by appending: GCC 12 warns wrongly, -Wrestrict, about
// a one-letter literal + std::to_string()).
// ---------------------------------------------------------------------------------------------
// Levels

struct LevelCase {
    const char* title;
    std::vector<std::string> levels;
    // Expected counts put the highest level first, with the std::nullopt entry (levels that are
    // not numbers) last.
    std::vector<LevelCount> expected;
};

// A level is a number only if it is plain ASCII digits that fit in 32 bits, and leading zeros fold
// into one level ("07" and "7"). Empty, signed, spaced, fractional and full-width cells all pool
// in the not-a-number count: 7 of the 9 cells in that case. The member count includes every row,
// numbered or not.
TEST(ExportSummary, CountsTheMembersOfEachLevelHighestFirst) {
    const LevelCase cases[] = {
        {"one level", {"7", "7", "7"}, {{7, 3}}},
        {"levels with gaps, in any order", {"1", "18", "3", "18", "1", "1"}, {{18, 2}, {3, 1}, {1, 3}}},
        {"leading zeros are the same level", {"07", "7", "0"}, {{7, 2}, {0, 1}}},
        {"cells that are not numbers count together, last",
         {"", "5", "x", "-1", "+3", "1.5", " 5", "１８", "5"},
         {{5, 2}, {std::nullopt, 7}}},
        {"a level beyond 32 bits is not a number", {"4294967295", "4294967296"}, {{4294967295u, 1}, {std::nullopt, 1}}},
        {"only levels that are not numbers", {"", "?"}, {{std::nullopt, 2}}},
        {"nobody", {}, {}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<Member> members;
        // Each row gets rank i+1 and name "m" followed by i. Only the level varies between cases.
        for (std::size_t i = 0; i < c.levels.size(); ++i)
            members.push_back({std::to_string(i + 1), std::string("m").append(std::to_string(i)), c.levels[i], "10"});
        const ExportSummary summary = summarise(members);
        EXPECT_EQ(summary.levels, c.expected);
        EXPECT_EQ(summary.members, c.levels.size());
    }
}

// The first and last ranks are the smallest and largest ranks that parse, whatever the row order:
// 41, 60 and 21 give 21 and 60. The "x" and "" ranks are skipped, but those rows still count among
// the 5 members. With no rank that parses, first_rank is empty.
TEST(ExportSummary, RanksCoveredAreTheLowestAndHighestNumber) {
    const ExportSummary summary = summarise({{"41", "a", "3", "5"},
                                             {"x", "b", "3", "5"},
                                             {"60", "c", "3", "5"},
                                             {"21", "d", "3", "5"},
                                             {"", "e", "3", "5"}});
    EXPECT_EQ(summary.first_rank, 21u);
    EXPECT_EQ(summary.last_rank, 60u);
    EXPECT_EQ(summary.members, 5u);
    EXPECT_EQ(summary.forum, "地理");
    EXPECT_FALSE(summarise({{"-", "a", "3", "5"}}).first_rank.has_value());
}

// ---------------------------------------------------------------------------------------------
// Experience

struct PercentileCase {
    const char* title;
    std::vector<std::string> experiences;
    std::optional<ExperienceFigures> expected;
};

// Values are sorted ascending, and the p-th percentile is the ceil(p × n)-th value. The figures
// are {count, median, 90th, maximum}. Only cells that parse as unsigned numbers are counted ("-3"
// and "1e3" are not), and with none the figures are std::nullopt.
TEST(ExportSummary, ExperienceFiguresUseTheNearestRank) {
    const PercentileCase cases[] = {
        {"one value", {"42"}, ExperienceFigures{1, 42, 42, 42}},
        // ceil(0.5 x 4) = 2nd, ceil(0.9 x 4) = 4th.
        {"even count: the lower middle value", {"40", "10", "30", "20"}, ExperienceFigures{4, 20, 40, 40}},
        // ceil(0.5 x 5) = 3rd, ceil(0.9 x 5) = 5th.
        {"odd count: the middle value", {"50", "10", "40", "20", "30"}, ExperienceFigures{5, 30, 50, 50}},
        // ceil(0.5 x 10) = 5th, ceil(0.9 x 10) = 9th.
        {"ten values", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, ExperienceFigures{10, 5, 9, 10}},
        // ceil(0.5 x 11) = 6th, ceil(0.9 x 11) = 10th.
        {"eleven values, descending as a ranking lists them",
         {"110", "100", "90", "80", "70", "60", "50", "40", "30", "20", "10"},
         ExperienceFigures{11, 60, 100, 110}},
        {"repeated values", {"7", "7", "7", "1"}, ExperienceFigures{4, 7, 7, 7}},
        {"cells that are not numbers take no part",
         {"", "5", "abc", "-3", "15", "1e3"},
         ExperienceFigures{2, 5, 15, 15}},
        {"beyond 32 bits", {"5000000000", "1"}, ExperienceFigures{2, 1, 5000000000u, 5000000000u}},
        {"no number at all", {"", "n/a"}, std::nullopt},
    };
    for (const PercentileCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<Member> members;
        // Rank and name come from the index and the level is fixed, so only the experience varies
        // between cases.
        for (std::size_t i = 0; i < c.experiences.size(); ++i)
            members.push_back(
                {std::to_string(i + 1), std::string("m").append(std::to_string(i)), "3", c.experiences[i]});
        EXPECT_EQ(summarise(members).experience, c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// The top 10

std::vector<std::string> top_names(const ExportSummary& summary) {
    std::vector<std::string> names;
    for (const TopMember& member : summary.top) names.push_back(member.name);
    return names;
}

// The top ten are ranked by experience, highest first. Ties go to the lower rank number, compared
// numerically ("11" before "12"); then rows with a rank come before those without, and then file
// order decides. Reversed input gives the same ten, so a later row can push an earlier one out.
TEST(ExportSummary, TopTenHoldsTheMostExperienceTiesInRankThenFileOrder) {
    struct TopCase {
        const char* title;
        std::vector<Member> members;
        std::vector<std::string> expected;
    };
    std::vector<Member> ranking;  // 14 members in rank order, experience falling, ranks 5 to 7 equal
    for (int rank = 1; rank <= 14; ++rank) {
        // Experience is 1000 − 10 × rank, except ranks 5 to 7 at 500. That gives r1 990 to r4 960,
        // then r8 920 down to r14 860. So r5 to r7 fall out, r8 to r13 fill the ten places, and
        // r14 (860) comes eleventh.
        const int experience = rank >= 5 && rank <= 7 ? 500 : 1000 - rank * 10;
        ranking.push_back(
            {std::to_string(rank), std::string("r").append(std::to_string(rank)), "9", std::to_string(experience)});
    }
    std::vector<Member> reversed(ranking.rbegin(), ranking.rend());
    const std::vector<std::string> first_ten = {"r1", "r2", "r3", "r4", "r8", "r9", "r10", "r11", "r12", "r13"};
    // Eleven rows identical in rank and experience: only file order can decide, so n0 to n9 stay
    // and n10 is left out.
    std::vector<Member> eleven_alike;  // equal rank and experience: the first ten rows stay
    std::vector<std::string> first_ten_alike;
    for (int i = 0; i < 11; ++i) {
        eleven_alike.push_back({"5", std::string("n").append(std::to_string(i)), "9", "70"});
        if (i < 10) first_ten_alike.push_back(std::string("n").append(std::to_string(i)));
    }
    const TopCase cases[] = {
        {"rank order", ranking, first_ten},
        {"reversed: later rows push earlier ones out", reversed, first_ten},
        {"a tie at the last place goes to the better rank",
         {{"12", "late", "9", "100"},
          {"1", "a", "9", "900"},
          {"2", "b", "9", "800"},
          {"3", "c", "9", "700"},
          {"4", "d", "9", "600"},
          {"5", "e", "9", "500"},
          {"6", "f", "9", "400"},
          {"7", "g", "9", "300"},
          {"8", "h", "9", "200"},
          {"9", "i", "9", "150"},
          {"11", "early", "9", "100"}},
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "early"}},
        {"equal rank and experience: the export's order",
         {{"3", "first", "9", "70"}, {"3", "second", "9", "70"}, {"x", "no rank", "9", "70"}, {"2", "top", "9", "70"}},
         {"top", "first", "second", "no rank"}},
        {"eleven alike: the eleventh does not push the tenth out", eleven_alike, first_ten_alike},
        {"an experience that is not a number never enters",
         {{"1", "blank", "9", ""}, {"2", "ok", "9", "1"}, {"3", "word", "9", "lots"}},
         {"ok"}},
    };
    for (const TopCase& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(top_names(summarise(c.members)), c.expected);
    }
}

// A top member keeps its rank, name and level cells exactly as written, a formula-like name and
// the level "x" included. Only the experience is stored as a number, and it comes first in
// TopMember.
TEST(ExportSummary, TopMembersKeepTheirCellsAsWritten) {
    const ExportSummary summary = summarise({{"1", "张三丰", "18", "352011"}, {"2", "=SUM(A1)", "x", "20"}});
    ASSERT_EQ(summary.top.size(), 2u);
    EXPECT_EQ(summary.top[0], (TopMember{352011, "1", "张三丰", "18"}));
    EXPECT_EQ(summary.top[1], (TopMember{20, "2", "=SUM(A1)", "x"}));
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(ExportSummary, RecordsAreOnePerLevelWithTheUnnumberedLast) {
    // One record per level in the summary's order. The pooled not-a-number level comes last, as an
    // empty CSV cell and a JSON null; here "" and "x" count 2 together. An empty summary yields
    // only the CSV header and no JSON Lines at all.
    const ExportSummary summary = summarise({{"1", "a", "12", "9"},
                                             {"2", "b", "", "8"},
                                             {"3", "c", "3", "7"},
                                             {"4", "d", "12", "6"},
                                             {"5", "e", "x", "5"}});
    EXPECT_EQ(analysis::summary_csv(summary), "level,members\n12,2\n3,1\n,2\n");
    EXPECT_EQ(analysis::summary_jsonl(summary),
              "{\"level\":12,\"members\":2}\n{\"level\":3,\"members\":1}\n{\"level\":null,\"members\":2}\n");
    const ExportSummary nobody = summarise({});
    EXPECT_EQ(analysis::summary_csv(nobody), "level,members\n");
    EXPECT_EQ(analysis::summary_jsonl(nobody), "");
}

// A comma is inserted every three digits counted from the right, with no comma for numbers under
// 1,000.
TEST(ExportSummary, GroupsDigitsInThrees) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {3000, "3,000"}, {1234567, "1,234,567"}, {100000, "100,000"}};
    for (const auto& [number, text] : cases) EXPECT_EQ(exports::grouped(number), text) << number;
}

// ---------------------------------------------------------------------------------------------
// The text report

// A forum of 3,000 members over levels 18 down to 1, none at level 9, the top 10 with names of
// every width: Chinese (two columns a character), ASCII, emoji, CJK Extension B.
ExportSummary forum_of_3000() {
    // per_level is indexed by 18 − level and sums to 3,000, with index 8 (level 10) at zero.
    // Experience is 400,000 − 100 × rank, so rank 1 has the maximum of 399,900. Ranks 1 to 10 take
    // the listed names of mixed display width; the rest are "member" followed by the rank.
    std::vector<Member> members;
    const int per_level[] = {40, 90, 150, 260, 330, 410, 380, 300, 0, 250, 210, 170, 140, 110, 80, 50, 20, 10};
    const char* names[] = {"张三丰",  "reader_42", "小鱼😀", "Tom&Jerry",          "𠀀𠀀",
                           "王五abc", "李四",      "a",     "长长长长长长长名字", "x,y"};
    int rank = 1;
    for (int level = 18; level >= 1; --level) {
        for (int i = 0; i < per_level[18 - level]; ++i, ++rank) {
            const std::string name = rank <= 10 ? names[rank - 1] : std::string("member").append(std::to_string(rank));
            members.push_back({std::to_string(rank), name, std::to_string(level), std::to_string(400000 - rank * 100)});
        }
    }
    return summarise(members);
}

// The eighths of a column a bar of block characters draws.
std::size_t bar_eighths(std::string_view bar) {
    static const std::string_view kEighths[] = {"\u258F", "\u258E", "\u258D", "\u258C",
                                                "\u258B", "\u258A", "\u2589", "\u2588"};
    std::size_t eighths = 0;
    while (!bar.empty()) {
        bool known = false;
        for (std::size_t i = 0; i < 8; ++i) {
            if (bar.starts_with(kEighths[i])) {
                eighths += i + 1;
                bar.remove_prefix(kEighths[i].size());
                known = true;
            }
        }
        if (!known) ADD_FAILURE() << "not a bar: " << bar;
        if (!known) break;
    }
    return eighths;
}

// The first line gives the forum, the file, the grouped member count and the rank range joined by
// an en dash. Worked figures for 3,000 values: the median is the 1,500th smallest, rank 1,501,
// giving 249,900. The 90th percentile is the 2,700th smallest, rank 301, giving 369,900. A summary
// with no members and no forum prints only the file name and 0 members.
TEST(ExportSummaryText, OpensWithTheForumTheMembersAndTheRanks) {
    const std::string report = analysis::summary_text(forum_of_3000(), "t.csv", 80);
    EXPECT_TRUE(report.starts_with("地理 (t.csv): 3,000 members, ranks 1\u20133000\n")) << report;
    EXPECT_NE(report.find("experience (nearest rank)\n"
                          "  median           249,900\n"
                          "  90th percentile  369,900\n"
                          "  maximum          399,900\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(analysis::summary_text(summarise({}, ""), "empty.csv", 80), "empty.csv: 0 members\n");
    const std::string partly =
        analysis::summary_text(summarise({{"1", "a", "3", "1500"}, {"2", "b", "3", "?"}}), "p.csv", 80);
    EXPECT_NE(partly.find("  median           1,500\n  90th percentile  1,500\n  maximum          1,500\n"
                          "  not a number         1\n"),
              std::string::npos)
        << partly;
}

// At every width, no line is wider than the width, and every bar starts two columns after the
// header. The largest level's bar ends exactly at the last column in whole columns, so its eighths
// are a multiple of 8. Every other bar is within half an eighth of its proportional share and at
// least one eighth long.
TEST(ExportSummaryText, BarsAreProportionalAndFillTheWidth) {
    const ExportSummary summary = forum_of_3000();
    for (const std::size_t width : {50u, 80u, 132u, 300u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::vector<std::string> lines = lines_of(analysis::summary_text(summary, "t.csv", width));
        for (const std::string& line : lines) EXPECT_LE(exports::display_width(line), width) << line;

        const auto header = std::find_if(lines.begin(), lines.end(),
                                         [](const std::string& line) { return line.ends_with("level  members"); });
        ASSERT_NE(header, lines.end());
        std::vector<std::pair<std::string, std::size_t>> bars;  // level, eighths
        std::size_t most = 0;
        // Level rows run from the line after the header up to the first blank line.
        for (auto line = header + 1; line != lines.end() && !line->empty(); ++line) {
            // The bar is whatever follows the last two-space gap on the row.
            const std::string bar = line->substr(line->rfind("  ") + 2);
            const std::size_t eighths = bar_eighths(bar);
            std::size_t level_end = line->find_first_not_of(' ');
            bars.push_back({line->substr(level_end, line->find(' ', level_end) - level_end), eighths});
            most = std::max(most, eighths);
            // Every bar starts in the same column.
            EXPECT_EQ(exports::display_width(line->substr(0, line->size() - bar.size())),
                      exports::display_width(*header) + 2)
                << *line;
        }
        // Level 10 has no members and gets no row at all, so 17 of the 18 levels are drawn.
        ASSERT_EQ(bars.size(), 17u);  // level 10 has nobody and no bar
        EXPECT_EQ(bars.front().first, "18");
        EXPECT_EQ(bars.back().first, "1");
        // The largest level (410 members, level 13) fills the line to its last column.
        const auto largest = std::find_if(lines.begin(), lines.end(),
                                          [](const std::string& line) { return line.starts_with("   13      410  "); });
        ASSERT_NE(largest, lines.end());
        EXPECT_EQ(exports::display_width(*largest), width);
        EXPECT_EQ(most % 8, 0u);
        // The same counts as forum_of_3000 without the empty level 10, in row order from level 18
        // down.
        const int per_level[] = {40, 90, 150, 260, 330, 410, 380, 300, 250, 210, 170, 140, 110, 80, 50, 20, 10};
        for (std::size_t i = 0; i < bars.size(); ++i) {
            // The expected length is the level's share of the largest bar. If the largest bar is
            // 240 eighths, level 1 with 10 members expects 10 / 410 × 240 ≈ 5.85, so 6 eighths
            // passes.
            const double expected = static_cast<double>(per_level[i]) / 410.0 * static_cast<double>(most);
            EXPECT_NEAR(static_cast<double>(bars[i].second), expected, 0.5 + 1e-9) << "level " << bars[i].first;
            EXPECT_GE(bars[i].second, 1u);
        }
    }
}

// The report ends with the title, a header and the ten members. Rank is right-aligned under
// "rank", and the name starts in the column where "name" starts, counted by display width. Level
// and experience are right-aligned under their headings, and every row is exactly as wide as the
// header.
TEST(ExportSummaryText, TopTableColumnsLineUpByDisplayWidth) {
    const ExportSummary summary = forum_of_3000();
    for (const std::size_t width : {50u, 80u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::vector<std::string> lines = lines_of(analysis::summary_text(summary, "t.csv", width));
        const auto title = std::find(lines.begin(), lines.end(), "top 10 by experience");
        ASSERT_NE(title, lines.end());
        ASSERT_EQ(lines.end() - title, 12);  // the title, the header, ten members
        const std::string& header = title[1];
        const std::size_t name_column = exports::display_width(header.substr(0, header.find("name")));
        const std::size_t level_end = exports::display_width(header.substr(0, header.find("level") + 5));
        for (std::size_t i = 0; i < 10; ++i) {
            const std::string& line = title[2 + i];
            SCOPED_TRACE(line);
            const TopMember& member = summary.top[i];
            // The rank ends where "rank" ends, the name starts under "name", the level and the
            // experience end under theirs: the line's own display width.
            EXPECT_EQ(line.find(member.rank + "  "), 4 - member.rank.size());
            EXPECT_EQ(exports::display_width(line.substr(0, line.find(member.name))), name_column);
            const std::string level_and_more = "  " + member.level + "  ";
            const std::size_t level_at = line.rfind(level_and_more);
            ASSERT_NE(level_at, std::string::npos);
            EXPECT_EQ(exports::display_width(line.substr(0, level_at + level_and_more.size() - 2)), level_end);
            EXPECT_EQ(exports::display_width(line), exports::display_width(header));
            EXPECT_TRUE(line.ends_with(exports::grouped(member.experience)));
        }
    }
}

// At width 40, the over-wide name is cut and ends in an ellipsis, so each row is exactly 40
// columns. The newline and ESC in the second name become U+FFFD: the row stays one line, and the
// escape sequence never reaches the terminal. With two members, the title reads "top 2".
TEST(ExportSummaryText, CutsANameTooWideAndKeepsControlCharactersOffTheTerminal) {
    const ExportSummary summary =
        summarise({{"1", std::string(30, 'n') + "很长的名字", "18", "1000"}, {"2", "two\nlines\x1b[2J", "17", "900"}});
    const std::vector<std::string> lines = lines_of(analysis::summary_text(summary, "t.csv", 40));
    const auto title = std::find(lines.begin(), lines.end(), "top 2 by experience");
    ASSERT_NE(title, lines.end());
    ASSERT_EQ(lines.end() - title, 4);
    for (auto line = title + 1; line != lines.end(); ++line) EXPECT_EQ(exports::display_width(*line), 40u) << *line;
    EXPECT_NE(title[2].find("nnnn\u2026"), std::string::npos) << title[2];
    EXPECT_NE(title[3].find("two\uFFFDlines\uFFFD[2J"), std::string::npos) << title[3];
}

}  // namespace
