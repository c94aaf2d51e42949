// A forum's history without a process (the snapshots a folder holds are analysis/snapshots.h's,
// tested in snapshots_test.cpp): each snapshot's figures against the one before (joined and left as diff's report
// counts them, the median, the levels), the steps in order over many snapshots, snapshots of two forums, a malformed
// snapshot, and the records and text reports written from them.
#include "analysis/history.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/history_output.h"
#include "analysis/recorded_folder.h"
#include "analysis/snapshots.h"
#include "tests/support/snapshot_rows.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

namespace {

using analysis::SnapshotFigures;
using analysis::SnapshotFile;
using testing_support::lines_of;
using testing_support::TempDir;

using Row = testing_support::SnapshotRow;
using testing_support::snapshot_csv;
using testing_support::write_bytes;

// What a test keeps from each HistoryStep: its figures, whether a snapshot came before it, and
// that snapshot's path, which is empty for the first.
struct Seen {
    SnapshotFigures figures;
    bool had_previous;
    std::string previous_file;
};

// Copies each step into values while the callback runs, so the checks can look at every step after
// read_history returns.
std::vector<Seen> history_of(const std::vector<SnapshotFile>& snapshots) {
    std::vector<Seen> seen;
    analysis::read_history(snapshots, [&](const analysis::HistoryStep& step) {
        seen.push_back({step.figures, step.previous != nullptr, step.previous ? step.previous->file() : ""});
    });
    return seen;
}

// ---------------------------------------------------------------------------------------------
// The figures

TEST(History, EachSnapshotIsCountedAgainstTheOneBefore) {
    TempDir folder("korvel-ranvik-history");
    // Week 1: a..e. Week 2: b left; f joined; c passes a. Week 3: b comes back, f leaves, g joins.
    write_bytes(folder.file("2026-12-07.csv"), snapshot_csv({{"1", "a", "9", "900"},
                                                             {"2", "b", "8", "500"},
                                                             {"3", "c", "8", "450"},
                                                             {"4", "d", "5", "100"},
                                                             {"5", "e", "1", "3"}}));
    write_bytes(folder.file("2026-12-14.csv"), snapshot_csv({{"1", "c", "9", "950"},
                                                             {"2", "a", "9", "920"},
                                                             {"3", "d", "5", "110"},
                                                             {"4", "f", "3", "20"},
                                                             {"5", "e", "1", "4"}}));
    write_bytes(folder.file("2026-12-21.csv"), snapshot_csv({{"1", "c", "9", "990"},
                                                             {"2", "a", "9", "930"},
                                                             {"3", "b", "8", "520"},
                                                             {"4", "d", "5", "115"},
                                                             {"5", "g", "2", "7"},
                                                             {"6", "e", "1", "5"}}));
    // folder_snapshots yields the files oldest first, as seen[0] being the earliest date shows.
    const std::vector<Seen> seen = history_of(analysis::folder_snapshots(folder.path()));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].figures.snapshot, "2026-12-07");
    // With nothing before it, joined and left are empty optionals rather than zero.
    EXPECT_FALSE(seen[0].had_previous);
    EXPECT_FALSE(seen[0].figures.joined);
    EXPECT_FALSE(seen[0].figures.left);
    EXPECT_EQ(seen[0].figures.members, 5u);
    // Experience sorted is 3, 100, 450, 500, 900, so the middle value is 450.
    EXPECT_EQ(seen[0].figures.experience_median, 450u);

    // The previous file is the full path of the snapshot before, not its label.
    EXPECT_EQ(seen[1].previous_file, folder.file("2026-12-07.csv"));
    EXPECT_EQ(seen[1].figures.joined, 1u);
    EXPECT_EQ(seen[1].figures.left, 1u);
    // Sorted 4, 20, 110, 920, 950, giving 110. Joined is f and left is b.
    EXPECT_EQ(seen[1].figures.experience_median, 110u);

    EXPECT_EQ(seen[2].figures.snapshot, "2026-12-21");
    EXPECT_EQ(seen[2].figures.members, 6u);
    EXPECT_EQ(seen[2].figures.joined, 2u);  // b again and g
    EXPECT_EQ(seen[2].figures.left, 1u);    // f
    // Nearest rank of six: the lower of the two middle values (115 and 520).
    EXPECT_EQ(seen[2].figures.experience_median, 115u);
    // Indexed by level, with slot 0 unused here. The third snapshot has levels 9, 9, 8, 5, 2, 1,
    // which gives levels[9] = 2 and one each at 8, 5, 2 and 1.
    std::array<std::uint64_t, 19> levels{};
    levels[9] = 2, levels[8] = 1, levels[5] = 1, levels[2] = 1, levels[1] = 1;
    EXPECT_EQ(seen[2].figures.levels, levels);
}

TEST(History, JoinedAndLeftCountOnlyWhatBothSnapshotsShow) {
    TempDir folder("korvel-ranvik-history");
    // The older snapshot stops at rank 3: a member at rank 4 of the newer one is beyond what it
    // covers, so no evidence of joining (diff's report lists it apart), while x at rank 2 joined.
    write_bytes(folder.file("old.csv"),
                snapshot_csv({{"1", "a", "5", "100"}, {"2", "b", "5", "90"}, {"3", "c", "5", "80"}}));
    write_bytes(folder.file("new.csv"), snapshot_csv({{"1", "a", "5", "100"},
                                                      {"2", "x", "5", "95"},
                                                      {"3", "b", "5", "90"},
                                                      {"4", "c", "5", "80"},
                                                      {"5", "far", "5", "1"}}));
    // history_inputs takes the files in the order given, so old.csv comes first.
    const std::vector<Seen> seen =
        history_of(analysis::history_inputs({folder.file("old.csv"), folder.file("new.csv")}));
    ASSERT_EQ(seen.size(), 2u);
    // x at rank 2 lies within the three ranks old.csv covers. c moving to rank 4 and far at rank 5
    // lie beyond them. Left is 0 because a, b and c all still appear.
    EXPECT_EQ(seen[1].figures.joined, 1u);
    EXPECT_EQ(seen[1].figures.left, 0u);
}

TEST(History, LevelsOutsideOneToEighteenAndMediansOfNoNumber) {
    TempDir folder("korvel-ranvik-history");
    // Levels "0", "19" and "lv5" fall outside 1 to 18 and count in slot 0. "18" goes to slot 18
    // and "01" to slot 1. None of "x", "", "-3" or "1e3" counts as an experience number.
    write_bytes(folder.file("odd.csv"), snapshot_csv({{"1", "a", "0", "x"},
                                                      {"2", "b", "19", ""},
                                                      {"3", "c", "lv5", "-3"},
                                                      {"4", "d", "18", "1e3"},
                                                      {"5", "e", "01", ""}}));
    // An empty file is still a snapshot and gives a step, one with no members.
    write_bytes(folder.file("nobody.csv"), "");
    const std::vector<Seen> seen =
        history_of(analysis::history_inputs({folder.file("odd.csv"), folder.file("nobody.csv")}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].figures.levels[0], 3u);
    EXPECT_EQ(seen[0].figures.levels[18], 1u);
    EXPECT_EQ(seen[0].figures.levels[1], 1u);
    EXPECT_FALSE(seen[0].figures.experience_median);
    // An export of nobody covers no rank: as in diff's report, nobody of the one before counts as
    // left (an export that stopped before its first page looks the same).
    EXPECT_EQ(seen[1].figures.members, 0u);
    EXPECT_EQ(seen[1].figures.joined, 0u);
    EXPECT_EQ(seen[1].figures.left, 0u);
}

TEST(History, ManySnapshotsComeInOrderEachAfterTheOneBefore) {
    TempDir folder("korvel-ranvik-history");
    std::vector<SnapshotFile> snapshots;
    // 300 snapshots given as a list with labels "0" to "299". The steps must follow the list's
    // order, even where sorting the file names would differ, as with s10 before s2.
    for (int i = 0; i < 300; ++i) {
        const std::string path = folder.file(std::string("s").append(std::to_string(i)).append(".csv"));
        std::vector<Row> rows;
        // Snapshot i holds i % 7 + 1 members: for i = 9, that is m0, m1 and m2.
        for (int m = 0; m <= i % 7; ++m)
            rows.push_back({std::to_string(m + 1), std::string("m").append(std::to_string(m)), "3", "10"});
        write_bytes(path, snapshot_csv(rows));
        snapshots.push_back({path, std::to_string(i)});
    }
    const std::vector<Seen> seen = history_of(snapshots);
    ASSERT_EQ(seen.size(), snapshots.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].figures.snapshot, std::to_string(i));
        ASSERT_EQ(seen[i].figures.members, i % 7 + 1);
        if (i > 0) {
            // Each step's previous snapshot is the one just before it in the list.
            ASSERT_EQ(seen[i].previous_file, snapshots[i - 1].path);
        }
    }
}

TEST(History, SnapshotsOfTwoForumsNameBothFilesAndForums) {
    TempDir folder("korvel-ranvik-history");
    write_bytes(folder.file("2026-12-07.csv"), snapshot_csv({{"1", "a", "5", "10"}}, "地理"));
    // Having no rows, this file has no forum and does not conflict with either side.
    write_bytes(folder.file("2026-12-14.csv"), "");  // of nobody, so of no forum
    write_bytes(folder.file("2026-12-21.csv"), snapshot_csv({{"1", "a", "5", "10"}}, "历史"));
    write_bytes(folder.file("2026-12-28.csv"), snapshot_csv({{"1", "a", "5", "10"}}, "地理"));
    std::size_t steps = 0;
    try {
        analysis::read_history(analysis::folder_snapshots(folder.path()),
                               [&](const analysis::HistoryStep&) { ++steps; });
        FAIL() << "no error";
    } catch (const analysis::HistoryForumError& error) {
        const std::string what = error.what();
        // The message names the first file of the first forum and the first file of the other,
        // each with its forum.
        EXPECT_NE(what.find(folder.file("2026-12-07.csv") + " of \"地理\""), std::string::npos) << what;
        EXPECT_NE(what.find(folder.file("2026-12-21.csv") + " of \"历史\""), std::string::npos) << what;
    }
    // The first two snapshots are delivered as steps, and the third's forum ends the reading
    // before its own step.
    EXPECT_EQ(steps, 2u);
}

TEST(History, AMalformedSnapshotIsNamedByFileAndLineAfterTheStepsBeforeIt) {
    TempDir folder("korvel-ranvik-history");
    write_bytes(folder.file("2026-12-07.csv"), snapshot_csv({{"1", "a", "5", "10"}}));
    write_bytes(folder.file("2026-12-14.csv"), snapshot_csv({{"1", "a", "5", "10"}}) + "地理,1,2,\"b,5\n");
    write_bytes(folder.file("2026-12-21.csv"), snapshot_csv({{"1", "a", "5", "10"}}));
    std::size_t steps = 0;
    try {
        analysis::read_history(analysis::folder_snapshots(folder.path()),
                               [&](const analysis::HistoryStep&) { ++steps; });
        FAIL() << "no error";
    } catch (const exports::ExportReadError& error) {
        // rfind at position 0 checks that the message begins with that path and line.
        EXPECT_EQ(std::string(error.what()).rfind(folder.file("2026-12-14.csv") + ":3: ", 0), 0u) << error.what();
    }
    // Only the first snapshot's step comes before the error.
    EXPECT_EQ(steps, 1u);
}

TEST(History, AStepThatThrowsEndsTheReading) {
    TempDir folder("korvel-ranvik-history");
    std::vector<SnapshotFile> snapshots;
    for (int i = 0; i < 10; ++i) {
        snapshots.push_back({folder.file(std::to_string(i) + ".csv"), std::to_string(i)});
        write_bytes(snapshots.back().path, snapshot_csv({{"1", "a", "5", "10"}}));
    }
    std::size_t steps = 0;
    EXPECT_THROW(analysis::read_history(snapshots,
                                        [&](const analysis::HistoryStep&) {
                                            // The exception from the callback leaves read_history
                                            // unchanged, and no later snapshot is stepped.
                                            if (++steps == 3) throw std::runtime_error("stop");
                                        }),
                 std::runtime_error);
    EXPECT_EQ(steps, 3u);
}

// ---------------------------------------------------------------------------------------------
// The records and reports

SnapshotFigures figures_of(std::string snapshot, std::uint64_t members, std::optional<std::uint64_t> joined,
                           std::optional<std::uint64_t> left, std::optional<std::uint64_t> median) {
    // Levels are set so they sum to members: one at 18, members - 2 at 3, and one in slot 0, which
    // is written as level_other. members must be at least 2, or the unsigned subtraction wraps.
    SnapshotFigures f;
    f.snapshot = std::move(snapshot);
    f.members = members;
    f.joined = joined;
    f.left = left;
    f.experience_median = median;
    f.levels[18] = 1;
    f.levels[3] = members - 2;
    f.levels[0] = 1;
    return f;
}

TEST(HistoryOutput, CsvAndJsonLinesRecords) {
    std::string csv = analysis::history_csv_header();
    analysis::append_history_record(csv, analysis::HistoryFormat::csv, figures_of("2026-12-07", 5, {}, {}, 90));
    analysis::append_history_record(csv, analysis::HistoryFormat::csv, figures_of("=1+1,x", 6, 2, 1, {}));
    const std::vector<std::string> lines = lines_of(csv);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "snapshot,members,joined,left,experience_median,level_1,level_2,level_3,level_4,level_5,level_6,level_7,"
              "level_8,level_9,level_10,level_11,level_12,level_13,level_14,level_15,level_16,level_17,level_18,"
              "level_other");
    // Empty optionals become empty fields. Five members give 3 at level_3, 1 at level_18 and 1 at
    // level_other.
    EXPECT_EQ(lines[1], "2026-12-07,5,,,90,0,0,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,1");
    // A label beginning with "=" gets a leading apostrophe, and because it holds a comma it is
    // also quoted.
    EXPECT_EQ(lines[2], "\"'=1+1,x\",6,2,1,,0,0,4,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,1");

    std::string jsonl;
    analysis::append_history_record(jsonl, analysis::HistoryFormat::jsonl, figures_of("2026-12-07", 5, {}, {}, 90));
    // One appended record is one JSON object on its own line, so it parses alone.
    const auto record = nlohmann::json::parse(jsonl);
    EXPECT_EQ(record["snapshot"], "2026-12-07");
    EXPECT_TRUE(record["joined"].is_null());
    EXPECT_TRUE(record["left"].is_null());
    EXPECT_EQ(record["experience_median"], 90);
    // levels is an object keyed "1" to "18", with slot 0 kept apart as level_other.
    EXPECT_EQ(record["levels"].size(), 18u);
    EXPECT_EQ(record["levels"]["3"], 3);
    EXPECT_EQ(record["levels"]["17"], 0);
    EXPECT_EQ(record["level_other"], 1);
}

TEST(HistoryOutput, TheTextTableAndTheMemberLine) {
    const std::vector<SnapshotFigures> figures = {
        figures_of("2026-12-07", 3354, {}, {}, 1806), figures_of("2026-12-14", 3356, 4, 2, 1810),
        figures_of("2026-12-21", 3355, 1, 2, 1815), figures_of("第\x1b[2J周", 3360, 5, 0, {})};
    // Eight lines: a header, four rows, then lines not checked here before the member line and its
    // range line.
    const std::vector<std::string> lines = lines_of(analysis::history_text(figures, 80));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "snapshot    members  joined  left  experience median");
    // Counts take thousands separators, and an absent value is shown as "-".
    EXPECT_EQ(lines[1], "2026-12-07    3,354       -     -              1,806");
    EXPECT_EQ(lines[2], "2026-12-14    3,356       4     2              1,810");
    // A control character from a label is shown as U+FFFD, and the columns stay in line.
    EXPECT_EQ(lines[4], "第\uFFFD[2J周      3,360       5     0                  -");
    // One block for each snapshot, from the lowest count (3,354) to the highest (3,360), with
    // 3,355 and 3,356 in between.
    EXPECT_EQ(lines[6], "members over time  \u2581\u2583\u2582\u2588");
    EXPECT_EQ(lines[7], "                   3,354 to 3,360 members");

    // Narrow: only the newest snapshots that fit (40 columns: 21 beside the label).
    std::vector<SnapshotFigures> many;
    // Members run from 100 to 199, so the last 21 snapshots hold 179 to 199.
    for (int i = 0; i < 100; ++i) many.push_back(figures_of(std::to_string(i), 100 + i, 0, 0, 1));
    const std::vector<std::string> narrow = lines_of(analysis::history_text(many, 40));
    EXPECT_EQ(narrow[narrow.size() - 2], "members over time  ▁▁▂▂▂▃▃▃▄▄▅▅▅▆▆▆▇▇▇██");
    EXPECT_EQ(narrow.back(), "                   179 to 199 members, the last 21 of 100 snapshots");
}

TEST(HistoryOutput, MemberRecordsAndTheirTable) {
    analysis::MemberSighting present;
    present.snapshot = "2026-12-07";
    present.name = "@小明";
    present.present = true;
    present.rank = 744;
    present.level = 10;
    present.experience = 2902;
    // Only snapshot and name are set, and the other fields are left as constructed. The CSV shows
    // it with empty rank, level and experience, the JSON with nulls, and the table with "absent".
    analysis::MemberSighting absent;
    absent.snapshot = "2026-12-14";
    absent.name = "@小明";
    std::string csv = analysis::member_csv_header();
    analysis::append_member_record(csv, analysis::HistoryFormat::csv, present);
    analysis::append_member_record(csv, analysis::HistoryFormat::csv, absent);
    // A name beginning with "@" gets a leading apostrophe in CSV but not in JSON Lines.
    EXPECT_EQ(csv, "snapshot,name,rank,level,experience\n2026-12-07,'@小明,744,10,2902\n2026-12-14,'@小明,,,\n");
    std::string jsonl;
    analysis::append_member_record(jsonl, analysis::HistoryFormat::jsonl, absent);
    EXPECT_EQ(jsonl,
              "{\"snapshot\":\"2026-12-14\",\"name\":\"@小明\",\"rank\":null,\"level\":null,\"experience\":null}\n");
    // The sightings to show come first, then the names whose history is written.
    EXPECT_EQ(analysis::member_history_text({present, absent}, {"@小明"}),
              "@小明\n"
              "  snapshot    rank  level  experience\n"
              "  2026-12-07   744     10        2902\n"
              "  2026-12-14  absent\n");
}

}  // namespace
