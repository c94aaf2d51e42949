// korvel-ranvik-cli report as people use it: the real binary, run as a child process, on a tracked
// forum's folder and on export files written by the test; what it refuses, with which status, and
// that FILE is a whole page or left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

using testing_support::run_to_completion;

const std::string kCli = KR_CLI_PATH;
constexpr const char* kHeader = "forum,page,rank,name,level,experience,rank_change\n";

std::string rows(const std::string& forum, const std::vector<std::string>& names) {
    std::string text = kHeader;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += forum + ",1," + std::to_string(i + 1) + "," + names[i] + ",5," + std::to_string(1000 - i) + ",-\n";
    }
    return text;
}

void write(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The temporary files for `target` left in its folder (TARGET.korvel-ranvik-part-XXXXXX).
std::vector<std::string> leftovers(const std::string& target) {
    const std::filesystem::path path(target);
    const std::string prefix = path.filename().string() + ".korvel-ranvik-part";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        if (entry.path().filename().string().starts_with(prefix)) left.push_back(entry.path().filename().string());
    }
    return left;
}

class ReportCommand : public ::testing::Test {
protected:
    // A tracked forum's folder with two snapshots (and a file being written, which is no snapshot).
    void SetUp() override {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        write(folder + "/2026-12-07.csv", rows("地理", {"a", "b", "c"}));
        write(folder + "/2026-12-14.csv", rows("地理", {"a", "c", "d"}));
        write(folder + "/.2026-12-21.csv.part", rows("地理", {"x"}));
    }

    testing_support::TempDir dir{"korvel-ranvik-report"};
    std::string folder = dir.file("地理");
    std::string page = dir.file("report.html");
};

TEST_F(ReportCommand, AFolderMakesOnePageOfItsCompleteSnapshots) {
    const auto run = run_to_completion(kCli, {"report", folder, "-o", page});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const std::string html = testing_support::read_whole_file(page);
    EXPECT_NE(html.find("2 snapshots, <bdi>2026-12-07</bdi> to <bdi>2026-12-14</bdi>"), std::string::npos);
    EXPECT_EQ(html.find("2026-12-21"), std::string::npos);
    EXPECT_NE(html.find("joined: 1, left: 1, stayed: 2"), std::string::npos);
    EXPECT_NE(html.find("<meta name=\"generator\" content=\"korvel-ranvik-cli " KR_EXPECTED_VERSION "\">"),
              std::string::npos);
    EXPECT_EQ(leftovers(page), std::vector<std::string>{});
}

TEST_F(ReportCommand, FilesAreReadInTheOrderGivenAndTopCutsTheLists) {
    const std::string old_file = dir.file("may.csv");
    const std::string new_file = dir.file("june.csv");
    write(old_file, rows("地理", {"a", "b", "c", "d"}));
    write(new_file, rows("地理", {"w", "x", "y", "z"}));
    const auto run = run_to_completion(kCli, {"report", old_file, new_file, "-o", page, "--top", "2"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string html = testing_support::read_whole_file(page);
    // Files not named for a date are labelled by their paths as given.
    EXPECT_NE(html.find("From <bdi>" + old_file + "</bdi> to <bdi>" + new_file + "</bdi>"), std::string::npos);
    EXPECT_NE(html.find("<h3>joined <span class=\"count\">4 members</span></h3><p class=\"note\">the first 2 by new "
                        "rank</p>"),
              std::string::npos);
    EXPECT_NE(html.find("<bdi>x</bdi>"), std::string::npos);
    EXPECT_EQ(html.find("<bdi>y</bdi>"), std::string::npos);
}

TEST_F(ReportCommand, OneFileIsAReportOfOneSnapshot) {
    const auto run = run_to_completion(kCli, {"report", folder + "/2026-12-14.csv", "-o", page});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string html = testing_support::read_whole_file(page);
    EXPECT_NE(html.find("One snapshot, <bdi>2026-12-14</bdi>"), std::string::npos);
    EXPECT_EQ(html.find("id=\"changes\""), std::string::npos);
}

// What is refused leaves an earlier page at FILE as it was, and no temporary file beside it.
TEST_F(ReportCommand, RefusesWithStatusTwoAndLeavesFileAsItWas) {
    const std::string empty = dir.file("empty");
    ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
    const std::string other_forum = dir.file("other.csv");
    write(other_forum, rows("历史", {"a"}));
    const std::string malformed = dir.file("bad.csv");
    write(malformed, std::string(kHeader) + "地理,1,1,a,5\n");
    const std::string workbook = dir.file("w.xlsx");
    write(workbook, "PK\x03\x04 not really");
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        std::string message;  // a part of stderr
    } cases[] = {
        {"no operand", {"report", "-o", page}, "DIR|FILE is required"},
        {"no -o", {"report", folder}, "--output is required"},
        {"top not a number", {"report", folder, "-o", page, "--top", "0x10"}, "--top"},
        {"an empty folder", {"report", empty, "-o", page}, "no snapshot to report in " + empty},
        {"a file that is not there", {"report", dir.file("none.csv"), "-o", page}, "none.csv"},
        {"two forums", {"report", folder, other_forum, "-o", page}, "two forums"},
        {"a malformed line", {"report", malformed, "-o", page}, "bad.csv:2:"},
        {"a workbook", {"report", workbook, "-o", page}, "w.xlsx"},
        {"a page in no folder", {"report", folder, "-o", dir.file("no/such/report.html")}, "cannot create"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        write(page, "the page before");
        const auto run = run_to_completion(kCli, c.arguments);
        EXPECT_EQ(run.exit_status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(testing_support::read_whole_file(page), "the page before");
        EXPECT_EQ(leftovers(page), std::vector<std::string>{});
    }
}

TEST_F(ReportCommand, APageThatCannotBeWrittenIsStatusOneAndNothingAtFile) {
    // 4 KiB is less than any page: the write fails as on a full disk.
    testing_support::ChildOutput output;
    output.file_size_limit = 4096;
    const auto run = run_to_completion(kCli, {"report", folder, "-o", page}, {}, std::chrono::seconds(60), output);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    // The temporary file it could not write, by its name of its own.
    EXPECT_EQ(run.err.rfind("korvel-ranvik-cli: cannot write " + page + ".korvel-ranvik-part-", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with(": File too large\n")) << run.err;
    EXPECT_FALSE(exists(page));
    EXPECT_EQ(leftovers(page), std::vector<std::string>{});
}

// A device or a FIFO at FILE is written straight into, never replaced by a file, and nothing is
// made beside it.
TEST_F(ReportCommand, ADeviceOrAFifoIsWrittenStraightInto) {
    const std::string fifo = dir.file("page.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* title;
        std::string target;
        bool (*kind)(mode_t);
    } cases[] = {
        {"/dev/null", "/dev/null", [](mode_t mode) { return S_ISCHR(mode); }},
        {"a FIFO a reader reads", fifo, [](mode_t mode) { return S_ISFIFO(mode); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string read;
        std::thread reader;
        if (c.target == fifo) reader = std::thread([&] { read = testing_support::read_whole_file(fifo); });
        const auto run = run_to_completion(kCli, {"report", folder, "-o", c.target});
        if (reader.joinable()) reader.join();
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (c.target == fifo) {
            EXPECT_TRUE(read.starts_with("<!DOCTYPE html>")) << read.substr(0, 100);
            EXPECT_NE(read.find("2 snapshots, <bdi>2026-12-07</bdi> to <bdi>2026-12-14</bdi>"), std::string::npos);
        }
        struct stat status {};
        ASSERT_EQ(::lstat(c.target.c_str(), &status), 0);
        EXPECT_TRUE(c.kind(status.st_mode)) << "replaced by a file";
        EXPECT_EQ(leftovers(c.target), std::vector<std::string>{});
    }
}

}  // namespace

namespace {

// "-o -" is stdout; FILE is never one of the snapshots the page is drawn from, under any name.
TEST_F(ReportCommand, StdoutTakesThePageAndNoInputIsEverWrittenOver) {
    const auto to_file = run_to_completion(kCli, {"report", folder, "-o", page});
    ASSERT_EQ(to_file.exit_status, 0) << to_file.err;
    const auto to_stdout = run_to_completion(kCli, {"report", folder, "-o", "-"});
    ASSERT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, testing_support::read_whole_file(page));
    EXPECT_FALSE(std::filesystem::exists(dir.file("-")));

    const std::string snapshot = folder + "/2026-12-14.csv";
    const std::string before = testing_support::read_whole_file(snapshot);
    std::filesystem::create_symlink(snapshot, dir.file("newest.csv"));
    // A name for a date in a folder it reads would be taken for a snapshot afterwards.
    for (const std::string& target : {snapshot, dir.file("newest.csv"), folder + "/../地理/2026-12-14.csv",
                                      folder + "/2030-01-01.csv", folder + "/.2030-01-01.jsonl.part"}) {
        SCOPED_TRACE(target);
        const auto run = run_to_completion(kCli, {"report", folder, "-o", target});
        EXPECT_EQ(run.exit_status, 2) << run.err;
        EXPECT_NE(run.err.find("is one of the snapshots the report reads"), std::string::npos) << run.err;
        EXPECT_EQ(testing_support::read_whole_file(snapshot), before);
        EXPECT_EQ(leftovers(target), std::vector<std::string>{});
        EXPECT_EQ(std::filesystem::exists(target), target.find("2030") == std::string::npos);
    }
}

}  // namespace
