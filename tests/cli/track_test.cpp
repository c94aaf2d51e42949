// korvel-ranvik-cli track, the real binary, against the sample server: a forum's folder over
// several runs. A complete snapshot is the bytes `export` writes of the same pages; a run that
// broke off leaves only a hidden .part, which the next run continues into the same bytes; a day
// already complete costs no request; two runs of one forum never write at once; and nothing a run
// refuses is lost or overwritten.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/track_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

using namespace track_testing;

TEST_F(Track, ASnapshotIsTheExportAndADayAlreadyCompleteCostsNoRequest) {
    const std::string forum = "members-65";
    const Completed first = track(forum);
    ASSERT_EQ(first.exit_status, 0) << first.err;
    const std::string snapshot = folder(forum) + "/" + today() + ".csv";
    EXPECT_EQ(files_in(folder(forum)), std::vector<std::string>{today() + ".csv"});
    EXPECT_EQ(read_whole_file(snapshot), exported(forum));
    EXPECT_EQ(first.out, "first snapshot: 65 members (" + snapshot + ")\n");
    EXPECT_NE(first.err.find("export complete: 4 pages, 65 members written"), std::string::npos) << first.err;

    // With the server gone, any request would fail the run.
    server_.send_signal(SIGTERM);
    ASSERT_EQ(server_.wait_for_exit(std::chrono::seconds(10)), 0);
    const Completed again = track(forum);
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(again.err, "korvel-ranvik-cli: today's snapshot of " + forum + " is complete: " + snapshot + "\n");
    EXPECT_EQ(again.out, "");
    const Completed quiet = track(forum, {"--quiet"});
    EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
    EXPECT_EQ(quiet.err + quiet.out, "");
}

TEST_F(Track, ARunThatBrokeOffLeavesOnlyItsPartWhichTheNextRunFinishesIntoTheSameBytes) {
    // The first request for page 3 fails; with no retries, the first run stops there.
    const std::string forum = "members-90-fail503-p3-x1";
    const Completed broken = track(forum, {"--retries", "0"});
    ASSERT_EQ(broken.exit_status, 1) << broken.err;
    EXPECT_EQ(files_in(folder(forum)), std::vector<std::string>{todays_part()});
    // The line that continues it is the same track command, as given.
    EXPECT_NE(broken.err.find("to continue, run: " + kCli + " track " + forum + " --dir " + dir_.path() +
                              " --delay 0 --retries 0\n"),
              std::string::npos)
        << broken.err;

    const Completed continued = track(forum, {"--retries", "0"});
    ASSERT_EQ(continued.exit_status, 0) << continued.err;
    EXPECT_NE(continued.err.find("(continued after 40 rows)"), std::string::npos) << continued.err;
    EXPECT_EQ(files_in(folder(forum)), std::vector<std::string>{today() + ".csv"});
    EXPECT_EQ(read_whole_file(folder(forum) + "/" + today() + ".csv"), exported(forum));
}

TEST_F(Track, AnUnfinishedSnapshotOfAnEarlierDayKeepsItsDateAndIsComparedWithTheSnapshotBeforeIt) {
    const std::string forum = "members-50-fail503-p2-x1";
    ASSERT_EQ(track(forum, {"--retries", "0", "--format", "jsonl"}).exit_status, 1);
    const std::string base = folder(forum) + "/";
    fs::rename(base + todays_part("jsonl"), base + ".2026-12-01.jsonl.part");
    // An older complete snapshot, of fewer members: the change is counted against it.
    const std::string whole = exported(forum, "jsonl");
    const std::string older = whole.substr(0, whole.find("\n", whole.find("\"rank\":\"45\"")) + 1);
    std::ofstream(base + "2026-11-24.jsonl") << older;
    // A snapshot dated in the future (a clock set wrong once) is not the one before.
    std::ofstream(base + "2031-01-06.jsonl") << "{\"forum\":\"elsewhere\",\"page\":\"1\",\"rank\":\"1\",\"name\":\"x\","
                                                "\"level\":\"1\",\"experience\":\"1\",\"rank_change\":\"-\"}\n";

    const Completed continued = track(forum, {"--retries", "0", "--format", "jsonl"});
    ASSERT_EQ(continued.exit_status, 0) << continued.err;
    // The older snapshot is compressed; the one taken stays plain, and so does the newest.
    EXPECT_EQ(files_in(folder(forum)),
              (std::vector<std::string>{"2026-11-24.jsonl.zst", "2026-12-01.jsonl", "2031-01-06.jsonl"}));
    EXPECT_EQ(read_whole_file(base + "2026-12-01.jsonl"), whole);
    // Both are recorded snapshots, so whole: the five past the old one's last rank joined.
    EXPECT_EQ(continued.out.substr(0, continued.out.find("\n\n")),
              "old: 45 members, ranks 1–45, forum " + forum + " (" + base +
                  "2026-11-24.jsonl.zst)\nnew: 50 members, "
                  "ranks 1–50, forum " +
                  forum + " (" + base + "2026-12-01.jsonl)\njoined: 5, left: 0, stayed: 45");
}

TEST_F(Track, TheWholeRankingOnly) {
    const Completed run = track("members-33", {"--from", "2"});
    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_NE(run.err.find("--from and --to are for export"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder("members-33")));
}

TEST_F(Track, TwoRunsOfOneForumNeverWriteAtOnceAndAStopKeepsTheWholePages) {
    const std::string forum = "members-400";
    // A slow run: a second between pages.
    RunningChild first(kCli, {"track", forum, "--dir", dir_.path(), "--delay", "1000"},
                       {{"KORVEL_RANVIK_WEB_HOST", host_}});
    const std::string part = folder(forum) + "/" + todays_part();
    for (int i = 0; i < 100 && (!fs::exists(part) || fs::file_size(part) == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(part));
    const Completed second = track(forum);
    EXPECT_EQ(second.exit_status, 2) << second.err;
    EXPECT_NE(second.err.find("another track (process " + std::to_string(first.pid()) + ") of " + forum +
                              " is running in " + folder(forum)),
              std::string::npos)
        << second.err;

    first.send_signal(SIGTERM);
    EXPECT_EQ(first.wait_for_exit(std::chrono::seconds(10)), 143);
    EXPECT_EQ(files_in(folder(forum)), std::vector<std::string>{todays_part()});
    // Whole pages only, and the next run finishes the same bytes as one export.
    const std::string kept = read_whole_file(part);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n') % 20, 1) << kept.size();
    const Completed finished = track(forum);
    ASSERT_EQ(finished.exit_status, 0) << finished.err;
    EXPECT_EQ(read_whole_file(folder(forum) + "/" + today() + ".csv"), exported(forum));
}

TEST_F(Track, AFullDiskStopsTheRunAndTheNextOneFinishesIt) {
    const std::string forum = "members-300";
    const std::string arguments_dir = dir_.path();
    testing_support::ChildOutput limited;
    limited.file_size_limit = 6000;  // a few pages
    const Completed full = run_to_completion(kCli, {"track", forum, "--dir", arguments_dir, "--delay", "0"},
                                             {{"KORVEL_RANVIK_WEB_HOST", host_}}, std::chrono::seconds(60), limited);
    EXPECT_EQ(full.exit_status, 1) << full.err;
    EXPECT_EQ(files_in(folder(forum)), std::vector<std::string>{todays_part()});
    const Completed finished = track(forum);
    ASSERT_EQ(finished.exit_status, 0) << finished.err;
    EXPECT_EQ(read_whole_file(folder(forum) + "/" + today() + ".csv"), exported(forum));
}

TEST_F(Track, TheFolderIsNamedForTheForumAndFoundWhereTheDesktopKeepsData) {
    struct Case {
        std::string forum;
        std::string folder;
    };
    const Case cases[] = {{"古文 a&b", "古文 a&b"}, {"a/b", "a%2Fb"}, {".hidden", "%2Ehidden"}};
    const TempDir data("korvel-ranvik-data");
    for (const Case& c : cases) {
        const Completed run = run_to_completion(kCli, {"track", c.forum, "--delay", "0", "-q"},
                                                {{"KORVEL_RANVIK_WEB_HOST", host_}, {"XDG_DATA_HOME", data.path()}});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err + run.out, "");
        EXPECT_TRUE(fs::exists(data.path() + "/korvel-ranvik/" + c.folder + "/" + today() + ".csv")) << c.forum;
    }
    // Without XDG_DATA_HOME (or with a relative one), under HOME.
    for (const std::optional<std::string>& data_home :
         {std::optional<std::string>(), std::optional<std::string>("rel")}) {
        const Completed run =
            run_to_completion(kCli, {"track", "members-20", "--delay", "0", "-q"},
                              {{"KORVEL_RANVIK_WEB_HOST", host_}, {"XDG_DATA_HOME", data_home}, {"HOME", data.path()}});
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }
    EXPECT_TRUE(fs::exists(data.path() + "/.local/share/korvel-ranvik/members-20/" + today() + ".csv"));

    // A folder that cannot be made.
    std::ofstream(data.file("a file")) << "x";
    const Completed refused = track("members-20", {"--dir", data.file("a file") + "/sub"});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_NE(refused.err.find("cannot make " + data.file("a file") + "/sub/members-20: Not a directory"),
              std::string::npos)
        << refused.err;
}

TEST_F(Track, ASnapshotOfAnotherForumInTheFolderIsNotComparedWith) {
    const std::string forum = "members-25";
    fs::create_directories(folder(forum));
    std::ofstream(folder(forum) + "/2026-01-05.csv") << "forum,page,rank,name,level,experience,rank_change\n"
                                                        "elsewhere,1,1,someone,3,40,-\n";
    const Completed run = track(forum);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("is of the forum \"elsewhere\": nothing to compare with"), std::string::npos) << run.err;
}

}  // namespace

namespace {

TEST_F(Track, AClockSetBackIsSaidSoRatherThanAFirstSnapshot) {
    const std::string forum = "members-25";
    fs::create_directories(folder(forum));
    std::ofstream(folder(forum) + "/2099-01-05.csv") << exported(forum);
    const Completed run = track(forum);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.find("the newest snapshot is of 2099-01-05, after today: has the clock been set back?"), 0u)
        << run.out;
}

}  // namespace
