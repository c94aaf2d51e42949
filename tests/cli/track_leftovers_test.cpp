// What an earlier run (or somebody) left in a tracked forum's folder never mislabels a day, blocks
// the timer or ends as a snapshot with members missing; and nothing in the folder is written
// through a link or waited on as a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/track_fixture.h"

namespace {

using namespace track_testing;

// The date `days` before today.
std::string days_ago(int days) {
    // Subtracting whole days of 86400 seconds from now and taking the local date of that instant;
    // 7 days goes back 604800 seconds, and the cast keeps the product in time_t.
    const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    std::tm local{};
    localtime_r(&then, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

// ".NAME" (built by appending: GCC 12 warns wrongly, -Wrestrict, of "." + std::string).
std::string hidden(const std::string& name) {
    std::string dotted = ".";
    dotted += name;
    return dotted;
}

// Makes `path` look last written `hours` ago.
void written_hours_ago(const std::string& path, int hours) {
    // Both the access and the modification time are set to the same instant, with no microseconds;
    // lutimes stamps the path itself and would not follow a link. With hours 7 the stamp is 25200
    // seconds before now, and 0 stamps it as just written.
    const timeval then{std::time(nullptr) - hours * 3600, 0};
    const timeval times[2] = {then, then};
    ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

// The first `pages` pages of an export's CSV (one header line, 20 rows a page).
std::string first_pages(const std::string& csv, int pages) {
    std::size_t end = 0;
    for (int line = 0; line < 1 + pages * 20; ++line) end = csv.find('\n', end) + 1;
    return csv.substr(0, end);
}

// Every row of page `page` taken out.
std::string without_page(const std::string& csv, int page) {
    // Lines are dropped when their second comma-separated field equals `page`. The header's second
    // field is "page", never a number, so it is always kept. Page 3 taken out of
    // first_pages(whole, 4) leaves pages 1, 2 and 4, the gap the third case expects to be named.
    std::string kept;
    std::size_t start = 0;
    while (start < csv.size()) {
        const std::size_t end = csv.find('\n', start) + 1;
        const std::string line = csv.substr(start, end - start);
        const std::size_t comma = line.find(',');
        if (line.substr(comma + 1, line.find(',', comma + 1) - comma - 1) != std::to_string(page)) kept += line;
        start = end;
    }
    return kept;
}

// Each case gets a fresh folder, so nothing set aside or finished in one case is seen by the next.
// Every case ends with today's snapshot equal to one whole export.
TEST_F(Track, LeftoversAreSetAsideOrTakenUpAndTheDayIsAlwaysItsOwn) {
    const std::string forum = "members-90";
    const std::string whole = exported(forum);
    const std::string yesterday = days_ago(1);
    struct Case {
        const char* title;
        std::string part;   // its file name
        std::string bytes;  // what it holds ("" with `link` or `fifo`)
        int hours_old = 0;  // since its last write
        bool link = false;  // a symbolic link to a file outside the folder
        bool fifo = false;
        std::vector<std::string> after;  // the folder's files afterwards
        std::string said;                // part of stderr
    };
    const std::string aside_jsonl = hidden(today() + ".jsonl.aside");
    const std::string aside_csv = hidden(today() + ".csv.aside");
    const std::string aside_yesterday = hidden(yesterday + ".csv.aside");
    // In each case whose `said` is set, the first name in `after` is where the part is set aside;
    // the check of its kept bytes reads that name.
    const Case cases[] = {
        {"a part of the other format",
         todays_part("jsonl"),
         "{\"forum\":\"members-90\"}\n",
         0,
         false,
         false,
         {aside_jsonl, today() + ".csv"},
         "it is a jsonl snapshot and this run writes csv"},
        {"a part of another forum",
         todays_part(),
         "forum,page,rank,name,level,experience,rank_change\n"
         "elsewhere,1,1,someone,3,40,-\n",
         0,
         false,
         false,
         {aside_csv, today() + ".csv"},
         "it holds rows of the forum \"elsewhere\""},
        {"a part whose pages do not follow on",
         todays_part(),
         without_page(first_pages(whole, 4), 3),
         0,
         false,
         false,
         {aside_csv, today() + ".csv"},
         "its pages do not follow on (page 4 after page 2)"},
        {"a part of yesterday, too old to be yesterday's",
         hidden(yesterday + ".csv.part"),
         first_pages(whole, 2),
         7,
         false,
         false,
         {aside_yesterday, today() + ".csv"},
         "it was last written 7 hours ago"},
        {"a part of last week holding no page",
         hidden(days_ago(7) + ".csv.part"),
         "forum,page,rank,name,level,experience,rank_change\n",
         170,
         false,
         false,
         {today() + ".csv"},
         ""},
        {"a link at today's part",
         todays_part(),
         "",
         0,
         true,
         false,
         {aside_csv, today() + ".csv"},
         "it is not a regular file"},
        {"a FIFO at today's part",
         todays_part(),
         "",
         0,
         false,
         true,
         {aside_csv, today() + ".csv"},
         "it is not a regular file"},
    };
    const std::string outside = dir_.file("outside");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The file is written again before every case, so the link case always points at known
        // bytes, and every case checks afterwards that they are unchanged.
        std::ofstream(outside) << "not to be touched";
        const std::string forum_dir = dir_.file("run-" + std::to_string(n++));
        const std::string base = forum_dir + "/" + forum + "/";
        fs::create_directories(base);
        if (c.link) {
            fs::create_symlink(outside, base + c.part);
        } else if (c.fifo) {
            ASSERT_EQ(::mkfifo((base + c.part).c_str(), 0600), 0);
        } else {
            std::ofstream(base + c.part) << c.bytes;
            written_hours_ago(base + c.part, c.hours_old);
        }
        // Each case runs the CLI itself rather than through track(), since its --dir is the case's
        // own folder; the run is bounded at 60 seconds.
        const Completed run = run_to_completion(kCli, {"track", forum, "--dir", forum_dir, "--delay", "0"},
                                                {{"KORVEL_RANVIK_WEB_HOST", host_}}, std::chrono::seconds(60));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        std::vector<std::string> expected = c.after;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files_in(base), expected);
        EXPECT_EQ(read_whole_file(base + today() + ".csv"), whole);
        // The last-week case holds only a header and has no `said`, so no set-aside message is
        // looked for; its part is expected simply to be gone.
        if (!c.said.empty()) {
            EXPECT_NE(run.err.find("set aside " + base + c.part + " as "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        }
        // A link or FIFO has no bytes of its own to compare, so only set-aside regular files are
        // read back.
        if (!c.link && !c.fifo && !c.said.empty()) {
            EXPECT_EQ(read_whole_file(base + c.after.front()), c.bytes) << "what was set aside is kept whole";
        }
        EXPECT_EQ(read_whole_file(outside), "not to be touched");
    }
}

TEST_F(Track, AFreshPartOfYesterdayIsFinishedAsYesterdaysAndAnotherOfItsDayIsSetAside) {
    const std::string forum = "members-90";
    const std::string whole = exported(forum);
    const std::string base = folder(forum) + "/";
    fs::create_directories(base);
    const std::string yesterday = days_ago(1);
    // Two pages are written, stamped 2 hours old. The otherwise alike case in the table, stamped 7
    // hours old, is set aside instead.
    std::ofstream(base + hidden(yesterday + ".csv.part")) << first_pages(whole, 2);
    written_hours_ago(base + hidden(yesterday + ".csv.part"), 2);
    std::ofstream(base + today() + ".csv") << whole;
    const Completed first = track(forum);
    ASSERT_EQ(first.exit_status, 0) << first.err;
    EXPECT_EQ(files_in(base), (std::vector<std::string>{yesterday + ".csv", today() + ".csv"}));
    EXPECT_EQ(read_whole_file(base + yesterday + ".csv"), whole);
    // Only a later day's snapshot is there: nothing before it, but it is not the first.
    EXPECT_EQ(first.out, "no snapshot before it to compare with: 90 members (" + base + yesterday + ".csv)\n");

    // A part of a day complete already would replace it: set aside, and today's is taken.
    std::ofstream(base + hidden(yesterday + ".csv.part")) << first_pages(whole, 1);
    const Completed second = track(forum);
    ASSERT_EQ(second.exit_status, 0) << second.err;
    EXPECT_NE(second.err.find("the snapshot of its day is complete already"), std::string::npos) << second.err;
    EXPECT_EQ(files_in(base),
              (std::vector<std::string>{hidden(yesterday + ".csv.aside"), yesterday + ".csv", today() + ".csv"}));
    EXPECT_EQ(read_whole_file(base + yesterday + ".csv"), whole);
}

TEST_F(Track, TheLockIsNeverWrittenThroughALinkNorWaitedOnAsAFifo) {
    const std::string outside = dir_.file("outside");
    // Each kind uses its own forum, so the FIFO case does not find the link left by the link case.
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link");
        std::ofstream(outside) << "not to be touched";
        const std::string forum = fifo ? "members-21" : "members-22";
        fs::create_directories(folder(forum));
        const std::string lock = folder(forum) + "/.lock";
        if (fifo) {
            ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
        } else {
            fs::create_symlink(outside, lock);
        }
        const Completed run = track(forum);
        // Exit status 2 is the refusal. files_in leaves out .lock, so an empty list means the
        // refusal left no part or snapshot behind.
        EXPECT_EQ(run.exit_status, 2) << run.err;
        EXPECT_NE(run.err.find(lock + " is not a regular file"), std::string::npos) << run.err;
        EXPECT_EQ(read_whole_file(outside), "not to be touched");
        EXPECT_TRUE(files_in(folder(forum)).empty());
    }
}

}  // namespace
