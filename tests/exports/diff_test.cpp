// Comparing two exports without a process (exports/diff.h): one export held compactly and found
// again by name, the order and statuses of the records, a file read again raw, and who lands in
// which list of the comparison.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "exports/diff.h"
#include "tests/support/temp_dir.h"

namespace {

using exports::DiffSide;

const std::string kHeader = "forum,page,rank,name,level,experience,rank_change\n";

exports::ExportRowView row(std::string_view name, std::string_view rank, std::size_t line = 2,
                           std::string_view forum = "f") {
    return exports::ExportRowView{forum, "1", rank, name, "3", "100", "-", line, 0, 0};
}

// Enough names to grow the index many times over, with names that share prefixes and lengths
// (and so collide in the low bits of any hash more often than random ones).
TEST(DiffSide, FindsEveryNameAfterTheIndexGrows) {
    DiffSide side("big.csv");
    std::vector<std::string> names;
    for (int i = 0; i < 50000; ++i) names.push_back((i % 3 == 0 ? "张" : "m") + std::to_string(i));
    for (std::size_t i = 0; i < names.size(); ++i) side.add(row(names[i], std::to_string(i + 1)));
    ASSERT_EQ(side.members().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::uint32_t found = side.find(names[i]);
        ASSERT_EQ(found, i) << names[i];
        EXPECT_EQ(side.name(side.members()[found]), names[i]);
        EXPECT_EQ(side.members()[found].rank, i + 1);
    }
    for (const char* absent : {"", "m", "m50000", "张1", "m1 "})
        EXPECT_EQ(side.find(absent), DiffSide::kNone) << absent;
    EXPECT_EQ(side.first_rank(), 1u);
    EXPECT_EQ(side.last_rank(), 50000u);
}

TEST(DiffSide, ARepeatedNameKeepsItsFirstRowAndIsCounted) {
    DiffSide side("f.csv");
    side.add(row("A", "1", 2));
    side.add(row("B", "2", 3));
    side.add(row("A", "9", 4));
    side.add(row("B", "8", 5));
    ASSERT_EQ(side.members().size(), 2u);
    EXPECT_EQ(side.members()[side.find("A")].rank, 1u);
    EXPECT_EQ(side.members()[side.find("B")].rank, 2u);
    EXPECT_EQ(side.repeats(), 2u);
    EXPECT_EQ(side.first_repeat(), "A");
    EXPECT_EQ(side.first_repeat_line(), 4u);
}

TEST(DiffSide, CellsThatAreNotDigitsHoldNoNumber) {
    const struct {
        const char* cell;
        std::uint32_t rank;
    } cases[] = {
        {"7", 7},
        {"007", 7},
        {"4294967294", 4294967294u},
        {"4294967295", DiffSide::kNone},
        {"", DiffSide::kNone},
        {"-1", DiffSide::kNone},
        {"+1", DiffSide::kNone},
        {"1,000", DiffSide::kNone},
        {" 1", DiffSide::kNone},
        {"1.0", DiffSide::kNone},
        {"99999999999", DiffSide::kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        DiffSide side("f.csv");
        side.add(row("A", c.cell));
        EXPECT_EQ(side.members()[0].rank, c.rank);
    }
}

TEST(DiffSide, ARowOfAnotherForumIsAnErrorNamingItsLine) {
    DiffSide side("two.csv");
    side.add(row("A", "1", 2, "f"));
    try {
        side.add(row("B", "2", 7, "g"));
        ADD_FAILURE() << "accepted";
    } catch (const exports::ExportReadError& error) {
        EXPECT_STREQ(error.what(), "two.csv:7: a row of the forum \"g\" in an export of \"f\"");
    }
}

// A file found to be raw only after a cell lost an apostrophe is read again: the side forgets the
// first reading, so the member is held once, by its raw name.
TEST(DiffSide, AFileReadAgainRawIsHeldOnce) {
    const std::string path = testing_support::process_temp_dir().file("raw-late.csv");
    std::ofstream(path, std::ios::binary) << kHeader + "f,1,1,'=x,1,2,-\nf,1,2,=y,1,2,-\n";
    DiffSide side(path);
    exports::read_diff_side(side);
    ASSERT_EQ(side.members().size(), 2u);
    EXPECT_NE(side.find("'=x"), DiffSide::kNone);
    EXPECT_EQ(side.find("=x"), DiffSide::kNone);
    EXPECT_NE(side.find("=y"), DiffSide::kNone);
    EXPECT_EQ(side.repeats(), 0u);
}

TEST(DiffRecords, NewsOrderThenThoseOnlyInOld) {
    DiffSide old_side("old.csv");
    DiffSide new_side("new.csv");
    for (const char* name : {"a", "b", "c", "d"}) old_side.add(row(name, "1"));
    for (const char* name : {"c", "x", "a", "y"}) new_side.add(row(name, "1"));
    std::vector<std::string> seen;
    exports::for_each_diff_record(old_side, new_side, [&](const exports::DiffRecord& record) {
        const char* status = record.status == exports::DiffStatus::joined ? "joined"
                             : record.status == exports::DiffStatus::left ? "left"
                                                                          : "stayed";
        seen.push_back(std::string(record.name) + " " + status);
        EXPECT_EQ(record.old_member == nullptr, record.status == exports::DiffStatus::joined);
        EXPECT_EQ(record.new_member == nullptr, record.status == exports::DiffStatus::left);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"c stayed", "x joined", "a stayed", "y joined", "b left", "d left"}));
}

// A member's cells as an export gives them.
exports::ExportRowView member(std::string_view name, std::string_view rank, std::string_view level,
                              std::string_view experience) {
    return exports::ExportRowView{"f", "1", rank, name, level, experience, "-", 2, 0, 0};
}

// Two exports that put one member in each list: OLD covers ranks 12 to 30, NEW ranks 5 to 19.
TEST(DiffClassification, PutsEachMemberInTheListsItsFiguresSay) {
    DiffSide old_side("old.csv");
    DiffSide new_side("new.csv");
    for (const auto& row :
         {member("climber", "15", "5", "100"), member("faller", "12", "5", "100"), member("gainer", "13", "5", "100"),
          member("leveller", "14", "3", "100"), member("stayer", "18", "5", "100"), member("leaver", "17", "5", "100"),
          member("beyond NEW", "30", "5", "100")})
        old_side.add(row);
    for (const auto& row :
         {member("beyond OLD", "5", "5", "100"), member("climber", "11", "5", "100"),
          member("faller", "16", "5", "100"), member("gainer", "13", "5", "150"), member("leveller", "14", "4", "100"),
          member("stayer", "18", "5", "100"), member("joiner", "19", "5", "100")})
        new_side.add(row);
    const exports::DiffClassification lists = exports::classify_members(old_side, new_side);

    // The names in a list, each from the export its item points into, and whether each item points
    // into the other export exactly when the member is in both.
    const auto names_in = [&](const std::vector<exports::DiffItem>& items, bool in_both) {
        std::vector<std::string> names;
        for (const exports::DiffItem& item : items) {
            const bool in_new = item.new_index != DiffSide::kNone;
            const bool in_old = item.old_index != DiffSide::kNone;
            EXPECT_EQ(in_new && in_old, in_both);
            const std::string name(in_new ? new_side.name(new_side.members()[item.new_index])
                                          : old_side.name(old_side.members()[item.old_index]));
            if (in_new && in_old) {
                EXPECT_EQ(old_side.name(old_side.members()[item.old_index]), name);
            }
            names.push_back(name);
        }
        return names;
    };
    const struct {
        const char* list;
        const std::vector<exports::DiffItem>& items;
        bool in_both;
        std::vector<std::string> names;
    } cases[] = {
        {"joined: only in NEW, at a rank OLD covers", lists.joined, false, {"joiner"}},
        {"left: only in OLD, at a rank NEW covers", lists.left, false, {"leaver"}},
        {"beyond OLD's ranks", lists.beyond_old, false, {"beyond OLD"}},
        {"beyond NEW's ranks", lists.beyond_new, false, {"beyond NEW"}},
        {"climbed", lists.climbed, true, {"climber"}},
        {"fell", lists.fell, true, {"faller"}},
        {"gained experience", lists.gained, true, {"gainer"}},
        {"levelled up", lists.levelled, true, {"leveller"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(names_in(c.items, c.in_both), c.names);
    }
    EXPECT_EQ(lists.stayed, 5u);  // climber, faller, gainer, leveller, stayer
}

}  // namespace
