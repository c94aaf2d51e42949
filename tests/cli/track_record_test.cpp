// track and the folder's record, the real binary against the sample server: each snapshot recorded
// as it is put in place; a file the record does not hold set aside, never taken for today's; a
// folder of an earlier version recorded from its files; a rename broken off finished; the older
// snapshots compressed (or kept plain), and every reader taking them as they are.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/track_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/whole_file.h"

namespace {

using namespace track_testing;
using nlohmann::json;

// The record's lines as JSON objects.
std::vector<json> record_of(const std::string& folder) {
    std::vector<json> lines;
    std::ifstream in(folder + "/record.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

// Moves today's recorded snapshot to `date`, in the folder and in its record, as if it had been
// taken that day.
void move_to(const std::string& folder, const std::string& date) {
    fs::rename(folder + "/" + today() + ".csv", folder + "/" + date + ".csv");
    std::string record = read_whole_file(folder + "/record.jsonl");
    for (std::size_t at; (at = record.find(today())) != std::string::npos;) record.replace(at, today().size(), date);
    std::ofstream(folder + "/record.jsonl") << record;
}

TEST_F(Track, EachSnapshotIsRecordedAndOnlyARecordedFileIsOne) {
    const std::string forum = "members-65";
    ASSERT_EQ(track(forum).exit_status, 0);
    const std::string base = folder(forum) + "/";
    EXPECT_EQ(files_in(folder(forum)), (std::vector<std::string>{today() + ".csv"}));
    std::vector<json> record = record_of(folder(forum));
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0]["file"], today() + ".csv");
    EXPECT_EQ(record[0]["members"], 65);
    EXPECT_EQ(record[0]["stated"], 65);
    EXPECT_EQ(record[0]["pages"], 4);
    EXPECT_EQ(record[0]["complete"], true);
    EXPECT_EQ(record[0]["bytes"], fs::file_size(base + today() + ".csv"));

    // Yesterday's, say; and a file made by hand at today's name, which must not pass for today's.
    move_to(folder(forum), "2026-12-01");
    std::ofstream(base + today() + ".csv") << "";
    const Completed run = track(forum);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find(base + today() +
                           ".csv is not a snapshot track completed (the folder's record does not "
                           "hold it): set aside as ." +
                           today() + ".csv.aside"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(files_in(folder(forum)),
              (std::vector<std::string>{"." + today() + ".csv.aside", "2026-12-01.csv.zst", today() + ".csv"}));
    EXPECT_EQ(read_whole_file(base + today() + ".csv"), exported(forum));
    record = record_of(folder(forum));
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0]["file"], "2026-12-01.csv.zst");
    EXPECT_EQ(record[0]["bytes"], fs::file_size(base + "2026-12-01.csv.zst"));
    EXPECT_EQ(record[1]["previous"], "2026-12-01.csv.zst");
    EXPECT_EQ(record[1]["joined"], 0);
    EXPECT_LT(fs::file_size(base + "2026-12-01.csv.zst") * 2, fs::file_size(base + today() + ".csv"));
    EXPECT_NE(run.out.find("(" + base + "2026-12-01.csv.zst)"), std::string::npos) << run.out;

    // Every reader takes the compressed snapshot as it is.
    const Completed diff = run_to_completion(kCli, {"diff", folder(forum)});
    EXPECT_EQ(diff.exit_status, 0) << diff.err;
    EXPECT_NE(diff.out.find("joined: 0, left: 0, stayed: 65"), std::string::npos) << diff.out;
    const Completed history = run_to_completion(kCli, {"history", folder(forum), "--format", "csv"});
    EXPECT_EQ(history.exit_status, 0) << history.err;
    EXPECT_EQ(history.err, "");
    EXPECT_NE(history.out.find("\n2026-12-01,65,"), std::string::npos) << history.out;
}

TEST_F(Track, AFolderOfAnEarlierVersionIsRecordedFromItsFiles) {
    const std::string forum = "members-45";
    const std::string base = folder(forum) + "/";
    fs::create_directories(folder(forum));
    std::ofstream(base + "2026-12-01.csv") << exported(forum);
    std::ofstream(base + "2026-12-02.csv") << "not an export\n";

    const Completed run = track(forum, {"--keep-plain"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("recorded 1 snapshot(s) in " + base + "record.jsonl"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": not a snapshot; set aside as .2026-12-02.csv.aside"), std::string::npos) << run.err;
    EXPECT_EQ(files_in(folder(forum)),
              (std::vector<std::string>{".2026-12-02.csv.aside", "2026-12-01.csv", today() + ".csv"}))
        << "--keep-plain";
    const std::vector<json> record = record_of(folder(forum));
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0]["members"], 45);
    EXPECT_TRUE(record[0]["stated"].is_null()) << "an earlier version's snapshot: the count it saw is not known";
}

TEST_F(Track, SnapshotsCompressedInOneRunStillNameEachOtherInTheRecord) {
    const std::string forum = "members-25";
    const std::string base = folder(forum) + "/";
    fs::create_directories(folder(forum));
    const std::string rows = exported(forum);
    for (const char* name : {"2026-12-01.csv", "2026-12-02.csv"}) std::ofstream(base + name) << rows;

    ASSERT_EQ(track(forum).exit_status, 0);
    EXPECT_EQ(files_in(folder(forum)),
              (std::vector<std::string>{"2026-12-01.csv.zst", "2026-12-02.csv.zst", today() + ".csv"}));
    const std::vector<json> record = record_of(folder(forum));
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[1]["previous"], "2026-12-01.csv.zst");
    EXPECT_EQ(record[2]["previous"], "2026-12-02.csv.zst");
}

TEST_F(Track, ARenameBrokenOffAfterTheRecordIsFinishedWithoutARequest) {
    const std::string forum = "members-30";
    ASSERT_EQ(track(forum).exit_status, 0);
    const std::string base = folder(forum) + "/";
    fs::rename(base + today() + ".csv", base + todays_part());
    // What a run broken off while it wrote the record or compressed a snapshot leaves; and a file
    // of somebody else's, kept.
    for (const char* name : {"record.jsonl.korvel-ranvik-part-Ab12Cd", "2026-12-01.csv.zst.korvel-ranvik-part-x9Y8z7",
                             "notes.txt.korvel-ranvik-part-aaaaaa"}) {
        std::ofstream(base + name) << "half";
    }
    server_.send_signal(SIGTERM);
    ASSERT_EQ(server_.wait_for_exit(std::chrono::seconds(10)), 0);

    const Completed run = track(forum);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(
        run.err.find("the snapshot " + base + today() + ".csv is in place (the run that recorded it broke off before)"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("today's snapshot of " + forum + " is complete"), std::string::npos) << run.err;
    EXPECT_EQ(files_in(folder(forum)),
              (std::vector<std::string>{today() + ".csv", "notes.txt.korvel-ranvik-part-aaaaaa"}));
}

}  // namespace
