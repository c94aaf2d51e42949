// korvel-ranvik-cli history as a person tracking a forum uses it: the real binary, run as a child
// process, on folders of snapshots and snapshot files written by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/snapshot_rows.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"
#include "tests/support/whole_file.h"

namespace {

using nlohmann::json;
using testing_support::lines_of;
using testing_support::run_to_completion;
using testing_support::TempDir;

const std::string kCli = KR_CLI_PATH;

using Row = testing_support::SnapshotRow;
using testing_support::snapshot_csv;
using testing_support::write_bytes;

// Serialises each row as one JSON object per line, in the field layout a JSONL snapshot uses: the
// given forum, page "1", the row's four values as strings and rank_change "-". Rows with no
// entries give an empty string.
std::string jsonl_of(const std::vector<Row>& rows, const std::string& forum = "地理") {
    std::string out;
    for (const Row& row : rows)
        out += json{{"forum", forum},    {"page", "1"},        {"rank", row.rank},
                    {"name", row.name},  {"level", row.level}, {"experience", row.experience},
                    {"rank_change", "-"}}
                   .dump() +
               "\n";
    return out;
}

// A tracked forum's folder of four weeks: 小明 (rank 3) leaves in the third week and comes back in
// the fourth, where it counts as joined; =x comes in the second week at rank 4, beyond the three
// ranks the week before covers, which is no evidence of joining (diff counts it apart too); levels 0
// and 19 count as other. A snapshot being written
// (malformed, as a half-written file is) and other files lie beside them, not read.
class CliHistory : public testing::Test {
protected:
    // Builds four snapshots of forum 地理 in one new folder. Three are CSV and one is JSONL, so a
    // history must read both formats side by side. The CSV weeks hold the name as '=x while the
    // JSONL week holds =x, and the later tests expect both to be the same member.
    void SetUp() override {
        folder_ = temp_.file("地理");
        // The folder must be new and writable before any snapshot can be written into it; a failed
        // mkdir ends the test here.
        ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
        write_bytes(folder_ + "/2026-12-07.csv",
                    snapshot_csv({{"1", "a", "12", "9000"}, {"2", "b", "10", "3000"}, {"3", "小明", "9", "2000"}}));
        write_bytes(folder_ + "/2026-12-14.jsonl", jsonl_of({{"1", "a", "12", "9100"},
                                                             {"2", "小明", "10", "3100"},
                                                             {"3", "b", "10", "3050"},
                                                             {"4", "=x", "0", "5"}}));
        write_bytes(folder_ + "/2026-12-21.csv",
                    snapshot_csv({{"1", "a", "12", "9200"}, {"2", "b", "10", "3060"}, {"3", "'=x", "19", "9"}}));
        write_bytes(folder_ + "/2026-12-28.csv", snapshot_csv({{"1", "a", "12", "9300"},
                                                               {"2", "小明", "10", "3500"},
                                                               {"3", "b", "10", "3070"},
                                                               {"4", "'=x", "2", "15"}}));
        write_bytes(folder_ + "/.2027-01-04.csv.part", "forum,page,rank,name\n地理,1,1,\"a");
        write_bytes(folder_ + "/notes.txt", "not a snapshot");
    }

    // Declared before folder_, so the temporary directory exists by the time SetUp names the forum
    // folder inside it.
    TempDir temp_{"korvel-ranvik-history"};
    std::string folder_;
};

// Worked numbers for the first record: levels 12, 10 and 9 give one each in those columns, and
// experience 9000, 3000 and 2000 give the median 3000. In week two, levels 12, 10, 10 and 0 give
// level_10=2 and level_other=1. Its experience sorts to 5, 3050, 3100, 9100, and the expected
// median 3050 is the lower of the two middle values.
TEST_F(CliHistory, CsvHasOneRecordPerSnapshotOldestFirst) {
    const auto result = run_to_completion(kCli, {"history", folder_, "--format", "csv"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // joined and left are empty on the first snapshot, which has nothing before it. Week three has
    // left=1 because 小明 is gone. Week four has joined=1 for 小明's return and level_2=1 for =x.
    EXPECT_EQ(lines_of(result.out),
              (std::vector<std::string>{
                  "snapshot,members,joined,left,experience_median,level_1,level_2,level_3,level_4,level_5,level_6,"
                  "level_7,level_8,level_9,level_10,level_11,level_12,level_13,level_14,level_15,level_16,level_17,"
                  "level_18,level_other",
                  "2026-12-07,3,,,3000,0,0,0,0,0,0,0,0,1,1,0,1,0,0,0,0,0,0,0",
                  "2026-12-14,4,0,0,3050,0,0,0,0,0,0,0,0,0,2,0,1,0,0,0,0,0,0,1",
                  "2026-12-21,3,0,1,3060,0,0,0,0,0,0,0,0,0,1,0,1,0,0,0,0,0,0,1",
                  "2026-12-28,4,1,0,3070,0,1,0,0,0,0,0,0,0,2,0,1,0,0,0,0,0,0,0",
              }));
}

// Here the per-level counts sit in a "levels" object keyed "1" to "18", with level_other as its
// own field. The first record's joined and left are JSON null rather than absent or zero.
TEST_F(CliHistory, JsonLinesHaveTheSameRecords) {
    const auto result = run_to_completion(kCli, {"history", folder_, "--format", "jsonl"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 4u);
    const json first = json::parse(lines[0]);
    EXPECT_EQ(first["snapshot"], "2026-12-07");
    EXPECT_EQ(first["members"], 3);
    EXPECT_TRUE(first["joined"].is_null());
    EXPECT_TRUE(first["left"].is_null());
    EXPECT_EQ(first["experience_median"], 3000);
    EXPECT_EQ(first["levels"].size(), 18u);
    EXPECT_EQ(first["levels"]["12"], 1);
    EXPECT_EQ(first["levels"]["1"], 0);
    const json third = json::parse(lines[2]);
    EXPECT_EQ(third["left"], 1);
    EXPECT_EQ(third["joined"], 0);
    EXPECT_EQ(third["level_other"], 1);
}

TEST_F(CliHistory, TextIsATableAndALineOfTheMembers) {
    // COLUMNS is fixed at 80 so that the table layout does not depend on the terminal the tests
    // run in.
    const auto result = run_to_completion(kCli, {"history", folder_}, {{"COLUMNS", "80"}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The sparkline has one block per snapshot, with the lowest block for the 3-member weeks and
    // the full block for the 4-member weeks. The line under it gives the range it spans.
    EXPECT_EQ(result.out,
              "snapshot    members  joined  left  experience median\n"
              "2026-12-07        3       -     -              3,000\n"
              "2026-12-14        4       0     0              3,050\n"
              "2026-12-21        3       0     1              3,060\n"
              "2026-12-28        4       1     0              3,070\n"
              "\n"
              "members over time  \u2581\u2588\u2581\u2588\n"
              "                   3 to 4 members\n");
}

// Each snapshot gives one row per --member, in the order the options were given. A snapshot
// without the member keeps the row with empty rank, level and experience. The CSV writes the name
// =x back as '=x.
TEST_F(CliHistory, AMemberWhoLeavesAndComesBackIsFollowed) {
    const auto csv =
        run_to_completion(kCli, {"history", folder_, "--member", "小明", "--member", "=x", "--format", "csv"});
    EXPECT_EQ(csv.exit_status, 0) << csv.err;
    EXPECT_EQ(lines_of(csv.out), (std::vector<std::string>{
                                     "snapshot,name,rank,level,experience",
                                     "2026-12-07,小明,3,9,2000",
                                     "2026-12-07,'=x,,,",
                                     "2026-12-14,小明,2,10,3100",
                                     "2026-12-14,'=x,4,0,5",
                                     "2026-12-21,小明,,,",
                                     "2026-12-21,'=x,3,19,9",
                                     "2026-12-28,小明,2,10,3500",
                                     "2026-12-28,'=x,4,2,15",
                                 }));
    // With one member there is one line per snapshot. A snapshot lacking the member gives null
    // values rather than a missing line.
    const auto jsonl = run_to_completion(kCli, {"history", folder_, "--member", "小明", "--format", "jsonl"});
    const std::vector<std::string> lines = lines_of(jsonl.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(json::parse(lines[1]), json::parse(R"({"snapshot":"2026-12-14","name":"小明","rank":2,"level":10,
                                                      "experience":3100})"));
    EXPECT_EQ(json::parse(lines[2]), json::parse(R"({"snapshot":"2026-12-21","name":"小明","rank":null,
                                                      "level":null,"experience":null})"));
    // The text form uses one indented table per member and writes a single "absent" where the
    // member is missing.
    const auto text = run_to_completion(kCli, {"history", folder_, "--member", "小明"});
    EXPECT_EQ(text.out,
              "小明\n"
              "  snapshot    rank  level  experience\n"
              "  2026-12-07     3      9        2000\n"
              "  2026-12-14     2     10        3100\n"
              "  2026-12-21  absent\n"
              "  2026-12-28     2     10        3500\n");
}

// Explicit paths bypass date sorting: the records follow the argument order, and joined/left
// compare each file with the one given before it. This holds even when that one is newer.
TEST_F(CliHistory, FilesAreReadInTheOrderGivenLabelledByTheirPaths) {
    const std::string extra = temp_.file("week 5.csv");
    // A file whose name is not a date is still accepted when named directly, and its label is the
    // path exactly as passed.
    write_bytes(extra, snapshot_csv({{"1", "a", "12", "9400"}}));
    const auto result = run_to_completion(
        kCli, {"history", folder_ + "/2026-12-28.csv", folder_ + "/2026-12-07.csv", extra, "--format", "csv"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 4u);
    // The first record has no predecessor, so joined and left are both empty.
    EXPECT_EQ(lines[1].substr(0, 15), "2026-12-28,4,,,");
    EXPECT_EQ(lines[2].substr(0, 15), "2026-12-07,3,0,");            // rank 3 of 4 is covered: 小明 stayed, b, a
    EXPECT_EQ(lines[3].substr(0, extra.size() + 3), extra + ",1,");  // labelled by its path as given
}

// ---------------------------------------------------------------------------------------------
// Folders of no and of one snapshot

TEST(CliHistoryFolders, NoSnapshotsIsAResultThatSaysSo) {
    // The folder holds only a .part file, which is skipped, so the folder counts as having no
    // snapshots. This is not an error in any format.
    TempDir temp("korvel-ranvik-history");
    write_bytes(temp.file(".2026-12-07.csv.part"), snapshot_csv({{"1", "a", "1", "1"}}));
    // Expected output per format: a sentence for text, the header alone for CSV, and nothing at
    // all for JSONL. Every format exits 0 with an empty stderr.
    const struct {
        const char* format;
        std::string out;
    } cases[] = {
        {"text", "no snapshots in " + temp.path() + "\n"},
        {"csv",
         "snapshot,members,joined,left,experience_median,level_1,level_2,level_3,level_4,level_5,level_6,level_7,"
         "level_8,level_9,level_10,level_11,level_12,level_13,level_14,level_15,level_16,level_17,level_18,"
         "level_other\n"},
        {"jsonl", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const auto result = run_to_completion(kCli, {"history", temp.path(), "--format", c.format});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST(CliHistoryFolders, OneSnapshotHasNothingToCompareWith) {
    TempDir temp("korvel-ranvik-history");
    // Experience 300000 and 2 have the median 2, the lower middle value, as with the four-member
    // weeks above. Levels 18 and 1 are each counted once in the levels object.
    write_bytes(temp.file("2026-12-07.csv"), snapshot_csv({{"1", "a", "18", "300000"}, {"2", "b", "1", "2"}}));
    const auto result = run_to_completion(kCli, {"history", temp.path(), "--format", "jsonl"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const json record = json::parse(result.out);
    EXPECT_EQ(record["members"], 2);
    EXPECT_TRUE(record["joined"].is_null());
    EXPECT_EQ(record["experience_median"], 2);
    EXPECT_EQ(record["levels"]["18"], 1);
    EXPECT_EQ(record["levels"]["1"], 1);
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST(CliHistoryErrors, ExitTwoWithOneLine) {
    // Three failures: a folder mixing two forums, a snapshot with an extra field, and a path that
    // does not exist. Each must exit 2 with exactly the expected single stderr line.
    TempDir temp("korvel-ranvik-history");
    const std::string two_forums = temp.file("two");
    ASSERT_EQ(::mkdir(two_forums.c_str(), 0700), 0);
    write_bytes(two_forums + "/2026-12-07.csv", snapshot_csv({{"1", "a", "5", "10"}}, "地理"));
    write_bytes(two_forums + "/2026-12-14.csv", snapshot_csv({{"1", "a", "5", "10"}}, "历史"));
    const std::string edited = temp.file("edited");
    ASSERT_EQ(::mkdir(edited.c_str(), 0700), 0);
    write_bytes(edited + "/2026-12-07.csv", snapshot_csv({{"1", "a", "5", "10"}}));
    write_bytes(edited + "/2026-12-14.csv", snapshot_csv({{"1", "a", "5", "10"}}) + "地理,1,2,b,5,10,-,extra\n");
    const std::string missing = temp.file("missing.csv");
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        std::string err;
        std::string out;
    } cases[] = {
        {"snapshots of two forums",
         {"history", two_forums, "--format", "csv"},
         "korvel-ranvik-cli: the snapshots are of two forums: " + two_forums + "/2026-12-07.csv of \"地理\", " +
             two_forums + "/2026-12-14.csv of \"历史\"\n",
         "2026-12-07,1,"},
        {"a snapshot edited by hand",
         {"history", edited, "--format", "csv"},
         "korvel-ranvik-cli: " + edited + "/2026-12-14.csv:3: 8 fields, not 7\n",
         "2026-12-07,1,"},
        {"a file that cannot be read",
         {"history", missing},
         "korvel-ranvik-cli: cannot read " + missing + ": No such file or directory\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto result = run_to_completion(kCli, c.arguments);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.err, c.err);
        // The records of the snapshots before the one that failed are written.
        if (!c.out.empty()) {
            // The record must follow a newline, that is, the CSV header. This shows the earlier
            // snapshot's record was written before the failure stopped the run.
            EXPECT_NE(result.out.find("\n" + c.out), std::string::npos) << result.out;
        }
    }
}

// A result that cannot be written (here a full disk) ends with status 1 and one line.
TEST(CliHistoryErrors, AnOutputThatCannotBeWrittenExitsOne) {
    // Writes to /dev/full fail with ENOSPC. The run uses a 60-second limit and sends stdout to
    // that device for each format in turn.
    TempDir temp("korvel-ranvik-history");
    write_bytes(temp.file("2026-12-07.csv"), snapshot_csv({{"1", "a", "5", "10"}}));
    for (const char* format : {"text", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        testing_support::ChildOutput output;
        output.stdout_file = "/dev/full";
        const auto run =
            run_to_completion(kCli, {"history", temp.path(), "--format", format}, {}, std::chrono::seconds(60), output);
        // Status 1 for an output failure, kept apart from the status 2 used for bad input above.
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "korvel-ranvik-cli: cannot write the result to stdout: No space left on device\n");
    }
}

// A folder of 1,500 daily snapshots (a few years of `track`), one of them in the future: all are
// read in date order; their records run to well over a pipe's capacity, and a reader that takes
// a line and goes away (`history ... | head`) ends it with status 1 and no message.
TEST(CliHistoryFolders, ThousandsOfSnapshotsInDateOrder) {
    TempDir temp("korvel-ranvik-history");
    // Dates are generated in ascending order, using days 1 to 28 so that every month is valid. The
    // bounds 2000 to 2004 would allow 1680 dates; the size checks stop at 1499. With 2999-12-31
    // that makes 1500.
    std::vector<std::string> dates;
    for (int year = 2000; year <= 2004 && dates.size() < 1499; ++year)
        for (int month = 1; month <= 12 && dates.size() < 1499; ++month)
            for (int day = 1; day <= 28 && dates.size() < 1499; ++day) {
                char date[40];  // room for any int, as GCC at -O1 cannot see the loops' bounds
                std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
                dates.push_back(date);
            }
    dates.push_back("2999-12-31");
    // Written newest first, so that the order of the folder's listing cannot pass for date order.
    for (std::size_t i = dates.size(); i-- > 0;)
        write_bytes(temp.file(dates[i] + ".csv"),
                    snapshot_csv({{"1", "a", "5", std::to_string(i)}, {"2", "b", "4", std::to_string(i % 7)}}));
    const auto csv = run_to_completion(kCli, {"history", temp.path(), "--format", "csv"});
    EXPECT_EQ(csv.exit_status, 0) << csv.err;
    const std::vector<std::string> lines = lines_of(csv.out);
    // One header line plus one record per snapshot, with the 2999 snapshot read and placed last.
    ASSERT_EQ(lines.size(), dates.size() + 1);
    // ASSERT rather than EXPECT, so the first out-of-order record ends the loop instead of
    // flooding the log with 1500 failures.
    for (std::size_t i = 0; i < dates.size(); ++i) ASSERT_EQ(lines[i + 1].substr(0, 11), dates[i] + ",") << i;

    const std::string err_path = temp.file("pipe.err");
    // stderr goes to a file so that it can be checked after the child's stdout has been closed
    // under it.
    testing_support::RunningChild child(kCli, {"history", temp.path(), "--member", "a", "--format", "jsonl"}, {},
                                        err_path);
    EXPECT_EQ(child.read_line(std::chrono::seconds(20)),
              "{\"snapshot\":\"2000-01-01\",\"name\":\"a\",\"rank\":1,\"level\":5,\"experience\":0}");
    // Closing the read end while the child still has well over a pipe's capacity to write makes
    // its next write fail, like a pipeline whose reader has quit.
    child.close_output();
    EXPECT_EQ(child.wait_for_exit(std::chrono::seconds(20)), 1);
    EXPECT_EQ(testing_support::read_whole_file(err_path), "");
}

}  // namespace

namespace {

// Each case appends its options to a CSV run of the fixture folder and compares the dates of the
// records kept.
TEST_F(CliHistory, SinceAndUntilKeepThePeriodAskedFor) {
    struct Case {
        const char* title;
        std::vector<std::string> options;
        std::vector<std::string> snapshots;
    };
    // --since and --until include their own days. 36500d counts days back from today and reaches
    // past all four weeks. An empty period is still a successful run.
    const Case cases[] = {
        {"both, each day included", {"--since", "2026-12-14", "--until", "2026-12-21"}, {"2026-12-14", "2026-12-21"}},
        {"days back, far enough for all",
         {"--since", "36500d"},
         {"2026-12-07", "2026-12-14", "2026-12-21", "2026-12-28"}},
        {"nothing in the period", {"--until", "2000-01-01"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> arguments = {"history", folder_, "--format", "csv"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto result = run_to_completion(kCli, arguments);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        std::vector<std::string> snapshots;
        // Starts after the header and takes the first 10 characters of each line as its date. The
        // loop relies on the output ending in a newline. With only a header, the first position
        // equals the size and no date is taken.
        for (std::size_t at = result.out.find('\n') + 1; at < result.out.size(); at = result.out.find('\n', at) + 1) {
            snapshots.push_back(result.out.substr(at, 10));
        }
        EXPECT_EQ(snapshots, c.snapshots) << result.out;
    }
}

TEST_F(CliHistory, WhatCannotBeUsedIsRefusedInOneLine) {
    const std::string odd = temp_.file("week\x1b[2J.csv");
    write_bytes(odd, snapshot_csv({{"1", "a", "5", "10"}}) + "地理,1,2,b,5,10,-,extra\n");
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {"--since that is no date", {"history", folder_, "--since", "yesterday"}, "--since: \"yesterday\" is no date"},
        {"--until takes a date only", {"history", folder_, "--until", "30d"}, "--until: \"30d\" is no date"},
        {"a period with a file not named for a date",
         {"history", odd, "--since", "2026-01-01"},
         "week\xEF\xBF\xBD[2J.csv is not named for a date"},
        {"an empty member", {"history", folder_, "--member", ""}, "--member: a NAME is empty"},
        {"a member that is not UTF-8", {"history", folder_, "--member", "\xFF"}, "--member: a NAME is not valid UTF-8"},
        {"a path with an escape sequence, shown printable", {"history", odd}, "week\xEF\xBF\xBD[2J.csv:3: 8 fields"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto result = run_to_completion(kCli, c.arguments);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        // The escape byte from the path must never reach stderr. The expected messages show it
        // replaced by a printable character.
        EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
        // Every refusal is exactly one line of stderr, whatever the cause.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

}  // namespace
