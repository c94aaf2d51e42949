// korvel-ranvik-cli find, the real binary, against a loopback server that serves the sample
// forum's pages and makes chosen pages fail or rename a member: one table of named cases, each
// checked for what it prints, what it says is missing and which pages the server was asked for.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sample_server/sample_forum.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

using nlohmann::json;
using sample_forum::Member;
using testing_support::run_to_completion;

const std::string kCli = KR_CLI_PATH;

constexpr const char* kImageHost = "static.tieba.baidu.com";
// 95 members: pages 1 to 4 full, page 5 with 15.
const std::string kForum = "members-95-find";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The member at `rank` of kForum (or of `forum`), as the sample forum lists it: a forum whose
// ranking overlaps lists each member at its own rank.
Member member(std::int32_t rank, const std::string& forum = kForum) {
    if (forum != kForum) return sample_forum::member_at(forum, rank);
    const std::int32_t page = (rank - 1) / 20 + 1;
    return sample_forum::members_on_page(kForum, page).at(static_cast<std::size_t>((rank - 1) % 20));
}

std::string change_text(const Member& m) {
    switch (m.change) {
    case sample_forum::RankChange::up: return "↑" + std::to_string(m.change_amount);
    case sample_forum::RankChange::down: return "↓" + std::to_string(m.change_amount);
    default: return "-";
    }
}

// The line find prints for the member at `rank` of `forum`, under `name` (the name it reads as).
std::string text_line(std::int32_t rank, const std::string& name, const std::string& forum = kForum) {
    const Member m = member(rank, forum);
    return name + ": rank " + std::to_string(rank) + ", page " + std::to_string((rank - 1) / 20 + 1) + ", level " +
           std::to_string(m.level) + ", experience " + std::to_string(m.experience) + ", rank change " +
           change_text(m) + "\n";
}

// The sample forum's pages behind a loopback server: a page may fail a number of times first
// (503, with a Retry-After when asked), and a member may be written under another name.
class ForumServer {
public:
    ForumServer() {
        server_.set_handler([this](const httplib::Request& request, httplib::Response& response) {
            const std::string forum = request.get_param_value("kw");
            const std::int32_t page = std::stoi(request.get_param_value("pn"));
            std::lock_guard lock(mutex_);
            if (failures_left_[page] > 0) {
                --failures_left_[page];
                response.status = 503;
                if (!retry_after_.empty()) response.set_header("Retry-After", retry_after_);
                response.set_content("busy", "text/plain");
                return;
            }
            std::string body = sample_forum::ranking_page(forum, page, kImageHost);
            for (const Member& m : sample_forum::members_on_page(forum, page)) {
                const auto renamed = renamed_.find(m.rank);
                if (renamed != renamed_.end())
                    body = replace_all(body, sample_forum::name_as_written(m), renamed->second);
            }
            response.set_content(body, "text/html; charset=GBK");
        });
    }
    void set(std::map<std::int32_t, int> failures, std::map<std::int32_t, std::string> renamed,
             std::string retry_after = "") {
        std::lock_guard lock(mutex_);
        failures_left_ = std::move(failures);
        renamed_ = std::move(renamed);
        retry_after_ = std::move(retry_after);
        server_.clear_requests();
    }
    std::vector<std::int32_t> pages_asked() const {
        std::vector<std::int32_t> pages;
        for (const auto& request : server_.requests()) pages.push_back(std::stoi(request.pn));
        return pages;
    }
    std::string host() const { return server_.host(); }

private:
    testing_support::LoopbackServer server_;
    mutable std::mutex mutex_;
    std::map<std::int32_t, int> failures_left_;
    std::map<std::int32_t, std::string> renamed_;
    std::string retry_after_;
};

ForumServer& server() {
    static ForumServer instance;
    return instance;
}

testing_support::EnvironmentChanges environment() {
    return {{"KORVEL_RANVIK_WEB_HOST", server().host()}, {"KORVEL_RANVIK_IMAGE_HOST", kImageHost}};
}

// A name to look for: a member's own (by rank), or any text.
struct Wanted {
    std::int32_t rank = 0;  // 0: `text` is no member's name
    std::string text = {};  // the name as typed; for a member, "" takes its name from the forum
};

struct FindCase {
    const char* title;
    std::vector<Wanted> names;
    std::vector<std::string> options = {};
    std::map<std::int32_t, int> failures = {};         // page -> 503 answers before it is served
    std::map<std::int32_t, std::string> renamed = {};  // rank -> its name as the page writes it (GBK)
    int status = 0;
    std::vector<std::int32_t> found = {};  // ranks printed, in this order
    std::vector<std::int32_t> pages_asked = {};
    std::vector<std::string> err_has = {};
    bool terminal = false;       // stderr is a pseudo-terminal: the progress line shows there
    std::string forum = kForum;  // a sample forum with instructions of its own
};

std::vector<FindCase> find_cases() {
    // A member whose name the page writes with hexadecimal and decimal character references.
    const std::string referenced = "\xD5\xC5&#x4E09;&#128512;&amp;x";  // 张 (GBK), then 三, 😀 and &
    return {
        {.title = "a member on page 1: no page after it is asked",
         .names = {{.rank = 7}},
         .found = {7},
         .pages_asked = {1}},
        {.title = "a member on the last page", .names = {{.rank = 95}}, .found = {95}, .pages_asked = {1, 2, 3, 4, 5}},
        {.title = "names on different pages, printed in page order; asking stops at the last one's page",
         .names = {{.rank = 50}, {.rank = 3}, {.rank = 28}},
         .found = {3, 28, 50},
         .pages_asked = {1, 2, 3}},
        {.title = "a name given twice is looked for and printed once",
         .names = {{.rank = 22}, {.rank = 22}},
         .found = {22},
         .pages_asked = {1, 2}},
        {.title = "a name nobody has: the whole list is asked and stderr names it",
         .names = {{.rank = 2}, {.text = "nobody at all"}},
         .status = 1,
         .found = {2},
         .pages_asked = {1, 2, 3, 4, 5},
         .err_has = {"korvel-ranvik-cli: not found on pages 1 to 5: nobody at all\n",
                     "find complete: 1 of 2 names found, 5 pages searched"}},
        {.title = "a name not found is named with its terminal controls and bidirectional controls as U+FFFD",
         .names = {{.rank = 2}, {.text = "evil\x1b]0;pwned\x07\u202E"}},
         .status = 1,
         .found = {2},
         .pages_asked = {1, 2, 3, 4, 5},
         .err_has =
             {"korvel-ranvik-cli: not found on pages 1 to 5: evil\xEF\xBF\xBD]0;pwned\xEF\xBF\xBD\xEF\xBF\xBD\n"}},
        {.title = "found some, then a page fails after its retries: the search stops and names the rest",
         .names = {{.rank = 3}, {.rank = 70}},
         .options = {"--retries", "2"},
         .failures = {{2, 10}},
         .status = 1,
         .found = {3},
         .pages_asked = {1, 2, 2, 2},
         .err_has = {"find stopped at page 2: download failed after 3 attempts: HTTP 503\n",
                     "not found yet: " + member(70).name + "\n"}},
        {.title = "a page that fails once, then comes, does not stop the search",
         .names = {{.rank = 70}},
         .failures = {{2, 1}},
         .found = {70},
         .pages_asked = {1, 2, 2, 3, 4},
         .err_has = {"1 retry after waiting"}},
        {.title = "a name a page lists twice is printed and counted once, and the search goes on",
         .names = {{.rank = 1}, {.rank = 30}},
         .renamed = {{2, sample_forum::name_as_written(member(1))}},
         .found = {1, 30},
         .pages_asked = {1, 2},
         .err_has = {"find complete: 2 of 2 names found, 2 pages searched"}},
        {.title = "a name found again on a later page is not printed or counted again",
         .names = {{.rank = 20}, {.rank = 50}},
         .renamed = {{21, sample_forum::name_as_written(member(20))}},
         .found = {20, 50},
         .pages_asked = {1, 2, 3},
         .err_has = {"find complete: 2 of 2 names found, 3 pages searched"}},
        {.title = "a ranking that moved: the member seen last on page 1 shows first on page 2, and the search goes on",
         .names = {{.rank = 20}, {.rank = 30}},
         .found = {20, 30},
         .pages_asked = {1, 2},
         .err_has = {"warning: page 2: the page lists ranks 20 to 39 rather than 21 to 40: the ranking moved",
                     "find complete: 2 of 2 names found, 2 pages searched"},
         .forum = "members-95-find-overlap-p2"},
        {.title = "the end of the service's list: page 1 again ends the search, and a name not found is named",
         .names = {{.rank = 5}, {.text = "nobody at all"}},
         .status = 1,
         .found = {5},
         .pages_asked = {1, 2, 3},
         .err_has = {"the service lists ranks up to 40 of 95 members: the search ends there\n",
                     "not found on pages 1 to 2: nobody at all\n", "find complete: 1 of 2 names found, 2 pages"},
         .forum = "members-95-find-endafter-p2"},
        {.title = "a name written with character references is found by the name they stand for",
         .names = {{.rank = 25, .text = "张三😀&x"}},
         .renamed = {{25, referenced}},
         .found = {25},
         .pages_asked = {1, 2}},
        {.title = "the name as the page writes it, references and all, is not the name",
         .names = {{.text = "张&#x4E09;&#128512;&amp;x"}},
         .renamed = {{25, referenced}},
         .status = 1,
         .pages_asked = {1, 2, 3, 4, 5}},
        {.title = "on a terminal, a progress line counts the pages and the names found",
         .names = {{.rank = 3}, {.rank = 70}},
         .found = {3, 70},
         .pages_asked = {1, 2, 3, 4},
         .err_has = {"\r\x1b[Kpage 2/5, 1 of 2 names found, ", " pages/s", "find complete: 2 of 2 names found"},
         .terminal = true},
        {.title = "from and to: only those pages, and a name outside them is not found",
         .names = {{.rank = 5}, {.rank = 45}},
         .options = {"--from", "2", "--to", "3"},
         .status = 1,
         .found = {45},
         .pages_asked = {2, 3},
         .err_has = {"not found on pages 2 to 3: " + member(5).name + "\n"}},
    };
}

void PrintTo(const FindCase& c, std::ostream* out) { *out << c.title; }

class FindTable : public testing::TestWithParam<FindCase> {};

TEST_P(FindTable, PrintsWhatItFindsAndAsksNoFurther) {
    const FindCase& c = GetParam();
    server().set(c.failures, c.renamed);
    std::vector<std::string> arguments = {"find", c.forum};
    std::map<std::int32_t, std::string> name_of;  // rank -> the name it is printed under
    for (const Wanted& wanted : c.names) {
        const std::string name = wanted.text.empty() ? member(wanted.rank, c.forum).name : wanted.text;
        arguments.push_back(name);
        if (wanted.rank > 0) name_of[wanted.rank] = name;
    }
    for (const char* option : {"--delay", "0", "--retry-wait", "0"}) arguments.push_back(option);
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    const auto result =
        run_to_completion(kCli, arguments, environment(), std::chrono::seconds(60), {.stderr_on_terminal = c.terminal});
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    EXPECT_EQ(result.err.find("pages/s") != std::string::npos, c.terminal) << result.err;
    std::string expected;
    for (const std::int32_t rank : c.found) expected += text_line(rank, name_of.at(rank), c.forum);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(server().pages_asked(), c.pages_asked);
    for (const std::string& part : c.err_has)
        EXPECT_NE(result.err.find(part), std::string::npos) << part << "\n" << result.err;
    EXPECT_NE(result.err.find(c.status == 0 ? "find complete: " : "find "), std::string::npos) << result.err;
    // Only the names not found are named on stderr.
    for (const auto& [rank, name] : name_of) {
        const bool printed = std::find(c.found.begin(), c.found.end(), rank) != c.found.end();
        EXPECT_EQ(result.err.find(": " + name + (c.terminal ? "\r\n" : "\n")) == std::string::npos, printed)
            << name << "\n"
            << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Find, FindTable, testing::ValuesIn(find_cases()),
                         [](const testing::TestParamInfo<FindCase>& info) {
                             std::string name;
                             for (const char* c = info.param.title; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

// The JSON Lines objects find prints are the export's rows for the same members, key for key.
TEST(Find, JsonLinesAreTheExportsRows) {
    server().set({}, {});
    const auto exported =
        run_to_completion(kCli, {"export", kForum, "--format", "jsonl", "--delay", "0"}, environment());
    ASSERT_EQ(exported.exit_status, 0) << exported.err;
    std::map<std::string, json> export_rows;
    std::istringstream lines(exported.out);
    for (std::string line; std::getline(lines, line);) {
        const json row = json::parse(line);
        export_rows[row.at("name")] = row;
    }
    ASSERT_EQ(export_rows.size(), 95u);

    // A plain name, one with "&" and quotes, one outside GBK: the kinds of rank 1, 3, 5 and 9.
    const std::vector<std::int32_t> ranks = {61, 3, 25, 9};
    std::vector<std::string> arguments = {"find", kForum, "--format", "jsonl", "--delay", "0"};
    for (const std::int32_t rank : ranks) arguments.push_back(member(rank).name);
    const auto found = run_to_completion(kCli, arguments, environment());
    ASSERT_EQ(found.exit_status, 0) << found.err;
    std::istringstream found_lines(found.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(found_lines, line);) {
        ASSERT_TRUE(json::accept(line)) << line;
        const json row = json::parse(line);
        ASSERT_TRUE(row.is_object() && row.contains("name")) << line;
        names.push_back(row.at("name"));
        ASSERT_TRUE(export_rows.contains(names.back())) << line;
        EXPECT_EQ(row.dump(), export_rows.at(names.back()).dump()) << "keys, their order and values as the export's";
    }
    EXPECT_EQ(names, (std::vector<std::string>{member(3).name, member(9).name, member(25).name, member(61).name}));
}

// Bad arguments exit 2 with one line, before any request.
TEST(Find, RefusesBadArgumentsBeforeAnyRequest) {
    server().set({}, {});
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"find", kForum}, "NAME"},
        {{"find", kForum, ""}, "a NAME is empty"},
        {{"find", kForum, "ok", "bad\xFF"}, "a NAME is not valid UTF-8"},
        {{"find", "", "x"}, "the forum name is empty"},
        {{"find", kForum, "x", "--to", "0x3"}, "--to 0x3: give a whole number"},
        {{"find", kForum, "x", "--from", "3", "--to", "2"}, "--to 2 is before --from 3"},
        {{"find", kForum, "x", "--format", "csv"}, "--format"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        const auto result = run_to_completion(kCli, arguments, environment());
        EXPECT_EQ(result.exit_status, 2) << result.err;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(server().pages_asked().empty());
}

// A signal while find waits (here, the minute a 503 asks for) ends it at once with 128 + the
// signal, after what it found, naming the names not found yet.
class FindSignal : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(FindSignal, EndsAWaitAtOnce) {
    const auto [signal_number, status] = GetParam();
    server().set({{2, 5}}, {}, "60");
    const std::string err_path =
        testing_support::process_temp_dir().file("find-signal-" + std::to_string(signal_number));
    testing_support::RunningChild child(kCli, {"find", kForum, member(4).name, member(30).name, "--delay", "0"},
                                        environment(), err_path);
    EXPECT_EQ(child.read_line(std::chrono::seconds(10)).value_or("") + "\n", text_line(4, member(4).name));
    // Page 2 has been answered 503 with Retry-After: 60; find is waiting.
    for (int wait = 0; wait < 1000 && server().pages_asked().size() < 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto sent = std::chrono::steady_clock::now();
    child.send_signal(signal_number);
    EXPECT_EQ(child.wait_for_exit(std::chrono::seconds(5)), status);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
    const std::string err = testing_support::read_whole_file(err_path);
    const std::string signal_name = signal_number == SIGINT ? "SIGINT" : signal_number == SIGHUP ? "SIGHUP" : "SIGTERM";
    EXPECT_NE(err.find("find interrupted by " + signal_name + " after page 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("not found yet: " + member(30).name + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("not found yet: " + member(4).name + "\n"), std::string::npos) << err;
    EXPECT_EQ(server().pages_asked(), (std::vector<std::int32_t>{1, 2}));
    // The retry's wait was cut short: the summary says how long it went on, not the 60 s asked.
    std::smatch waited;
    ASSERT_TRUE(std::regex_search(err, waited, std::regex(R"(, 1 retry after waiting ([0-9.]+) s\n)"))) << err;
    EXPECT_LT(std::stod(waited[1]), 30.0) << err;
}

INSTANTIATE_TEST_SUITE_P(Find, FindSignal,
                         testing::Values(std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}),
                         [](const auto& info) {
                             return info.param.first == SIGINT   ? "SIGINT"
                                    : info.param.first == SIGHUP ? "SIGHUP"
                                                                 : "SIGTERM";
                         });

// The sample server's weekly forum, exported twice by the real binary: the same forum column, and
// the second export is the next snapshot (members who left, joined, climbed and gained a level).
// find then follows a member who joined, in the snapshot the server serves next.
TEST(FindWeekly, TwoExportsOfAWeeklySampleForumShowTheWeeksChanges) {
    testing_support::RunningChild sample(KR_SAMPLE_SERVER_PATH, {});
    const std::string host = testing_support::announced_host(sample);
    ASSERT_FALSE(host.empty()) << "the sample server did not say where it listens";
    const testing_support::EnvironmentChanges environment{{"KORVEL_RANVIK_WEB_HOST", host}};
    const std::string forum = "members-200-weekly-find";
    std::map<std::string, json> week[2];
    for (int i = 0; i < 2; ++i) {
        const auto exported =
            run_to_completion(kCli, {"export", forum, "--format", "jsonl", "--delay", "0"}, environment);
        ASSERT_EQ(exported.exit_status, 0) << exported.err;
        std::istringstream lines(exported.out);
        for (std::string line; std::getline(lines, line);) {
            const json row = json::parse(line);
            EXPECT_EQ(row.at("forum"), forum);
            week[i][row.at("name")] = row;
        }
    }
    ASSERT_EQ(week[0].size(), 200u);
    ASSERT_EQ(week[1].size(), 202u);
    std::vector<std::string> joined;
    int left = 0, climbed = 0, fell = 0, gained_a_level = 0;
    for (const auto& [name, row] : week[0]) left += week[1].contains(name) ? 0 : 1;
    for (const auto& [name, row] : week[1]) {
        if (!week[0].contains(name)) {
            joined.push_back(name);
            continue;
        }
        const json& before = week[0].at(name);
        const int moved =
            std::stoi(before.at("rank").get<std::string>()) - std::stoi(row.at("rank").get<std::string>());
        climbed += moved > 0 ? 1 : 0;
        fell += moved < 0 ? 1 : 0;
        gained_a_level +=
            std::stoi(row.at("level").get<std::string>()) > std::stoi(before.at("level").get<std::string>());
    }
    EXPECT_EQ(left, 2);
    EXPECT_EQ(joined.size(), 4u);
    EXPECT_GE(climbed, 1);
    EXPECT_GE(fell, 1);
    EXPECT_GE(gained_a_level, 1);

    // The third run sees snapshot 3, which keeps at least one of the members who joined in snapshot 2.
    std::vector<std::string> arguments = {"find", forum, "--delay", "0", "--format", "jsonl"};
    arguments.insert(arguments.end(), joined.begin(), joined.end());
    const auto found = run_to_completion(kCli, arguments, environment);
    EXPECT_LE(found.exit_status, 1) << found.err;
    EXPECT_FALSE(found.out.empty()) << found.err;
}

}  // namespace
