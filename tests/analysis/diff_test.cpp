// Comparing two exports without a process (analysis/diff.h): one export held compactly and found
// again by name, the order and statuses of the records, a file read again raw, and who lands in
// which list of the comparison.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/diff.h"
#include "analysis/diff_records.h"
#include "tests/support/compressed_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using analysis::DiffSide;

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

// The room made for a file's members is bounded whatever size the file claims (a sparse file, a
// device): a claim of 40 GB must not turn into a request for tens of gigabytes.
TEST(DiffSide, MakesRoomWithinBoundsWhateverSizeTheFileClaims) {
    for (const std::uint64_t claimed : {std::uint64_t{0}, std::uint64_t{14}, std::uint64_t{1} << 20,
                                        std::uint64_t{1} << 30, std::uint64_t{40} << 30, ~std::uint64_t{0}}) {
        SCOPED_TRACE(claimed);
        DiffSide side("claims.csv");
        EXPECT_NO_THROW(side.reserve_for(claimed));
        side.add(row("A", "1"));
        EXPECT_LE(side.members().capacity(), std::size_t{1} << 20);
        EXPECT_EQ(side.members().size(), 1u);
    }
}

// A sparse file of 40 GB after a header: read as the bytes it holds (a line of zero bytes, far too
// long), not refused for its size and not a failed allocation.
TEST(DiffSide, ASparseFileIsReadAsWhatItHolds) {
    const std::string path = testing_support::process_temp_dir().file("sparse.csv");
    std::ofstream(path, std::ios::binary) << kHeader;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(std::uint64_t{40} << 30)), 0) << std::strerror(errno);
    DiffSide side(path);
    try {
        analysis::read_diff_side(side);
        ADD_FAILURE() << "accepted";
    } catch (const exports::ExportReadError& error) {
        EXPECT_EQ(std::string(error.what()), path + ":2: a line longer than 1 MiB (not an export)");
    }
    ::unlink(path.c_str());
}

// A file found to be raw only after a cell lost an apostrophe is read again: the side forgets the
// first reading, so the member is held once, by its raw name.
TEST(DiffSide, AFileReadAgainRawIsHeldOnce) {
    const std::string path = testing_support::process_temp_dir().file("raw-late.csv");
    std::ofstream(path, std::ios::binary) << kHeader + "f,1,1,'=x,1,2,-\nf,1,2,=y,1,2,-\n";
    DiffSide side(path);
    analysis::read_diff_side(side);
    ASSERT_EQ(side.members().size(), 2u);
    EXPECT_NE(side.find("'=x"), DiffSide::kNone);
    EXPECT_EQ(side.find("=x"), DiffSide::kNone);
    EXPECT_NE(side.find("=y"), DiffSide::kNone);
    EXPECT_EQ(side.repeats(), 0u);
}

// A side kept compressed holds what its plain text holds, and room for it is made from the size
// its zstd header declares, as for the plain file, rather than from the few bytes it takes on disk.
TEST(DiffSide, ACompressedFileReadsAsItsPlainTextWithRoomMadeFromItsDeclaredSize) {
    std::string text = kHeader;
    for (int i = 1; i <= 5000; ++i) text += "f,1," + std::to_string(i) + ",名" + std::to_string(i) + ",3,100,-\n";
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"side.csv", text},
        {"side.csv.zst", testing_support::zstd_frame(text)},
        {"side-unsized.csv.zst", testing_support::zstd_frame(text, {.content_size = false})},
        {"side.csv.gz", testing_support::gzip_member(text)},
    };
    std::vector<std::size_t> capacities;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = testing_support::write_temp_file(file.name, file.bytes);
        DiffSide side(path);
        analysis::read_diff_side(side);
        ASSERT_EQ(side.members().size(), 5000u);
        const std::uint32_t found = side.find("名4321");
        ASSERT_NE(found, DiffSide::kNone);
        EXPECT_EQ(side.members()[found].rank, 4321u);
        capacities.push_back(side.members().capacity());
    }
    EXPECT_EQ(capacities[1], capacities[0]);
}

// A side read fast (add_soon, names taken some rows later) holds what one read row by row holds:
// the same members in the same order, repeats within the rows that wait and far beyond them, the
// first repeat and its line, and a row of another forum refused at its own line.
TEST(DiffSide, NamesTakenSomeRowsLaterGiveTheSameSide) {
    std::vector<std::pair<std::string, std::string>> rows;  // name, rank
    for (int i = 0; i < 3000; ++i) {
        std::string name = std::string("m").append(std::to_string(i % 7 == 6 ? i - 3 : i));  // near repeats
        if (i % 500 == 499) name = "m0";                                                     // far ones
        rows.emplace_back(name, std::to_string(i + 1));
    }
    DiffSide by_row("f.csv");
    DiffSide soon("f.csv");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        by_row.add(row(rows[i].first, rows[i].second, i + 2));
        soon.add_soon(row(rows[i].first, rows[i].second, i + 2));
    }
    soon.settle();
    ASSERT_EQ(soon.members().size(), by_row.members().size());
    for (std::size_t i = 0; i < by_row.members().size(); ++i) {
        ASSERT_EQ(soon.name(soon.members()[i]), by_row.name(by_row.members()[i])) << i;
        ASSERT_EQ(soon.members()[i].rank, by_row.members()[i].rank) << i;
    }
    EXPECT_EQ(soon.repeats(), by_row.repeats());
    EXPECT_EQ(soon.first_repeat(), "m3");
    EXPECT_EQ(soon.first_repeat_line(), 8u);
    EXPECT_EQ(soon.repeated_names(), by_row.repeated_names());
    EXPECT_EQ(soon.first_rank(), by_row.first_rank());
    EXPECT_EQ(soon.last_rank(), by_row.last_rank());

    DiffSide other_forum("two.csv");
    other_forum.add_soon(row("A", "1", 2, "f"));
    try {
        other_forum.add_soon(row("B", "2", 9, "g"));
        FAIL() << "no error";
    } catch (const exports::ExportReadError& error) {
        EXPECT_EQ(std::string(error.what()), "two.csv:9: a row of the forum \"g\" in an export of \"f\"");
    }
}

// Both exports are read at once; when both cannot be read, OLD's error is the one named, as when
// they were read one after the other.
TEST(DiffSide, TwoSidesReadAtOnceNameOldsErrorFirst) {
    const std::string good = testing_support::process_temp_dir().file("at-once-good.csv");
    std::ofstream(good, std::ios::binary) << kHeader + "f,1,1,a,1,2,-\nf,1,2,b,1,2,-\n";
    const std::string bad = testing_support::process_temp_dir().file("at-once-bad.csv");
    std::ofstream(bad, std::ios::binary) << kHeader + "f,1,1,a,1,2\n";
    const std::string missing = testing_support::process_temp_dir().file("at-once-missing.csv");
    const auto error_of = [](const std::string& old_path, const std::string& new_path) -> std::string {
        DiffSide old_side(old_path);
        DiffSide new_side(new_path);
        try {
            analysis::read_diff_sides(old_side, new_side);
        } catch (const exports::ExportReadError& error) {
            return error.what();
        }
        EXPECT_EQ(old_side.members().size(), 2u);
        EXPECT_EQ(new_side.members().size(), 2u);
        return "";
    };
    EXPECT_EQ(error_of(good, good), "");
    EXPECT_EQ(error_of(missing, bad), "cannot read " + missing + ": No such file or directory");
    EXPECT_EQ(error_of(bad, missing).rfind(bad + ":2: ", 0), 0u);
    EXPECT_EQ(error_of(good, missing), "cannot read " + missing + ": No such file or directory");
}

// Sides large enough that the names are looked up on two threads: every member of NEW found in OLD
// whichever half of NEW it is in, the joined and left ones in both halves.
TEST(DiffClassification, LargeSidesAreMatchedWhole) {
    DiffSide old_side("old.csv");
    DiffSide new_side("new.csv");
    constexpr int kMembers = 100001;
    for (int i = 0; i < kMembers; ++i)
        old_side.add(row(std::string("m").append(std::to_string(i)), std::to_string(i + 1)));
    // NEW: OLD's members in reverse, but every 1000th left and one joined in its place.
    for (int i = kMembers - 1; i >= 0; --i) {
        const std::string name =
            i % 1000 == 0 ? std::string("new").append(std::to_string(i)) : std::string("m").append(std::to_string(i));
        new_side.add(row(name, std::to_string(kMembers - i)));
    }
    const analysis::DiffClassification lists = analysis::classify_members(old_side, new_side);
    EXPECT_EQ(lists.joined.size(), 101u);
    EXPECT_EQ(lists.left.size(), 101u);
    EXPECT_EQ(lists.stayed, static_cast<std::size_t>(kMembers - 101));
    for (const analysis::DiffItem& item : lists.joined)
        EXPECT_EQ(new_side.name(new_side.members()[item.new_index]).substr(0, 3), "new");
    std::size_t stayed_seen = 0;
    analysis::for_each_diff_record(old_side, new_side, [&](const analysis::DiffRecord& record) {
        if (record.status != analysis::DiffStatus::stayed) return;
        ++stayed_seen;
        ASSERT_EQ(old_side.name(*record.old_member), record.name);
    });
    EXPECT_EQ(stayed_seen, lists.stayed);
}

// The records of a large comparison are written a block at a time on two threads: they come in
// the one order all the same, each once, as for_each_diff_record gives them.
TEST(DiffRecords, WrittenInBlocksInTheOneOrder) {
    DiffSide old_side("old.csv");
    DiffSide new_side("new.csv");
    constexpr int kMembers = 70001;
    for (int i = 0; i < kMembers; ++i)
        old_side.add(row(std::string("m").append(std::to_string(i)), std::to_string(i + 1)));
    for (int i = 0; i < kMembers; ++i) {
        const int n = i % 7 == 0 ? kMembers + i : (i * 3) % kMembers;  // some joined, the rest shuffled
        new_side.add(row(std::string("m").append(std::to_string(n)), std::to_string(i + 1)));
    }
    struct Captured : analysis::DiffOutput {
        std::string all;
        void flush() override {
            all += out;
            out.clear();
        }
    };
    for (const analysis::DiffFormat format : {analysis::DiffFormat::csv, analysis::DiffFormat::jsonl}) {
        Captured output;
        analysis::write_diff_records(old_side, new_side, format, output);
        std::vector<std::string> names;
        analysis::for_each_diff_record(old_side, new_side,
                                       [&](const analysis::DiffRecord& record) { names.emplace_back(record.name); });
        std::size_t line_start = format == analysis::DiffFormat::csv ? output.all.find('\n') + 1 : 0;
        std::size_t lines = 0;
        for (std::size_t end; (end = output.all.find('\n', line_start)) != std::string::npos; line_start = end + 1) {
            const std::string line = output.all.substr(line_start, end - line_start);
            const std::string name = format == analysis::DiffFormat::csv
                                         ? line.substr(0, line.find(','))
                                         : line.substr(9, line.find('"', 9) - 9);  // {"name":"...
            ASSERT_LT(lines, names.size());
            ASSERT_EQ(name, names[lines]) << lines;
            ++lines;
        }
        EXPECT_EQ(lines, names.size());
        EXPECT_GT(names.size(), 2u * (1u << 14));
    }
}

TEST(DiffRecords, NewsOrderThenThoseOnlyInOld) {
    DiffSide old_side("old.csv");
    DiffSide new_side("new.csv");
    for (const char* name : {"a", "b", "c", "d"}) old_side.add(row(name, "1"));
    for (const char* name : {"c", "x", "a", "y"}) new_side.add(row(name, "1"));
    std::vector<std::string> seen;
    analysis::for_each_diff_record(old_side, new_side, [&](const analysis::DiffRecord& record) {
        const char* status = record.status == analysis::DiffStatus::joined ? "joined"
                             : record.status == analysis::DiffStatus::left ? "left"
                                                                           : "stayed";
        seen.push_back(std::string(record.name) + " " + status);
        EXPECT_EQ(record.old_member == nullptr, record.status == analysis::DiffStatus::joined);
        EXPECT_EQ(record.new_member == nullptr, record.status == analysis::DiffStatus::left);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"c stayed", "x joined", "a stayed", "y joined", "b left", "d left"}));
}

// A member's cells as an export gives them.
exports::ExportRowView member(std::string_view name, std::string_view rank, std::string_view level,
                              std::string_view experience) {
    return exports::ExportRowView{"f", "1", rank, name, level, experience, "-", 2, 0, 0};
}

// A member of a classification case: its name, rank, level and experience cells.
struct Cells {
    const char* name;
    const char* rank;
    const char* level = "5";
    const char* experience = "100";
};

// The names each list of the classification holds, in its order.
struct Lists {
    std::vector<std::string> joined = {};
    std::vector<std::string> left = {};
    std::vector<std::string> beyond_old = {};
    std::vector<std::string> beyond_new = {};
    std::vector<std::string> unseen_by_old = {};
    std::vector<std::string> unseen_by_new = {};
    std::vector<std::string> climbed = {};
    std::vector<std::string> fell = {};
    std::vector<std::string> gained = {};
    std::vector<std::string> levelled = {};
    std::size_t stayed = 0;
};

struct ClassificationCase {
    const char* title;
    std::vector<Cells> old_rows;
    std::vector<Cells> new_rows;
    Lists expected;
};

// Who lands in which list, by the ranks each export covers: a member only in one export is joined
// or left only where the other export covers its rank and reaches every rank it could have moved
// to (it starts at rank 1, or before this one, and its last page is not full, or it reaches past
// this one).
TEST(DiffClassification, PutsEachMemberInTheListsItsFiguresSay) {
    const ClassificationCase cases[] = {
        {"OLD covers ranks 12 to 30, NEW 5 to 19: OLD starts late, so a member only in NEW may have been above it",
         {{"climber", "15"},
          {"faller", "12"},
          {"gainer", "13"},
          {"leveller", "14", "3"},
          {"stayer", "18"},
          {"leaver", "17"},
          {"beyond NEW", "30"}},
         {{"beyond OLD", "5"},
          {"climber", "11"},
          {"faller", "16"},
          {"gainer", "13", "5", "150"},
          {"leveller", "14", "4"},
          {"stayer", "18"},
          {"joiner", "19"}},
         {.left = {"leaver"},
          .beyond_old = {"beyond OLD"},
          .beyond_new = {"beyond NEW"},
          .unseen_by_old = {"joiner"},
          .climbed = {"climber"},
          .fell = {"faller"},
          .gained = {"gainer"},
          .levelled = {"leveller"},
          .stayed = 5}},
        {"two whole lists (last pages not full): joined and left within the ranks, beyond them apart",
         {{"a", "1"}, {"b", "2"}, {"leaver", "3"}, {"c", "4"}, {"d", "5"}},
         {{"b", "1"}, {"a", "2"}, {"c", "3"}, {"joiner", "4"}, {"d", "5"}, {"past old's last", "6"}},
         {.joined = {"joiner"},
          .left = {"leaver"},
          .beyond_old = {"past old's last"},
          .climbed = {"b", "c"},
          .fell = {"a"},
          .stayed = 4}},
        {"NEW stops on a full page before OLD's last: a member missing from it may have moved past it",
         {{"top", "1"}, {"far above", "5"}, {"at NEW's last", "20"}, {"no rank", "-"}, {"past", "30"}, {"up", "40"}},
         {{"top", "1"}, {"newcomer", "7"}, {"up", "20"}},
         {.joined = {"newcomer"},
          .beyond_new = {"past"},
          .unseen_by_new = {"far above", "at NEW's last", "no rank"},
          .climbed = {"up"},
          .stayed = 2}},
        {"the same ranks, both ending on a full page: neither shows that anybody joined or left",
         {{"a", "1"}, {"b", "20"}},
         {{"a", "1"}, {"c", "20"}},
         {.unseen_by_old = {"c"}, .unseen_by_new = {"b"}, .stayed = 1}},
        {"the same ranks, neither ending on a full page: joined and left",
         {{"a", "1"}, {"b", "19"}, {"no rank", ""}},
         {{"a", "1"}, {"c", "19"}},
         {.joined = {"c"}, .left = {"b", "no rank"}, .stayed = 1}},
        {"a forum that grew to fill its last page: NEW reaches past OLD, whose last page is not full",
         {{"a", "1"}, {"leaver", "19"}},
         {{"a", "1"}, {"joiner", "2"}, {"twentieth", "20"}},
         {.joined = {"joiner"}, .left = {"leaver"}, .beyond_old = {"twentieth"}, .stayed = 1}},
        {"a forum that shrank onto a full page cannot be told from an export that stopped there",
         {{"a", "1"}, {"gone", "10"}, {"last", "21"}},
         {{"a", "1"}, {"joiner", "20"}},
         {.joined = {"joiner"}, .beyond_new = {"last"}, .unseen_by_new = {"gone"}, .stayed = 1}},
        {"NEW starts late (--from): a member missing from it may have climbed above its first rank",
         {{"a", "1"}, {"b", "5"}, {"c", "42"}, {"e", "50"}},
         {{"newcomer", "41"}, {"d", "43"}},
         {.joined = {"newcomer", "d"}, .beyond_new = {"a", "b", "e"}, .unseen_by_new = {"c"}}},
        {"both start late at the same rank and end on a full page",
         {{"a", "41"}, {"b", "60"}},
         {{"a", "41"}, {"c", "60"}},
         {.unseen_by_old = {"c"}, .unseen_by_new = {"b"}, .stayed = 1}},
    };
    for (const ClassificationCase& c : cases) {
        SCOPED_TRACE(c.title);
        DiffSide old_side("old.csv");
        DiffSide new_side("new.csv");
        for (const Cells& row : c.old_rows) old_side.add(member(row.name, row.rank, row.level, row.experience));
        for (const Cells& row : c.new_rows) new_side.add(member(row.name, row.rank, row.level, row.experience));
        const analysis::DiffClassification lists = analysis::classify_members(old_side, new_side);
        // The counts history takes are the sizes of the two lists.
        const analysis::JoinedAndLeft counts = analysis::count_joined_and_left(old_side, new_side);
        EXPECT_EQ(counts.joined, lists.joined.size());
        EXPECT_EQ(counts.left, lists.left.size());

        // The names in a list, each from the export its item points into, and whether each item
        // points into the other export exactly when the member is in both.
        const auto names_in = [&](const std::vector<analysis::DiffItem>& items, bool in_both) {
            std::vector<std::string> names;
            for (const analysis::DiffItem& item : items) {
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
        const Lists& e = c.expected;
        EXPECT_EQ(names_in(lists.joined, false), e.joined) << "joined";
        EXPECT_EQ(names_in(lists.left, false), e.left) << "left";
        EXPECT_EQ(names_in(lists.beyond_old, false), e.beyond_old) << "beyond OLD's ranks";
        EXPECT_EQ(names_in(lists.beyond_new, false), e.beyond_new) << "beyond NEW's ranks";
        EXPECT_EQ(names_in(lists.unseen_by_old, false), e.unseen_by_old) << "OLD may have missed them";
        EXPECT_EQ(names_in(lists.unseen_by_new, false), e.unseen_by_new) << "NEW may have missed them";
        EXPECT_EQ(names_in(lists.climbed, true), e.climbed) << "climbed";
        EXPECT_EQ(names_in(lists.fell, true), e.fell) << "fell";
        EXPECT_EQ(names_in(lists.gained, true), e.gained) << "gained experience";
        EXPECT_EQ(names_in(lists.levelled, true), e.levelled) << "levelled up";
        EXPECT_EQ(lists.stayed, e.stayed);
    }
}

}  // namespace
