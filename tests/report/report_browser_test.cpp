// Report pages as a person sees them: the real korvel-ranvik-cli writes the page, headless Chromium
// (cut off from the network) renders it, and browse_report.py says what it drew. The page must
// render without a console message or a request, draw its charts with size at a desktop's and a
// phone's width and on A4, never scroll sideways, turn dark when asked, and show hostile names as
// text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::run_to_completion;

const std::string kCli = KR_CLI_PATH;
const std::string kChromium = KR_CHROMIUM_PATH;

constexpr const char* kHeader = "forum,page,rank,name,level,experience,rank_change\n";
const std::string kForum = "<script>alert('forum')</script>";
const std::string kOverride = "\xE2\x80\xAE";  // RIGHT-TO-LEFT OVERRIDE
const std::string kLongName = "\xE9\x95\xBF" + std::string(10'000, 'W');

struct Member {
    std::string name;
    int level;
    int experience;
};

// Builds one snapshot CSV in memory and writes it to path. Page is always 1 and rank is the
// member's position plus one, so members {a, b} get ranks 1 and 2; rank_change is always "-". The
// ASSERT_NE on the file only returns from this helper, so a failed open does not stop the calling
// test.
void write_snapshot(const std::string& path, const std::vector<Member>& members) {
    std::string text = kHeader;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        // A CSV field with a comma or a quote is quoted, its quotes doubled.
        std::string name = m.name;
        // Only a comma or a double quote triggers quoting: a"b is written as "a""b", and a,b as
        // "a,b".
        if (name.find_first_of(",\"") != std::string::npos) {
            std::string quoted = "\"";
            for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            name = quoted + "\"";
        }
        // kForum goes into every row unquoted; it holds no comma or quote, so the CSV needs no
        // quoting for it.
        text += kForum + ",1," + std::to_string(i + 1) + "," + name + "," + std::to_string(m.level) + "," +
                std::to_string(m.experience) + ",-\n";
    }
    // Binary mode writes the bytes unchanged, multibyte names and "\n" line ends included.
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Each test gets its own temporary directory holding the snapshot folder "forum" and the page
// report.html written into it.
class ReportInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        // A Chromium path that is empty or not executable fails the test when CI is exactly
        // "true", and skips it otherwise.
        if (kChromium.empty() || ::access(kChromium.c_str(), X_OK) != 0) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true")
                FAIL() << "chromium is not installed (scripts/setup --for-tests)";
            GTEST_SKIP() << "chromium is not installed (scripts/setup --for-tests installs it)";
        }
        // The folder is made here, not in the initialisers; a nonzero mkdir result, such as for a
        // folder that already exists, fails the test before any snapshot is written.
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }

    // The page written by the command, rendered: what browse_report.py reports.
    json render(const std::vector<std::string>& operands) {
        // The command line is: report, the operands, then -o and the page, so a folder operand
        // gives report <folder> -o <dir>/report.html.
        std::vector<std::string> arguments = {"report"};
        arguments.insert(arguments.end(), operands.begin(), operands.end());
        arguments.insert(arguments.end(), {"-o", page});
        const auto report = run_to_completion(kCli, arguments);
        // EXPECT rather than ASSERT: a failing report still goes on to the browse step, so both
        // steps' errors are shown.
        EXPECT_EQ(report.exit_status, 0) << report.err;
        const auto browse =
            run_to_completion(KR_PYTHON3_PATH, {KR_BROWSE_REPORT, kChromium, page}, {}, std::chrono::seconds(90));
        EXPECT_EQ(browse.exit_status, 0) << browse.err;
        // json::parse throws on output that is not JSON, and the test then fails with that
        // exception.
        return json::parse(browse.out);
    }

    // charts is how many chart boxes each view must show: 4 when a forum has several snapshots and
    // 2 for a single one.
    static void expect_drawn(const json& result, std::size_t charts) {
        EXPECT_EQ(result["requests"], json::array()) << "the page asked for something";
        EXPECT_EQ(result["messages"], json::array()) << "the console said something";
        EXPECT_EQ(result["content"]["lang"], "zh-CN");
        EXPECT_EQ(result["content"]["active_elements"], 0);
        // SCOPED_TRACE tags each failure with the view's name. The ASSERT_EQ on the chart count
        // returns from expect_drawn, so a mismatch skips the later views and the background
        // checks.
        for (const auto& [name, view] : result["views"].items()) {
            SCOPED_TRACE(name);
            EXPECT_LE(view["page_width"], view["window_width"]) << "the page scrolls sideways";
            EXPECT_EQ(view["name_cells_wider_than_window"], 0);
            ASSERT_EQ(view["charts"].size(), charts);
            for (const json& box : view["charts"]) {
                EXPECT_GT(box["width"].get<double>(), 300);
                EXPECT_GT(box["height"].get<double>(), 150);
            }
            EXPECT_GT(view["marks"].get<int>(), 0);
            // Chart text stays readable however the chart is scaled (at a phone's width too).
            EXPECT_GE(view["smallest_chart_text"].get<double>(), 10);
        }
        // The dark view must differ from the desktop view, and print must be white, written as the
        // browser's computed colour string.
        EXPECT_NE(result["views"]["dark"]["background"], result["views"]["desktop"]["background"]);
        EXPECT_EQ(result["views"]["print"]["background"], "rgb(255, 255, 255)");
    }

    // dir must be declared before folder and page, because their initialisers read it and members
    // are initialised in declaration order.
    testing_support::TempDir dir{"korvel-ranvik-browser"};
    std::string folder = dir.file("forum");
    std::string page = dir.file("report.html");
};

// Three snapshots of one forum. The hostile names, the override name and the long name appear only
// in the newest, so all three count as joined.
TEST_F(ReportInBrowser, AForumsSnapshotsAreDrawnAndHostileNamesShowAsText) {
    write_snapshot(folder + "/2026-11-30.csv",
                   {{"keep", 10, 5000}, {"<img src=x onerror=alert(1)>", 9, 1200}, {"stay", 3, 40}, {"low", 1, 0}});
    write_snapshot(folder + "/2026-12-07.csv",
                   {{"keep", 10, 5100}, {"<img src=x onerror=alert(1)>", 9, 1300}, {"stay", 3, 45}, {"low", 1, 0}});
    write_snapshot(folder + "/2026-12-14.csv", {{"keep", 11, 9000},
                                                {"<script>alert(1)</script>", 9, 1250},
                                                {kOverride + "\"'&", 4, 300},
                                                {kLongName, 2, 12},
                                                {"low", 1, 0}});
    const json result = render({folder});
    expect_drawn(result, 4);

    const json& content = result["content"];
    EXPECT_NE(content["title"].get<std::string>().find(kForum), std::string::npos);  // shown as text
    const std::vector<std::string> tooltips = content["tooltips"];
    // Worked from the snapshots: the newest holds 5 members. Joined are 3: the script name, the
    // override name and the long name. Left are 2: the img name and "stay". Level 11 and level 10
    // in the middle snapshot are both "keep" alone. Experience 0 is "low", and 1250 is the only
    // value between 1,000 and 1,999.
    for (const std::string expected :
         {"2026-12-14: 5 members", "2026-12-14: 3 joined", "2026-12-14: 2 left", "level 11: 1 member",
          "level 10 on 2026-12-07: 1 member", "0 experience: 1 member",
          "1,000\xE2\x80\x93"
          "1,999 experience: 1 member"}) {
        EXPECT_NE(std::find(tooltips.begin(), tooltips.end(), expected), tooltips.end()) << expected;
    }
    const std::vector<std::string> names = content["names"];
    // The override name is expected with its override replaced by the sequence that report_test
    // shows as a replacement character, followed by "'&.
    for (const std::string& expected : {kForum, std::string("<script>alert(1)</script>"),
                                        std::string("<img src=x onerror=alert(1)>"), std::string("\xEF\xBF\xBD\"'&")}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    for (const std::string& name : names) EXPECT_EQ(name.find(kOverride), std::string::npos);
    // The long name: cut where it is shown, whole in its tooltip.
    const std::vector<std::string> titles = content["name_titles"];
    EXPECT_NE(std::find(titles.begin(), titles.end(), kLongName), titles.end());
}

// A single file is passed rather than a folder. Members a and b are both level 5, which gives
// "level 5: 2 members".
TEST_F(ReportInBrowser, OneSnapshotDrawsItsLevelsAndExperience) {
    write_snapshot(folder + "/2026-12-14.csv", {{"a", 5, 100}, {"b", 5, 20}, {"c", 18, 300'000}});
    const json result = render({folder + "/2026-12-14.csv"});
    expect_drawn(result, 2);
    const std::vector<std::string> tooltips = result["content"]["tooltips"];
    EXPECT_NE(std::find(tooltips.begin(), tooltips.end(), "level 5: 2 members"), tooltips.end());
}

}  // namespace
