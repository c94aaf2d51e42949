// The comparison's parts without a process (cli/export_diff.h): one export held compactly and
// found again by name, the order and statuses of the records, and a file read again raw.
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

}  // namespace
