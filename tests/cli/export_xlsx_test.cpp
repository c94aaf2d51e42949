// korvel-ranvik-cli export --format xlsx, the real binary, against a loopback server that serves
// the sample forum's pages: the workbook is read back by a reader that is not ours (Python's
// zipfile and xml.etree, tests/cli/read_workbook.py) however the export ends, complete, stopped by
// a failing page or interrupted during a wait, and the options a workbook cannot take are refused.
#include <dirent.h>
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
#include "exports/workbook.h"
#include "platform/message_writer.h"
#include "sample_server/sample_forum.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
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
            response.set_content(sample_forum::ranking_page(forum, page, kImageHost), "text/html; charset=GBK");
        });
    }
    void set_failing(std::map<std::int32_t, Failure> failing) {
        std::lock_guard lock(mutex_);
        failing_ = std::move(failing);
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

struct WorkbookCase {
    const char* title;
    std::string forum;
    std::vector<std::string> extra_arguments;
    std::map<std::int32_t, ForumServer::Failure> failing;
    Ending ending;
    int status;
    std::int32_t last_page_written;  // the rows of pages 1 to this one are in the workbook
    const char* err_has;
};

class CliExportWorkbook : public ::testing::TestWithParam<WorkbookCase> {};

TEST_P(CliExportWorkbook, TheWorkbookHoldsThePagesWrittenAsTypedCells) {
    const WorkbookCase& c = GetParam();
    ForumServer& server = forum_server();
    server.set_failing(c.failing);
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
    EXPECT_NE(completed.err.find(c.err_has), std::string::npos) << completed.err;
    EXPECT_EQ(completed.err.find("--resume"), std::string::npos) << "a workbook cannot be continued\n" << completed.err;
    EXPECT_EQ(folder_entries(temporary), std::vector<std::string>{}) << "left behind in TMPDIR";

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
    std::size_t row = 1;
    for (std::int32_t page = 1; page <= c.last_page_written; ++page) {
        for (const sample_forum::Member& member : sample_forum::members_on_page(c.forum, page)) {
            SCOPED_TRACE("rank " + std::to_string(member.rank));
            ASSERT_LT(row, rows.size());
            const json expected = json::array(
                {json::array({"s", c.forum}), json::array({"n", std::to_string(page)}),
                 json::array({"n", std::to_string(member.rank)}), json::array({"s", member.name}),
                 json::array({"n", std::to_string(member.level)}),
                 json::array({"n", std::to_string(member.experience)}), json::array({"s", change_text(member)})});
            EXPECT_EQ(rows[row], expected);
            for (std::size_t column = 0; column < 7; ++column)
                widest[column] = std::max(widest[column], rough_width(expected[column][1].get<std::string>()));
            ++row;
        }
    }
    EXPECT_EQ(rows.size(), row) << "rows of pages past " << c.last_page_written;
    const std::vector<std::size_t> header_widths = {5, 4, 4, 4, 5, 10, 11};
    for (std::size_t column = 0; column < 7; ++column) {
        SCOPED_TRACE("column " + std::to_string(column));
        ASSERT_TRUE(workbook["widths"][column].is_number());
        const double width = workbook["widths"][column];
        EXPECT_GE(width, static_cast<double>(std::max(widest[column], header_widths[column])));
        EXPECT_LE(width, static_cast<double>(std::max(widest[column], header_widths[column])) + 4);
    }
}

const WorkbookCase kWorkbookCases[] = {
    {"complete: names that begin as formulas stay texts, the numbers are numbers",
     "members-45-formulas",
     {},
     {},
     Ending::runs_through,
     0,
     3,
     "export complete: 3 pages, 45 members written"},
    {"a CJK forum name widens its column twice over",
     "宽宽宽宽宽宽宽宽宽宽宽宽宽宽-members-30",
     {},
     {},
     Ending::runs_through,
     0,
     2,
     "export complete: 2 pages"},
    {"stopped by a page that keeps failing: the pages before it",
     "members-100-formulas",
     {"--retries", "1"},
     {{4, {503, ""}}},
     Ending::runs_through,
     1,
     3,
     "export stopped at page 4"},
    {"SIGTERM while waiting out a Retry-After: the pages before it",
     "members-100",
     {},
     {{2, {429, "30"}}},
     Ending::sigterm,
     143,
     1,
     "interrupted by SIGTERM after page 1"},
    {"SIGINT while waiting to retry a 503: the pages before it",
     "members-100-formulas",
     {},
     {{3, {503, "30"}}},
     Ending::sigint,
     130,
     2,
     "interrupted by SIGINT after page 2"},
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
        const char* message;
    } cases[] = {
        {"no -o: a workbook is not written to stdout", {"export", "f", "--format", "xlsx"}, "needs -o FILE"},
        {"--resume: export a long ranking as CSV",
         {"export", "f", "--format", "xlsx", "-o", path, "--resume"},
         "export a long ranking as CSV"},
        {"--bom", {"export", "f", "--format", "xlsx", "-o", path, "--bom"}, "--bom is for CSV only"},
        {"--raw-cells", {"export", "f", "--format", "xlsx", "-o", path, "--raw-cells"}, "--raw-cells is for CSV only"},
        {"an existing file", {"export", "f", "--format", "xlsx", "-o", existing}, "exists and is not empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        server.clear();
        const auto completed = run_to_completion(kCli, c.arguments, {{"KORVEL_RANVIK_WEB_HOST", server.host()}});
        EXPECT_EQ(completed.exit_status, 2) << completed.err;
        EXPECT_EQ(completed.err.find("korvel-ranvik-cli: "), 0u) << completed.err;
        EXPECT_NE(completed.err.find(c.message), std::string::npos) << completed.err;
        EXPECT_EQ(std::count(completed.err.begin(), completed.err.end(), '\n'), 1) << completed.err;
        EXPECT_EQ(completed.out, "");
        EXPECT_EQ(server.requests(), 0u);
        EXPECT_EQ(read_whole_file(existing), "PK") << "the existing file is left as it was";
        struct stat status {};
        EXPECT_TRUE(::stat(path.c_str(), &status) != 0 || status.st_size == 0) << "no workbook is written";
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
    EXPECT_EQ(exports::write_workbook(ends[0], path, nullptr, [](std::string_view) {}), 0);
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
