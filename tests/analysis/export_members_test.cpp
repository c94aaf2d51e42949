// The rule diff and summary share (analysis/export_members.h): an export is of one forum and holds
// each member once. The same rows go through ExportMembers, DiffSide and SummaryBuilder, which must
// give the same verdict: the same error, or the same members and repeats.
#include "analysis/export_members.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/diff.h"
#include "analysis/summary.h"

namespace {

using analysis::RepeatedNames;

// One export row cut down to what the three readers are fed. Level defaults to "3", so cases that
// give only forum and name end with every member counted at level 3 in the summary.
struct Row {
    std::string forum;
    std::string name;
    std::string level = "3";
};

// One expectation shared by ExportMembers, DiffSide and SummaryBuilder. When error is set, only
// title and rows are read, because the loop checks the errors and moves on before looking at
// members, repeats or levels.
struct MembersCase {
    const char* title;
    std::vector<Row> rows;  // on lines 2, 3, ...
    // The whole message each reader must throw, beginning with the file name and the row's line.
    // nullopt means every row is accepted.
    std::optional<std::string> error;
    std::vector<std::string> members = {};  // in the order they first came
    // The repeats: how many rows, the first's name and line.
    std::size_t repeated_rows = 0;
    const char* first_repeat = "";
    std::size_t first_repeat_line = 0;
    std::vector<analysis::LevelCount> levels = {};  // as the summary counts them
};

// What the expected messages show where an escape, bell or right-to-left override character stood
// in a forum or a name.
const std::string kReplaced = "\xEF\xBF\xBD";

// Each case goes through the three readers one after another, each starting fresh. For a bad row,
// every reader must throw the same ExportReadError message. For good rows, all three must report
// the same kept members and the same RepeatedNames.
TEST(ExportMembers, DiffAndSummaryTakeOneForumAndEachNameOnce) {
    const MembersCase cases[] = {
        {"one forum, each name once",
         {{"f", "a"}, {"f", "b"}, {"f", "c"}},
         std::nullopt,
         {"a", "b", "c"},
         0,
         "",
         0,
         {{3, 3}}},
        {"a name again keeps its first row and is counted",
         {{"f", "a", "9"}, {"f", "b"}, {"f", "a"}, {"f", "a"}, {"f", "b"}},
         std::nullopt,
         {"a", "b"},
         3,
         "a",
         4,
         {{9, 1}, {3, 1}}},
        {"names that differ only in case or width are two",
         {{"f", "A"}, {"f", "a"}, {"f", "Ａ"}},
         std::nullopt,
         {"A", "a", "Ａ"},
         0,
         "",
         0,
         {{3, 3}}},
        {"an empty forum is the forum of every row",
         {{"", "a"}, {"", "b"}},
         std::nullopt,
         {"a", "b"},
         0,
         "",
         0,
         {{3, 2}}},
        {"a row of a second forum",
         {{"f", "a"}, {"f", "b"}, {"g", "c"}},
         "x.csv:4: a row of the forum \"g\" in an export of \"f\""},
        {"a second forum after a repeat",
         {{"f", "a"}, {"f", "a"}, {"贴吧", "c"}},
         "x.csv:4: a row of the forum \"贴吧\" in an export of \"f\""},
        {"a forum with an escape sequence that would retitle the terminal",
         {{"f", "a"}, {"g\x1b]0;pwned\x07", "b"}},
         "x.csv:3: a row of the forum \"g" + kReplaced + "]0;pwned" + kReplaced + "\" in an export of \"f\""},
        {"a forum that differs only by a right-to-left override",
         {{"\u202Ef", "a"}, {"f", "b"}},
         "x.csv:3: a row of the forum \"f\" in an export of \"" + kReplaced + "f\""},
    };
    for (const MembersCase& c : cases) {
        SCOPED_TRACE(c.title);
        // All three take the same "x.csv", which is the prefix of every expected error.
        analysis::ExportMembers members("x.csv");
        analysis::DiffSide side("x.csv");
        analysis::SummaryBuilder builder("x.csv");
        std::vector<std::string> errors;
        std::vector<std::string> taken;
        // Feeds every row with its line number i + 2. Once a row throws, the rest of that reader's
        // rows are skipped, so each reader adds at most one message. Only ExportReadError is
        // caught, so any other exception fails the test.
        const auto each = [&](const auto& add) {
            try {
                for (std::size_t i = 0; i < c.rows.size(); ++i) add(c.rows[i], i + 2);
            } catch (const exports::ExportReadError& error) {
                errors.emplace_back(error.what());
            }
        };
        // Names that add does not flag as kRepeat are the kept ones, collected in the order they
        // first came.
        each([&](const Row& row, std::size_t line) {
            if (members.add(row.forum, row.name, line) != analysis::ExportMembers::kRepeat) taken.push_back(row.name);
        });
        each([&](const Row& row, std::size_t line) {
            // Only forum, name, level and line vary. The other fields are fixed values that every
            // case shares.
            side.add(exports::ExportRowView{row.forum, "1", "1", row.name, row.level, "10", "-", line, 0, 0});
        });
        each([&](const Row& row, std::size_t line) {
            builder.add(analysis::SummaryRow{row.forum, "1", row.name, row.level, "10", line});
        });
        RepeatedNames repeats;
        repeats.rows = c.repeated_rows;
        repeats.first = c.first_repeat;
        repeats.first_line = c.first_repeat_line;
        if (c.error) {
            // Three equal copies: one from each reader, each stopping at the same row.
            EXPECT_EQ(errors, std::vector<std::string>(3, *c.error));
            continue;
        }
        EXPECT_EQ(errors, std::vector<std::string>{});
        EXPECT_EQ(taken, c.members);
        EXPECT_EQ(members.repeats(), repeats);
        // ASSERT rather than EXPECT, since the next line indexes members() by c.members' size.
        ASSERT_EQ(side.members().size(), c.members.size());
        // members() gives entries that name() turns back into names, and they must come in
        // first-seen order.
        for (std::size_t i = 0; i < c.members.size(); ++i) EXPECT_EQ(side.name(side.members()[i]), c.members[i]);
        EXPECT_EQ(side.repeated_names(), repeats);
        const analysis::ExportSummary summary = builder.finish();
        EXPECT_EQ(summary.members, c.members.size());
        EXPECT_EQ(summary.repeats, repeats);
        EXPECT_EQ(summary.levels, c.levels);
        // The summary's forum is the first row's, which is empty in the case where every row's
        // forum is empty.
        EXPECT_EQ(summary.forum, c.rows.front().forum);
    }
}

// With zero repeated rows the warning is the empty string. A single row takes "row repeats" and
// more take "rows repeat". Control and override characters in the first name show as kReplaced.
TEST(ExportMembers, OneWarningNamesTheFileTheCountAndTheFirstRepeat) {
    const struct {
        std::size_t rows;
        std::string first;
        std::size_t first_line;
        std::string warning;
    } cases[] = {
        {0, "", 0, ""},
        {1, "A", 4,
         "x.csv: 1 row repeats a name of an earlier row (first: \"A\" on line 4); the first row of each name is kept"},
        {3, "张三", 9,
         "x.csv: 3 rows repeat a name of an earlier row (first: \"张三\" on line 9); the first row of each name is "
         "kept"},
        {2, "a\x1b[2J\u202Eb", 3,
         "x.csv: 2 rows repeat a name of an earlier row (first: \"a" + kReplaced + "[2J" + kReplaced +
             "b\" on line 3); the first row of each name is kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        RepeatedNames repeats;
        repeats.rows = c.rows;
        repeats.first = c.first;
        repeats.first_line = c.first_line;
        EXPECT_EQ(analysis::repeated_names_warning("x.csv", repeats), c.warning);
    }
}

}  // namespace
