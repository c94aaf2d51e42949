// korvel-ranvik-cli export --format xlsx, the real binary, against a loopback server that serves
// the sample forum's pages: the workbook is read back by a reader that is not ours (Python's
// zipfile and xml.etree, tests/cli/read_workbook.py) however the export ends, complete, stopped by
// a failing page or interrupted during a wait, and the options a workbook cannot take are refused.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/export_output.h"
#include "cli/export_run.h"
#include "cli/output_lines.h"
#include "exports/workbook.h"
#include "platform/descriptor.h"
#include "platform/message_writer.h"
#include "ranking/ranking_page.h"
#include "sample_server/sample_forum.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/message_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_names.h"
#include "tests/support/whole_file.h"
#include "text/gbk.h"
#include "walk/page_fetch.h"
#include "walk/page_walk.h"

namespace {

using nlohmann::json;
using testing_support::read_whole_file;
using testing_support::run_to_completion;

const std::string kCli = KR_CLI_PATH;
const std::string kPython = KR_PYTHON3_PATH;
const std::string kReader = KR_WORKBOOK_READER;
constexpr const char* kImageHost = "static.tieba.baidu.com";

// The sample forum behind a loopback server; `failing` pages answer with an error every time.
class ForumServer {
public:
    struct Failure {
        int status = 503;
        std::string retry_after;
    };
    ForumServer() {
        server_.set_handler([this](const httplib::Request& request, httplib::Response& response) {
            const std::int32_t page = std::stoi(request.get_param_value("pn"));
            std::lock_guard lock(mutex_);
            const auto failing = failing_.find(page);
            if (failing != failing_.end()) {
                response.status = failing->second.status;
                if (!failing->second.retry_after.empty())
                    response.set_header("Retry-After", failing->second.retry_after);
                response.set_content("busy", "text/plain");
                return;
            }
            // The forum's members follow from its name as typed (UTF-8); the request carries GBK.
            const std::string forum = text::gbk_to_utf8(request.get_param_value("kw"));
            std::string body = sample_forum::ranking_page(forum, page, kImageHost);
            for (const sample_forum::Member& member : sample_forum::members_on_page(forum, page)) {
                const auto renamed = renamed_.find(member.rank);
                if (renamed == renamed_.end()) continue;
                const std::string written = sample_forum::name_as_written(member);
                for (std::size_t at = body.find(written); at != std::string::npos;
                     at = body.find(written, at + renamed->second.size())) {
                    body.replace(at, written.size(), renamed->second);
                }
            }
            response.set_content(body, "text/html; charset=GBK");
        });
    }
    void set_failing(std::map<std::int32_t, Failure> failing) {
        std::lock_guard lock(mutex_);
        failing_ = std::move(failing);
    }
    // The members of these ranks have these names on the page (GBK, as the page writes them).
    void set_renamed(std::map<std::int32_t, std::string> renamed) {
        std::lock_guard lock(mutex_);
        renamed_ = std::move(renamed);
    }
    bool asked_for(std::int32_t page) const {
        for (const auto& request : server_.requests()) {
            if (request.pn == std::to_string(page)) return true;
        }
        return false;
    }
    void clear() { server_.clear_requests(); }
    std::size_t requests() const { return server_.requests().size(); }
    std::string host() const { return server_.host(); }

private:
    testing_support::LoopbackServer server_;
    mutable std::mutex mutex_;
    std::map<std::int32_t, Failure> failing_;
    std::map<std::int32_t, std::string> renamed_;
};

ForumServer& forum_server() {
    static ForumServer server;
    return server;
}

std::string change_text(const sample_forum::Member& member) {
    switch (member.change) {
    case sample_forum::RankChange::up: return "↑" + std::to_string(member.change_amount);
    case sample_forum::RankChange::down: return "↓" + std::to_string(member.change_amount);
    default: return "-";
    }
}

json read_workbook(const std::string& path) {
    const auto read = run_to_completion(kPython, {kReader, path});
    EXPECT_EQ(read.exit_status, 0) << "not a valid workbook: " << read.err;
    if (read.exit_status != 0) return json::object();
    return json::parse(read.out);
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> folder_entries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(folder);
    }
    return names;
}

// How many columns a name takes in the reader's eye: two for each CJK ideograph, one for others.
std::size_t rough_width(const std::string& utf8) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        width += length >= 3 ? 2 : 1;
        at += length;
    }
    return width;
}

enum class Ending { runs_through, sigterm, sigint };  // a signal once the page after the last written is asked

// A member whose name the page writes otherwise: as the page writes it (GBK), and as the sheet holds it.
struct Rename {
    std::string written;
    std::string in_sheet;
};

struct WorkbookCase {
    const char* title;
    std::string forum;
    std::vector<std::string> extra_arguments;
    std::map<std::int32_t, ForumServer::Failure> failing;
    Ending ending;
    int status;
    std::int32_t last_page_written;  // the rows of pages 1 to this one are in the workbook
    std::vector<std::string> err_has;
    std::map<std::int32_t, Rename> renamed = {};  // rank -> its name
};

// Excel's widest column, which the workbook's widths stop at.
constexpr double kWidestColumn = 255;

// Checks the rows of pages `first` to `last` of `forum` in `rows`, from `row` on, cell by cell, and
// widens `widest` to their cells; returns the row after them.
std::size_t check_pages(const json& rows, std::size_t row, const std::string& forum, std::int32_t first,
                        std::int32_t last, const std::map<std::int32_t, Rename>& renamed,
                        std::vector<std::size_t>& widest) {
    for (std::int32_t page = first; page <= last; ++page) {
        for (const sample_forum::Member& member : sample_forum::members_on_page(forum, page)) {
            SCOPED_TRACE("rank " + std::to_string(member.rank));
            EXPECT_LT(row, rows.size());
            if (row >= rows.size()) return row;
            const auto rename = renamed.find(member.rank);
            const std::string name = rename != renamed.end() ? rename->second.in_sheet : member.name;
            const json expected = json::array(
                {json::array({"s", forum}), json::array({"n", std::to_string(page)}),
                 json::array({"n", std::to_string(member.rank)}), json::array({"s", name}),
                 json::array({"n", std::to_string(member.level)}),
                 json::array({"n", std::to_string(member.experience)}), json::array({"s", change_text(member)})});
            EXPECT_TRUE(rows[row] == expected) << "row " << row << " differs";
            for (std::size_t column = 0; column < 7; ++column)
                widest[column] = std::max(widest[column], rough_width(expected[column][1].get<std::string>()));
            ++row;
        }
    }
    return row;
}

// The forum's last page: the sample forum's members follow from its name.
std::int32_t last_page_of(const std::string& forum) {
    std::int32_t page = 1;
    while (!sample_forum::members_on_page(forum, page + 1).empty()) ++page;
    return page;
}

class CliExportWorkbook : public ::testing::TestWithParam<WorkbookCase> {};

TEST_P(CliExportWorkbook, TheWorkbookHoldsThePagesWrittenAsTypedCells) {
    const WorkbookCase& c = GetParam();
    ForumServer& server = forum_server();
    server.set_failing(c.failing);
    std::map<std::int32_t, std::string> renamed;
    for (const auto& [rank, rename] : c.renamed) renamed[rank] = rename.written;
    server.set_renamed(renamed);
    server.clear();
    const testing_support::TempDir folder("korvel-ranvik-xlsx");
    const std::string temporary = folder.file("tmp");
    ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
    const std::string path = folder.file("ranking.xlsx");
    std::vector<std::string> arguments = {"export", c.forum,   "--format", "xlsx",         "-o",
                                          path,     "--delay", "0",        "--retry-wait", "0"};
    arguments.insert(arguments.end(), c.extra_arguments.begin(), c.extra_arguments.end());
    const testing_support::EnvironmentChanges environment = {{"KORVEL_RANVIK_WEB_HOST", server.host()},
                                                             {"TMPDIR", temporary}};

    testing_support::Completed completed;
    if (c.ending == Ending::runs_through) {
        completed = run_to_completion(kCli, arguments, environment);
    } else {
        const std::string err_path = folder.file("stderr");
        testing_support::RunningChild child(kCli, arguments, environment, err_path);
        // Once the next page is asked for, the pages before it are with the workbook's writer; the
        // export then waits before the retry the failing page asks for.
        const std::int32_t next = c.last_page_written + 1;
        for (int wait = 0; wait < 2000 && !server.asked_for(next); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(server.asked_for(next));
        child.send_signal(c.ending == Ending::sigterm ? SIGTERM : SIGINT);
        completed.exit_status = child.wait_for_exit(std::chrono::seconds(10));
        completed.err = read_whole_file(err_path);
    }
    EXPECT_EQ(completed.exit_status, c.status) << completed.err;
    for (const std::string& part : c.err_has) EXPECT_NE(completed.err.find(part), std::string::npos) << part;
    EXPECT_EQ(completed.err.find("--resume"), std::string::npos) << "a workbook cannot be continued\n" << completed.err;
    EXPECT_EQ(folder_entries(temporary), std::vector<std::string>{}) << "left behind in TMPDIR";
    std::vector<std::string> entries = folder_entries(folder.path());
    std::sort(entries.begin(), entries.end());
    const std::vector<std::string> expected_entries = c.ending == Ending::runs_through
                                                          ? std::vector<std::string>{"ranking.xlsx", "tmp"}
                                                          : std::vector<std::string>{"ranking.xlsx", "stderr", "tmp"};
    EXPECT_EQ(entries, expected_entries) << "only the workbook, under its own name";

    const json workbook = read_workbook(path);
    ASSERT_TRUE(workbook.contains("rows"));
    EXPECT_EQ(workbook["sheets"].size(), 1u);
    const json& rows = workbook["rows"];
    EXPECT_EQ(rows[0], json::parse(R"([["s","forum"],["s","page"],["s","rank"],["s","name"],["s","level"],
                                       ["s","experience"],["s","rank_change"]])"));
    EXPECT_EQ(workbook["header_bold"], json(std::vector<bool>(7, true)));
    EXPECT_FALSE(workbook["body_bold"]);
    EXPECT_EQ(workbook["pane"].value("ySplit", ""), "1");
    EXPECT_EQ(workbook["pane"].value("state", ""), "frozen");
    EXPECT_EQ(workbook["pane"].value("xSplit", "0"), "0");

    std::vector<std::size_t> widest(7, 0);
    const std::size_t end = check_pages(rows, 1, c.forum, 1, c.last_page_written, c.renamed, widest);
    EXPECT_EQ(rows.size(), end) << "rows of pages past " << c.last_page_written;
    const std::vector<std::size_t> header_widths = {5, 4, 4, 4, 5, 10, 11};
    for (std::size_t column = 0; column < 7; ++column) {
        SCOPED_TRACE("column " + std::to_string(column));
        ASSERT_TRUE(workbook["widths"][column].is_number());
        const double width = workbook["widths"][column];
        const auto content = static_cast<double>(std::max(widest[column], header_widths[column]));
        EXPECT_GE(width, std::min(content, kWidestColumn));
        // The file stores a width with the cell's padding added (255 as 255.71).
        EXPECT_LE(width, std::min(content + 4, kWidestColumn + 1));
    }

    if (c.status == 0) return;
    // The workbook is whole at its name, so the rest goes into another: run as printed, the line
    // writes the pages from the next one on into it.
    const std::string prefix = "korvel-ranvik-cli: to continue, write the rest into another workbook: ";
    const std::size_t at = completed.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << completed.err;
    const std::size_t line_end = completed.err.find('\n', at);
    const std::string line = completed.err.substr(at + prefix.size(), line_end - at - prefix.size());
    const std::int32_t next = c.last_page_written + 1;
    const std::string rest = folder.file("ranking-from-" + std::to_string(next) + ".xlsx");
    EXPECT_NE(line.find(" --from " + std::to_string(next) + " -o " + rest), std::string::npos) << line;
    server.set_failing({});
    // Run as printed: split into words by the shell's rules, as Python's shlex reads them (no shell
    // is started by the tests), and those words run.
    const auto continued = run_to_completion(
        kPython, {"-c", "import os, shlex, sys\nwords = shlex.split(sys.argv[1])\nos.execv(words[0], words)\n", line},
        environment);
    EXPECT_EQ(continued.exit_status, 0) << continued.err;
    const json second = read_workbook(rest);
    ASSERT_TRUE(second.contains("rows"));
    std::vector<std::size_t> unused(7, 0);
    const std::size_t second_end =
        check_pages(second["rows"], 1, c.forum, next, last_page_of(c.forum), c.renamed, unused);
    EXPECT_EQ(second["rows"].size(), second_end);
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

const WorkbookCase kWorkbookCases[] = {
    {"complete: names that begin as formulas stay texts, the numbers are numbers",
     "members-45-formulas",
     {},
     {},
     Ending::runs_through,
     0,
     3,
     {"export complete: 3 pages, 45 members written"}},
    {"a CJK forum name widens its column twice over",
     "宽宽宽宽宽宽宽宽宽宽宽宽宽宽-members-30",
     {},
     {},
     Ending::runs_through,
     0,
     2,
     {"export complete: 2 pages"}},
    {"stopped by a page that keeps failing: the pages before it",
     "members-100-formulas",
     {"--retries", "1"},
     {{4, {503, ""}}},
     Ending::runs_through,
     1,
     3,
     {"export stopped at page 4"}},
    {"SIGTERM while waiting out a Retry-After: the pages before it",
     "members-100",
     {},
     {{2, {429, "30"}}},
     Ending::sigterm,
     143,
     1,
     {"interrupted by SIGTERM after page 1"}},
    {"SIGINT while waiting to retry a 503: the pages before it",
     "members-100-formulas",
     {},
     {{3, {503, "30"}}},
     Ending::sigint,
     130,
     2,
     {"interrupted by SIGINT after page 2"}},
    {"names longer than a cell holds are cut there, with a mark and one warning",
     "members-45-long-names",
     {},
     {},
     Ending::runs_through,
     0,
     3,
     {"korvel-ranvik-cli: warning: 2 members have a cell longer than a workbook's cell holds (32,767 characters): "
      "cut there, ending in \"…\" (ranks 3 and 24); export as CSV to keep every text whole\n",
      "export complete: 3 pages, 45 members written"},
     {{3, {repeated("x", 40'000), repeated("x", 32'766) + "…"}},
      {24, {repeated("&#128512;", 16'384), repeated("😀", 16'383) + "…"}},
      {30, {repeated("y", 32'767), repeated("y", 32'767)}}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliExportWorkbook, ::testing::ValuesIn(kWorkbookCases),
                         [](const auto& info) { return testing_support::test_name_from(info.param.title); });

// ---------------------------------------------------------------------------------------------

TEST(CliExportWorkbookRefused, OptionsAWorkbookCannotTakeAreRefusedBeforeAnyRequest) {
    ForumServer& server = forum_server();
    server.set_failing({});
    const testing_support::TempDir folder("korvel-ranvik-xlsx");
    const std::string path = folder.file("ranking.xlsx");
    const std::string existing = folder.file("existing.xlsx");
    {
        FILE* file = std::fopen(existing.c_str(), "wb");
        std::fputs("PK", file);
        std::fclose(file);
    }
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        std::string message;
        testing_support::EnvironmentChanges environment = {};
    } cases[] = {
        {"no -o: a workbook is not written to stdout", {"export", "f", "--format", "xlsx"}, "needs -o FILE"},
        {"--resume: export a long ranking as CSV",
         {"export", "f", "--format", "xlsx", "-o", path, "--resume"},
         "export a long ranking as CSV"},
        {"--bom", {"export", "f", "--format", "xlsx", "-o", path, "--bom"}, "--bom is for CSV only"},
        {"--raw-cells", {"export", "f", "--format", "xlsx", "-o", path, "--raw-cells"}, "--raw-cells is for CSV only"},
        {"an existing file", {"export", "f", "--format", "xlsx", "-o", existing}, "exists and is not empty"},
        {"a temporary folder that takes no file",
         {"export", "f", "--format", "xlsx", "-o", path},
         "cannot start the workbook " + path + ": cannot make a temporary file in " + folder.file("none") +
             ": No such file or directory",
         {{"TMPDIR", folder.file("none")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        server.clear();
        testing_support::EnvironmentChanges environment = c.environment;
        environment["KORVEL_RANVIK_WEB_HOST"] = server.host();
        const auto completed = run_to_completion(kCli, c.arguments, environment);
        EXPECT_EQ(completed.exit_status, 2) << completed.err;
        EXPECT_EQ(completed.err.find("korvel-ranvik-cli: "), 0u) << completed.err;
        EXPECT_NE(completed.err.find(c.message), std::string::npos) << completed.err;
        EXPECT_EQ(std::count(completed.err.begin(), completed.err.end(), '\n'), 1) << completed.err;
        EXPECT_EQ(completed.out, "");
        EXPECT_EQ(server.requests(), 0u);
        EXPECT_EQ(read_whole_file(existing), "PK") << "the existing file is left as it was";
        struct stat status {};
        EXPECT_TRUE(::stat(path.c_str(), &status) != 0 || status.st_size == 0) << "no workbook is written";
        EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"existing.xlsx"}) << "nothing else";
    }
}

}  // namespace

namespace {

// The workbook is written at the end; when that fails, the export stops and its figures say that
// nothing of it is in the file.
TEST(CliExportWorkbookFails, AWorkbookThatCannotBeWrittenStopsTheExportWithNothingCounted) {
    ForumServer& server = forum_server();
    server.set_failing({});
    const auto completed =
        run_to_completion(kCli, {"export", "members-45", "--format", "xlsx", "-o", "/dev/full", "--delay", "0"},
                          {{"KORVEL_RANVIK_WEB_HOST", server.host()}});
    EXPECT_EQ(completed.exit_status, 1) << completed.err;
    for (const char* part : {"korvel-ranvik-cli: the workbook /dev/full could not be written",
                             "run it again with --from 1\n", "export stopped: 0 pages, 0 members written"}) {
        EXPECT_NE(completed.err.find(part), std::string::npos) << part << " in\n" << completed.err;
    }
}

}  // namespace

namespace {

std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A temporary folder that fills up while the rows stream into it (here the file-size limit, which
// fails a write as a full disk does, and kills a program that does not ignore SIGXFSZ): the export
// stops at once with one line naming the folder and the cause, and leaves nothing at the output's
// name, nor anything beside it or in the folder.
TEST(CliExportWorkbookFails, ATemporaryFolderThatFillsStopsTheExportWithNothingAtTheName) {
    ForumServer& server = forum_server();
    server.set_failing({});
    server.set_renamed({});
    server.clear();
    const testing_support::TempDir folder("korvel-ranvik-xlsx");
    const std::string temporary = folder.file("tmp");
    ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
    const std::string path = folder.file("ranking.xlsx");
    // 4,000 members: their rows take far more than 256 KiB in the temporary file.
    const auto completed =
        run_to_completion(kCli, {"export", "members-4000", "--format", "xlsx", "-o", path, "--delay", "0"},
                          {{"KORVEL_RANVIK_WEB_HOST", server.host()}, {"TMPDIR", temporary}}, std::chrono::seconds(60),
                          {.file_size_limit = 256 * 1024});
    EXPECT_EQ(completed.exit_status, 1) << completed.err;
    EXPECT_EQ(completed.err,
              "korvel-ranvik-cli: the workbook " + path + " could not be written: cannot write a temporary file in " +
                  temporary +
                  ": File too large\n"
                  "korvel-ranvik-cli: to continue, run it again with --from 1\n"
                  "korvel-ranvik-cli: export stopped: 0 pages, 0 members written, 0 repeats dropped, 4000 ranks "
                  "missing, " +
                  completed.err.substr(completed.err.rfind(", ") + 2));
    EXPECT_EQ(line_count(completed.err), 3u) << completed.err;
    EXPECT_FALSE(server.asked_for(200)) << "it went on after the folder filled";
    EXPECT_EQ(folder_entries(temporary), std::vector<std::string>{});
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"tmp"});
}

// SIGKILL in the middle leaves nothing at the output's name (only the name beside it, which the next
// export takes over), so the same command run again writes the workbook.
TEST(CliExportWorkbookKilled, TheSameCommandRunAgainWritesTheWorkbook) {
    ForumServer& server = forum_server();
    server.set_failing({});
    server.set_renamed({});
    server.clear();
    const testing_support::TempDir folder("korvel-ranvik-xlsx");
    const std::string path = folder.file("ranking.xlsx");
    const std::vector<std::string> arguments = {"export", "members-100", "--format", "xlsx",
                                                "-o",     path,          "--delay",  "100"};
    const testing_support::EnvironmentChanges environment = {{"KORVEL_RANVIK_WEB_HOST", server.host()},
                                                             {"TMPDIR", folder.path()}};
    {
        testing_support::RunningChild child(kCli, arguments, environment, folder.file("stderr"));
        for (int wait = 0; wait < 2000 && !server.asked_for(3); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(server.asked_for(3));
        child.send_signal(SIGKILL);
        EXPECT_EQ(child.wait_for_exit(std::chrono::seconds(10)), -1);
    }
    struct stat status {};
    EXPECT_NE(::stat(path.c_str(), &status), 0) << "a file was left at the output's name";
    const auto again = run_to_completion(kCli, arguments, environment);
    EXPECT_EQ(again.exit_status, 0) << again.err;
    const json workbook = read_workbook(path);
    ASSERT_TRUE(workbook.contains("rows"));
    EXPECT_EQ(workbook["rows"].size(), 101u);
    std::vector<std::string> entries = folder_entries(folder.path());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"ranking.xlsx", "stderr"})) << "the name beside it is gone";
}

// A second export into the workbook another export is writing is refused at once, and the first
// goes on; once it is done, the workbook is there and refused as an existing file.
TEST(CliExportWorkbookLocked, ASecondExportIntoTheSameWorkbookIsRefused) {
    ForumServer& server = forum_server();
    server.set_failing({});
    server.set_renamed({});
    server.clear();
    const testing_support::TempDir folder("korvel-ranvik-xlsx");
    const std::string path = folder.file("ranking.xlsx");
    const testing_support::EnvironmentChanges environment = {{"KORVEL_RANVIK_WEB_HOST", server.host()},
                                                             {"TMPDIR", folder.path()}};
    const std::vector<std::string> second = {"export", "members-45", "--format", "xlsx", "-o", path, "--delay", "0"};
    testing_support::RunningChild first(kCli,
                                        {"export", "members-45", "--format", "xlsx", "-o", path, "--delay", "300"},
                                        environment, folder.file("stderr"));
    for (int wait = 0; wait < 2000 && !server.asked_for(1); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(server.asked_for(1));
    const auto refused = run_to_completion(kCli, second, environment);
    EXPECT_EQ(refused.exit_status, 2) << refused.err;
    EXPECT_EQ(refused.err, "korvel-ranvik-cli: " + path + " is being written by another export\n");
    EXPECT_EQ(first.wait_for_exit(std::chrono::seconds(20)), 0) << read_whole_file(folder.file("stderr"));
    const json workbook = read_workbook(path);
    ASSERT_TRUE(workbook.contains("rows"));
    EXPECT_EQ(workbook["rows"].size(), 46u);
    const auto after = run_to_completion(kCli, second, environment);
    EXPECT_EQ(after.exit_status, 2) << after.err;
    EXPECT_NE(after.err.find(path + " exists and is not empty"), std::string::npos) << after.err;
}

}  // namespace

namespace {

// The writer takes a page's rows only once the empty line after them says the page is whole: a
// page whose write broke off is left out, and the workbook stays valid.
TEST(CliExportWorkbookWriter, OnlyWholePagesReachTheSheet) {
    const testing_support::TempDir folder("korvel-ranvik-xlsx");
    const std::string path = folder.file("pages.xlsx");
    exports::NameIndex names;
    cli::PageText whole;
    // Names a spreadsheet would read as a formula or a number stay texts; the rank change "-" too.
    cli::page_text(names, exports::ExportFormat::xlsx, false, "f", 1,
                   {{"1", "=1+1", "3", "40", "-"}, {"2", "-3", "2", "9", "+1"}, {"3", "@x", "007", "1.5", "-"}}, whole);
    ASSERT_TRUE(whole.text.ends_with("}\n\n")) << whole.text;
    cli::PageText broken;
    cli::page_text(names, exports::ExportFormat::xlsx, false, "f", 2, {{"21", "c", "1", "1", "-"}}, broken);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string sent = whole.text + broken.text.substr(0, broken.text.size() - 1);  // without its empty line
    ASSERT_EQ(::write(ends[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    ::close(ends[1]);
    EXPECT_EQ(exports::write_workbook(ends[0], {path},
                                      {[](const exports::WorkbookWarning&) { ADD_FAILURE() << "a warning"; },
                                       [](std::string_view line) { ADD_FAILURE() << line; }}),
              0);
    ::close(ends[0]);
    const json workbook = read_workbook(path);
    ASSERT_TRUE(workbook.contains("rows"));
    ASSERT_EQ(workbook["rows"].size(), 4u) << workbook["rows"];
    EXPECT_EQ(workbook["rows"][1], json::parse(R"([["s","f"],["n","1"],["n","1"],["s","=1+1"],["n","3"],["n","40"],
                                                  ["s","-"]])"));
    EXPECT_EQ(workbook["rows"][2], json::parse(R"([["s","f"],["n","1"],["n","2"],["s","-3"],["n","2"],["n","9"],
                                                  ["s","+1"]])"));
    // A level or experience that is not plain digits stays as it was written.
    EXPECT_EQ(workbook["rows"][3], json::parse(R"([["s","f"],["n","1"],["n","3"],["s","@x"],["s","007"],["s","1.5"],
                                                  ["s","-"]])"));
}

}  // namespace

namespace {

// A sheet full: the page that does not fit whole is not taken, the export stops there, and its
// figures count what the workbook holds (the sheet's size lowered: the program's is Excel's).
TEST(CliExportWorkbookWriter, AFullSheetStopsTheExportAndTheFiguresCountWhatItHolds) {
    const testing_support::TempDir folder("korvel-ranvik-xlsx");
    const std::string path = folder.file("full.xlsx");
    cli::ExportOutput output(platform::open_file(path, O_RDWR | O_CREAT), path);
    output.write_through(std::make_unique<exports::WorkbookWriter>(
        exports::WorkbookTarget{path, folder.path(), 45},
        [](const exports::WorkbookWarning&) { ADD_FAILURE() << "a warning"; }));
    cli::ExportRun run;
    run.walked.member_count = 100;
    run.other_workbook = cli::other_workbook_command({"kr", "export", "f", "--format", "xlsx", "-o", path}, path);
    exports::NameIndex names;
    cli::PageText page;
    std::string reason;
    for (std::int32_t number = 1; number <= 3 && reason.empty(); ++number) {
        std::vector<ranking::RankingRow> rows;
        for (int i = 1; i <= 20; ++i) {
            const std::string rank = std::to_string((number - 1) * 20 + i);
            rows.push_back({rank, "member " + rank, "3", "40", "-"});
        }
        cli::page_text(names, exports::ExportFormat::xlsx, false, "f", number, rows, page);
        reason = cli::output_problem_text(output.write_page(page.text));
        if (reason.empty()) cli::count_written_page(run, number, page);
    }
    EXPECT_EQ(reason, "the workbook " + path +
                          " is full: a sheet holds 45 members, and the next page does not fit whole; export a ranking "
                          "this long as CSV (--format csv)");
    EXPECT_EQ(cli::output_problem_text(output.finish()), "");
    const std::string lines = testing_support::written(
        [&](platform::MessageWriter& out) { cli::write_closing_lines(out, run, cli::kFailed, reason, 1.5); });
    EXPECT_EQ(lines, "korvel-ranvik-cli: " + reason +
                         "\n"
                         "korvel-ranvik-cli: to continue, write the rest into another workbook: kr export f --format "
                         "xlsx -o " +
                         path + " --from 3 -o " + folder.file("full-from-3.xlsx") +
                         "\n"
                         "korvel-ranvik-cli: export stopped: 2 pages, 40 members written, 0 repeats dropped, 60 ranks "
                         "missing, 1.50 s\n");
    const json workbook = read_workbook(path);
    ASSERT_TRUE(workbook.contains("rows"));
    EXPECT_EQ(workbook["rows"].size(), 41u) << "the header and two pages";
}

}  // namespace
