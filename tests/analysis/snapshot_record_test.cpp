// The record of a tracked folder: its lines written and read back, a snapshot put in (in date
// order, or in place of its plain self once compressed), the folder listed with it (recorded,
// unrecorded, changed, a compressed twin, a record that cannot be trusted), a recorded snapshot
// read as whole (joined and left at a full last page), and a history that takes its figures from
// the record.
#include "analysis/snapshot_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/diff.h"
#include "analysis/history.h"
#include "analysis/recorded_folder.h"
#include "exports/reader.h"
#include "platform/descriptor.h"
#include "tests/support/snapshot_rows.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using analysis::FolderNoteKind;
using analysis::RecordedSnapshot;
using analysis::SnapshotRecord;
using testing_support::snapshot_csv;
using testing_support::TempDir;
using testing_support::write_bytes;
using Row = testing_support::SnapshotRow;

RecordedSnapshot snapshot(const std::string& file, const std::string& date) {
    RecordedSnapshot recorded;
    recorded.file = file;
    recorded.date = date;
    recorded.version = "test";
    return recorded;
}

// The members ranked 1 to `count`, named by `prefix` and their rank.
std::vector<Row> ranked(int count, const std::string& prefix) {
    std::vector<Row> rows;
    for (int rank = 1; rank <= count; ++rank)
        rows.push_back({std::to_string(rank), prefix + std::to_string(rank), "3", "10"});
    return rows;
}

// Records `path` as it is now, with `members` as its figure.
RecordedSnapshot recorded_as_is(const std::string& path, const std::string& date, std::uint64_t members) {
    RecordedSnapshot recorded = snapshot(path.substr(path.rfind('/') + 1), date);
    const platform::FileSize now = platform::file_size_here(path);
    recorded.bytes = now.bytes;
    recorded.modified_ns = now.modified_ns;
    recorded.figures.members = members;
    return recorded;
}

TEST(SnapshotRecord, LinesReadBackAsWritten) {
    SnapshotRecord record;
    RecordedSnapshot first = snapshot("2026-12-13.csv.zst", "2026-12-13");
    first.pages = 168;
    first.stated = 3356;
    first.bytes = 123;
    first.modified_ns = 1'765'000'000'123'456'789;
    first.figures.members = 3356;
    first.figures.levels[0] = 2;
    first.figures.levels[18] = 1;
    first.figures.experience_median = 9'223'372'036'854'775'807u;
    RecordedSnapshot second = snapshot("2026-12-14.csv", "2026-12-14");
    second.figures.joined = 4;
    second.figures.left = 0;
    second.previous = first.file;
    record.snapshots = {first, second};

    const SnapshotRecord read = analysis::parse_record(analysis::record_text(record));
    EXPECT_EQ(read.bad_line, 0u);
    ASSERT_EQ(read.snapshots.size(), 2u);
    EXPECT_EQ(read.snapshots[0].file, first.file);
    EXPECT_EQ(read.snapshots[0].stated, 3356);
    EXPECT_EQ(read.snapshots[0].modified_ns, first.modified_ns);
    EXPECT_EQ(read.snapshots[0].figures.levels, first.figures.levels);
    EXPECT_EQ(read.snapshots[0].figures.experience_median, first.figures.experience_median);
    EXPECT_FALSE(read.snapshots[0].figures.joined.has_value());
    EXPECT_EQ(read.snapshots[1].figures.joined, 4u);
    EXPECT_EQ(read.snapshots[1].figures.left, 0u);
    EXPECT_EQ(read.snapshots[1].previous, first.file);
}

TEST(SnapshotRecord, ALineThatIsNoSnapshotIsNamed) {
    const std::string good = analysis::record_line(snapshot("2026-12-13.csv", "2026-12-13"));
    std::string wrong_levels = good;
    wrong_levels.replace(wrong_levels.find("\"levels\":[") + 10, 2, "");
    std::string outside = good;
    outside.replace(outside.find("2026-12-13.csv"), 14, "../etc/passwd");
    const struct {
        const char* what;
        std::string second_line;
    } cases[] = {
        {"not JSON", "{\"file\":"},
        {"a key missing", "{\"file\":\"2026-12-14.csv\"}"},
        {"levels of another length", wrong_levels},
        {"a file outside the folder", outside},
        {"a number as text", std::string(good).replace(good.find("\"pages\":0"), 9, "\"pages\":\"0\"")},
    };
    for (const auto& c : cases) {
        const SnapshotRecord read = analysis::parse_record(good + c.second_line + "\n" + good);
        EXPECT_EQ(read.bad_line, 2u) << c.what;
    }
    EXPECT_EQ(analysis::parse_record(good + "\n" + good).bad_line, 0u) << "a blank line is no fault";
}

TEST(SnapshotRecord, PutKeepsDateOrderAndFollowsACompressedSnapshot) {
    SnapshotRecord record;
    record.put(snapshot("2026-12-14.csv", "2026-12-14"));
    record.put(snapshot("2026-12-12.csv", "2026-12-12"));
    RecordedSnapshot middle = snapshot("2026-12-13.csv", "2026-12-13");
    middle.previous = "2026-12-12.csv";
    record.put(middle);
    record.snapshots.back().previous = "2026-12-13.csv";
    record.put(snapshot("2026-12-13.csv.zst", "2026-12-13"));

    ASSERT_EQ(record.snapshots.size(), 3u);
    EXPECT_EQ(record.snapshots[0].file, "2026-12-12.csv");
    EXPECT_EQ(record.snapshots[1].file, "2026-12-13.csv.zst");
    EXPECT_EQ(record.snapshots[2].previous, "2026-12-13.csv.zst") << "the next names it by its new name";
    EXPECT_EQ(record.find("2026-12-13.csv"), nullptr);
}

// What the listing of a folder makes of each file, with and without a record.
TEST(RecordedFolder, EachFileIsMatchedWithTheRecord) {
    TempDir folder("korvel-ranvik-record");
    const std::string rows = snapshot_csv(ranked(3, "m"));
    for (const char* name : {"2026-12-10.csv", "2026-12-11.csv", "2026-12-12.csv", "2026-12-13.csv"}) {
        write_bytes(folder.file(name), rows);
    }
    EXPECT_TRUE(analysis::list_tracked_folder(folder.path()).notes.empty()) << "no record: an earlier version's";
    analysis::FolderListing legacy = analysis::list_tracked_folder(folder.path());
    ASSERT_EQ(legacy.snapshots.size(), 4u);
    EXPECT_FALSE(legacy.snapshots[0].whole);

    write_bytes(folder.file("2026-12-10.csv.zst"), "compressed");
    SnapshotRecord record;
    record.put(recorded_as_is(folder.file("2026-12-10.csv.zst"), "2026-12-10", 3));  // the plain one is its twin
    record.put(recorded_as_is(folder.file("2026-12-11.csv"), "2026-12-11", 3));
    record.put(recorded_as_is(folder.file("2026-12-12.csv"), "2026-12-12", 3));
    // 2026-12-13.csv: not recorded (made by hand, or by export).
    ASSERT_EQ(analysis::write_folder_record(folder.path(), record), 0);
    write_bytes(folder.file("2026-12-12.csv"), rows + "地理,1,4,late,1,1,-\n");  // changed since

    const analysis::FolderListing listing = analysis::list_tracked_folder(folder.path());
    ASSERT_EQ(listing.snapshots.size(), 3u);
    EXPECT_EQ(listing.snapshots[0].path, folder.file("2026-12-10.csv.zst"));
    EXPECT_TRUE(listing.snapshots[0].whole);
    EXPECT_TRUE(listing.snapshots[1].whole);
    EXPECT_TRUE(listing.snapshots[1].recorded.has_value());
    EXPECT_FALSE(listing.snapshots[2].whole) << "changed: read as any export";
    std::vector<std::pair<FolderNoteKind, std::string>> notes;
    for (const analysis::FolderNote& note : listing.notes) notes.emplace_back(note.kind, note.path);
    const std::vector<std::pair<FolderNoteKind, std::string>> expected = {
        {FolderNoteKind::compressed_twin, folder.file("2026-12-10.csv")},
        {FolderNoteKind::changed, folder.file("2026-12-12.csv")},
        {FolderNoteKind::unrecorded, folder.file("2026-12-13.csv")},
    };
    EXPECT_EQ(notes, expected);

    // A record with a line that is none is not trusted: every file is read, as without one.
    write_bytes(folder.file("record.jsonl"), analysis::record_text(record) + "{\n");
    const analysis::FolderListing distrusted = analysis::list_tracked_folder(folder.path());
    EXPECT_EQ(distrusted.snapshots.size(), 4u);
    ASSERT_EQ(distrusted.notes.size(), 1u);
    EXPECT_EQ(distrusted.notes[0].kind, FolderNoteKind::record_bad_line);
    EXPECT_EQ(distrusted.notes[0].line, 4u);
}

// Joined and left between two exports, counted (history) and listed (diff) by one path: a member
// who left from the first rank, and a full last page, whose members may have moved past an export
// that stopped there, but not past a snapshot known whole.
TEST(RecordedFolder, AWholeSnapshotCountsJoinedAndLeftAtEveryRank) {
    TempDir folder("korvel-ranvik-whole");
    std::vector<Row> old_rows = ranked(20, "m");
    std::vector<Row> new_rows(old_rows.begin() + 1, old_rows.end());  // m1 left
    for (Row& row : new_rows) row.rank = std::to_string(std::stoi(row.rank) - 1);
    new_rows.push_back({"20", "newcomer", "1", "1"});  // a full last page again
    write_bytes(folder.file("old.csv"), snapshot_csv(old_rows));
    write_bytes(folder.file("new.csv"), snapshot_csv(new_rows));
    const struct {
        bool whole;
        std::size_t joined, left;
    } cases[] = {{false, 0, 0}, {true, 1, 1}};
    for (const auto& c : cases) {
        analysis::DiffSide old_side(folder.file("old.csv"));
        analysis::DiffSide new_side(folder.file("new.csv"));
        old_side.set_whole(c.whole);
        new_side.set_whole(c.whole);
        analysis::read_diff_sides(old_side, new_side);
        const analysis::JoinedAndLeft counted = analysis::count_joined_and_left(old_side, new_side);
        const analysis::DiffClassification listed = analysis::classify_members(old_side, new_side);
        EXPECT_EQ(counted.joined, c.joined) << "whole " << c.whole;
        EXPECT_EQ(counted.left, c.left) << "whole " << c.whole;
        EXPECT_EQ(listed.joined.size(), counted.joined) << "whole " << c.whole;
        EXPECT_EQ(listed.left.size(), counted.left) << "whole " << c.whole;
        if (!c.whole) continue;
        ASSERT_EQ(listed.left.size(), 1u);
        EXPECT_EQ(old_side.name(old_side.members()[listed.left[0].old_index]), "m1");
    }
}

// A record made from a folder's files counts a full last page as the history of recorded
// snapshots does, and a history then takes each snapshot's figures from the record.
TEST(RecordedFolder, AHistoryTakesTheRecordsFiguresWhileItsFilesAreUnchanged) {
    TempDir folder("korvel-ranvik-record-history");
    write_bytes(folder.file("2026-12-13.csv"), snapshot_csv(ranked(20, "m")));
    std::vector<Row> next = ranked(19, "m");
    next.push_back({"20", "newcomer", "1", "1"});
    write_bytes(folder.file("2026-12-14.csv"), snapshot_csv(next));
    write_bytes(folder.file("2026-12-12.csv"), "not an export\n");
    const analysis::RebuiltRecord rebuilt =
        analysis::record_from_files(analysis::list_tracked_folder(folder.path()).snapshots, "test");
    ASSERT_EQ(rebuilt.unreadable.size(), 1u);
    EXPECT_EQ(rebuilt.unreadable[0].first, folder.file("2026-12-12.csv"));
    fs::remove(folder.file("2026-12-12.csv"));
    SnapshotRecord record = rebuilt.record;
    ASSERT_EQ(record.snapshots.size(), 2u);
    EXPECT_EQ(record.snapshots[1].figures.joined, 1u);
    EXPECT_EQ(record.snapshots[1].figures.left, 1u);
    EXPECT_EQ(record.snapshots[1].pages, 1);
    EXPECT_EQ(record.snapshots[1].previous, "2026-12-13.csv");
    // A figure only the record holds shows where a history took it from; the snapshot before is
    // named as it was when this one was recorded, before one of them was compressed.
    record.snapshots[1].figures.members = 999;
    record.snapshots[1].previous = "2026-12-13.csv.zst";
    ASSERT_EQ(analysis::write_folder_record(folder.path(), record), 0);

    const auto history = [&](analysis::HistoryReading reading) {
        std::vector<std::pair<std::uint64_t, bool>> seen;  // members, read whole
        analysis::read_history(
            analysis::list_tracked_folder(folder.path()).snapshots,
            [&](const analysis::HistoryStep& step) {
                seen.emplace_back(step.figures.members, step.current != nullptr);
            },
            reading);
        return seen;
    };
    using Seen = std::vector<std::pair<std::uint64_t, bool>>;
    EXPECT_EQ(history(analysis::HistoryReading::figures), (Seen{{20, false}, {999, false}}));
    EXPECT_EQ(history(analysis::HistoryReading::every_snapshot), (Seen{{20, true}, {20, true}}));
    EXPECT_EQ(history(analysis::HistoryReading::newest_two), (Seen{{20, true}, {20, true}}));

    write_bytes(folder.file("2026-12-14.csv"), snapshot_csv(next) + "地理,1,21,late,1,1,-\n");
    EXPECT_EQ(history(analysis::HistoryReading::figures), (Seen{{20, true}, {21, true}})) << "changed: read again";
}

}  // namespace
