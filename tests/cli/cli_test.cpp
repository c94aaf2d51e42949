// korvel-ranvik-cli as scripts use it: the real binary, run as a child process, against saved
// pages and against a real HTTP server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sample_server/sample_forum.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_names.h"
#include "tests/support/whole_file.h"

namespace {

using nlohmann::json;
using testing_support::EnvironmentChanges;
using testing_support::run_to_completion;

// Both paths come from build macros: the tests run the binary at KR_CLI_PATH as a child process
// and read saved pages from KR_TEST_DATA_DIR.
const std::string kCli = KR_CLI_PATH;
const std::string kData = KR_TEST_DATA_DIR;

// This is what the CLI prints when nothing could be parsed or downloaded. Tests compare it only
// after json::parse, so key order and spacing in this literal do not matter.
constexpr const char* kEmptyResult = R"({"member_count": null, "rows": [], "warnings": []})";

// Counts '\n' characters only, so "a\nb" gives 1 and an output with no final newline counts one
// line short.
std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// stdout must be one JSON object on one line.
json printed_json(const testing_support::Completed& completed) {
    // Exactly one newline, and that newline last, means stdout is one line. Both checks are
    // EXPECTs, so the parse below still runs, and text that is not JSON makes json::parse throw
    // and fails the test.
    EXPECT_EQ(line_count(completed.out), 1u) << completed.out;
    EXPECT_TRUE(completed.out.ends_with('\n')) << completed.out;
    return json::parse(completed.out);
}

// ---------------------------------------------------------------------------------------------
// parse FILE

struct ParseCase {
    // Shown by SCOPED_TRACE, so a failure names the case.
    const char* title;
    const char* fixture;
    // Variables set for the child only. An empty map runs the CLI with the test's own environment.
    EnvironmentChanges environment;
    const char* expected_json;
    // Left at "", stderr must be empty.
    const char* err = "";
};

// Cells stay strings exactly as captured. Character references such as &amp; are not decoded, and
// an invalid GBK byte becomes U+FFFD. With images on another host, the rank change is read only
// when KORVEL_RANVIK_IMAGE_HOST names that host; otherwise the column is empty and the same
// warning goes to "warnings" and to stderr. The last case points the web host at a closed port to
// show parse never downloads.
const ParseCase kParseCases[] = {
    {"chinese names, up and down, no member count",
     "ranking_page_without_member_count.html",
     {},
     R"({"member_count": null, "rows": [
         ["1", "张三丰", "18", "352011", "↑3"],
         ["2", "reader_42", "12", "8811", "↓12"],
         ["3", "李四", "9", "1500", "-"]], "warnings": []})"},
    {"character references are kept as captured",
     "ranking_page_with_escaped_names_and_member_count.html",
     {},
     R"({"member_count": "615", "rows": [
         ["1", "Tom&amp;Jerry", "15", "40000", "-0"],
         ["2", "小鱼&#128512;", "10", "2500", "↑1"],
         ["3", "&lt;王五&gt;", "7", "260", "↓2"]], "warnings": []})"},
    {"an invalid byte becomes U+FFFD",
     "ranking_page_with_invalid_gbk_byte.html",
     {},
     R"({"member_count": "42", "rows": [["1", "ab\ufffdcd", "3", "20", "↑4"]], "warnings": []})"},
    {"images on another host need that image host",
     "ranking_page_with_images_on_another_host.html",
     {{"KORVEL_RANVIK_IMAGE_HOST", "img.example.test"}},
     R"({"member_count": "40", "rows": [["1", "王五", "5", "60", "↑5"], ["2", "b", "4", "31", "↓6"]], "warnings": []})"},
    {"images on another host do not match the default image host",
     "ranking_page_with_images_on_another_host.html",
     {},
     R"({"member_count": "40", "rows": [["1", "王五", "5", "60", ""], ["2", "b", "4", "31", ""]],
         "warnings": ["no rank change on the page: the rank change column is empty"]})",
     "korvel-ranvik-cli: warning: the page's layout may have changed: no rank change on the page: the rank change "
     "column is empty\n"},
    {"the web host plays no part in parsing",
     "ranking_page_without_member_count.html",
     {{"KORVEL_RANVIK_WEB_HOST", "127.0.0.1:1"}},
     R"({"member_count": null, "rows": [
         ["1", "张三丰", "18", "352011", "↑3"],
         ["2", "reader_42", "12", "8811", "↓12"],
         ["3", "李四", "9", "1500", "-"]], "warnings": []})"},
};

// Runs "parse FILE" once per case with that case's environment. It then checks exit 0, stderr byte
// for byte, and stdout as parsed JSON.
TEST(CliParse, PrintsTheParsersOwnResultAsJson) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.title);
        const auto completed = run_to_completion(kCli, {"parse", kData + "/" + c.fixture}, c.environment);
        EXPECT_EQ(completed.exit_status, 0);
        EXPECT_EQ(completed.err, c.err);
        EXPECT_EQ(printed_json(completed), json::parse(c.expected_json));
    }
}

TEST(CliParse, KeepsTheMemberCountBeforeTheRows) {
    const auto completed = run_to_completion(kCli, {"parse", kData + "/ranking_page_with_invalid_gbk_byte.html"});
    EXPECT_EQ(completed.out,
              "{\"member_count\":\"42\",\"rows\":[[\"1\",\"ab\xEF\xBF\xBD"
              "cd\",\"3\",\"20\",\"\xE2\x86\x91"
              "4\"]],\"warnings\":[]}\n");
}

// A page whose columns do not line up: the rows as the parser pairs them, and what may be wrong
// in "warnings" and in one line on stderr.
TEST(CliParse, ColumnsThatDoNotLineUpAreNamedInWarnings) {
    // row(n, level) builds one table row: rank n, member "m" followed by n, a level cell bg_lv
    // followed by n only when level is true, and experience n followed by "0". For row(1, false),
    // row(2, true), row(3, true), the page holds 3 ranks but only 2 level cells.
    const auto row = [](int rank, bool level) {
        const std::string n = std::to_string(rank);
        return "<tr><td class=\"drl_item_index\"><p class=\"drl_item_index_" + n + "\">" + n +
               "</p></td><td><a username=\"m" + n + "\">m" + n + "</a></td>" +
               (level ? "<td><div class=\"bg_lv" + n + "\">t</div></td>" : std::string()) +
               "<td class=\"drl_item_exp\"><span>" + n + "0</span></td></tr>";
    };
    // The page is written into the process's temporary folder and removed at the end of the test.
    const std::string path = testing_support::process_temp_dir().file("cli_shifted_page.html");
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // The parser pairs the levels in order, so m1 takes level 2, m2 takes level 3 and m3 gets
        // "". That shift is what the first warning names.
        const std::string page = row(1, false) + row(2, true) + row(3, true);
        std::fwrite(page.data(), 1, page.size(), file);
        std::fclose(file);
    }
    // Warnings do not change the exit status: a page that parses with doubts still exits 0.
    const auto completed = run_to_completion(kCli, {"parse", path});
    EXPECT_EQ(completed.exit_status, 0);
    EXPECT_EQ(printed_json(completed), json::parse(R"({"member_count": null, "rows": [
        ["1", "m1", "2", "10", ""], ["2", "m2", "3", "20", ""], ["3", "m3", "", "30", ""]],
        "warnings": ["2 level matches for 3 ranks: the level column would shift against the members",
                     "no rank change on the page: the rank change column is empty"]})"));
    // Both warnings share one stderr line, joined by "; ", after one "layout may have changed"
    // prefix.
    EXPECT_EQ(completed.err,
              "korvel-ranvik-cli: warning: the page's layout may have changed: 2 level matches for 3 ranks: the level "
              "column would shift against the members; no rank change on the page: the rank change column is empty\n");
    std::remove(path.c_str());
}

// fopen with "wb" creates the file at zero bytes and fclose follows at once. The parser is then
// expected to treat no bytes as a page with nothing on it.
TEST(CliParse, AnEmptyFileIsAnEmptyPage) {
    const std::string path = testing_support::process_temp_dir().file("cli_empty_page.html");
    std::fclose(std::fopen(path.c_str(), "wb"));
    const auto completed = run_to_completion(kCli, {"parse", path});
    EXPECT_EQ(completed.exit_status, 0);
    EXPECT_EQ(printed_json(completed), json::parse(kEmptyResult));
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------------------------
// Bad command lines and unreadable files: exit 2, nothing on stdout, one line on stderr (and a
// usage line when the command itself is missing or unknown). Nothing is downloaded.

struct UsageCase {
    const char* title;
    std::vector<std::string> arguments;
    // Matched as a substring of stderr, so it can be a part of the message such as an OS error
    // text.
    const char* message;  // part of the first line on stderr
    // When true, stderr must hold two lines, one of them containing "usage:"; when false, exactly
    // one line and no "usage:".
    bool with_usage_line;
};

// Built at run time because two cases put kData into their arguments. A page number must be plain
// decimal within the signed 32-bit range: 2147483648 is one above the largest value and
// -2147483649 one below the smallest. Blanks, '+', fractions and "0x" are all refused.
std::vector<UsageCase> usage_cases() {
    return {
        {"no command", {}, "no command", true},
        {"unknown command", {"show", "x"}, "unknown command \"show\"", true},
        {"parse without a file", {"parse"}, "parse takes exactly one FILE", false},
        {"parse with two files", {"parse", "a", "b"}, "parse takes exactly one FILE", false},
        {"fetch without a forum", {"fetch"}, "fetch takes a FORUM", false},
        {"fetch with too many operands", {"fetch", "a", "1", "2"}, "fetch takes a FORUM", false},
        {"a missing file", {"parse", kData + "/no_such_page.html"}, "No such file or directory", false},
        {"a directory", {"parse", kData}, "Is a directory", false},
        {"a fraction", {"fetch", "a", "1.5"}, "bad page number \"1.5\"", false},
        {"letters", {"fetch", "a", "abc"}, "bad page number \"abc\"", false},
        {"trailing letters", {"fetch", "a", "12abc"}, "bad page number \"12abc\"", false},
        {"an empty page number", {"fetch", "a", ""}, "bad page number \"\"", false},
        {"a leading blank", {"fetch", "a", " 1"}, "bad page number", false},
        {"a trailing blank", {"fetch", "a", "1 "}, "bad page number", false},
        {"a plus sign", {"fetch", "a", "+1"}, "bad page number", false},
        {"hexadecimal", {"fetch", "a", "0x10"}, "bad page number", false},
        {"above the 32-bit range", {"fetch", "a", "2147483648"}, "bad page number", false},
        {"below the 32-bit range", {"fetch", "a", "-2147483649"}, "bad page number", false},
    };
}

TEST(CliUsage, BadArgumentsAndUnreadableFilesExitWithTwo) {
    // The loopback server stands in as the web host, so any download a bad command line started
    // would show up in requests().
    testing_support::LoopbackServer server;
    for (const UsageCase& c : usage_cases()) {
        SCOPED_TRACE(c.title);
        const auto completed = run_to_completion(kCli, c.arguments, {{"KORVEL_RANVIK_WEB_HOST", server.host()}});
        EXPECT_EQ(completed.exit_status, 2);
        EXPECT_EQ(completed.out, "");
        EXPECT_EQ(line_count(completed.err), c.with_usage_line ? 2u : 1u) << completed.err;
        EXPECT_NE(completed.err.find(c.message), std::string::npos) << completed.err;
        EXPECT_EQ(completed.err.find("usage:") != std::string::npos, c.with_usage_line) << completed.err;
    }
    // Checked once after all cases: no usage error may reach the network.
    EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// fetch FORUM [PAGE]

class CliFetch : public ::testing::Test {
protected:
    // Each CliFetch test has its own server, and environment() points the child's web host at it.
    testing_support::LoopbackServer server;
    EnvironmentChanges environment() const { return {{"KORVEL_RANVIK_WEB_HOST", server.host()}}; }
};

// The served page is the same saved page as in the parse case with escaped names, so the printed
// result must equal that case's result.
TEST_F(CliFetch, SendsTheForumNameAsGbkAndPrintsTheParsedPage) {
    const std::string page =
        testing_support::read_whole_file(kData + "/ranking_page_with_escaped_names_and_member_count.html");
    server.set_handler([&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html; charset=GBK");
    });
    // The forum is typed in UTF-8, and the server must see kw as the GBK bytes. '+', '=', '%', '&'
    // and '#' have to arrive inside kw unchanged; with parameter_count checked as 2, none of them
    // may split the query or end it early.
    const struct {
        const char* forum_utf8;
        std::string expected_kw;  // the GBK bytes the server must decode
    } forums[] = {
        {"贴吧", "\xCC\xF9\xB0\xC9"},
        {"中文 & #1", "\xD6\xD0\xCE\xC4 & #1"},
        {"a+b=c%d", "a+b=c%d"},
        // GBK has no emoji: the name carries the character reference a GBK form would send.
        {"小鱼😀", "\xD0\xA1\xD3\xE3&#128512;"},
    };
    for (const auto& forum : forums) {
        SCOPED_TRACE(forum.forum_utf8);
        // Clearing before each run makes requests() hold this run's requests only.
        server.clear_requests();
        const auto completed = run_to_completion(kCli, {"fetch", forum.forum_utf8}, environment());
        EXPECT_EQ(completed.exit_status, 0);
        EXPECT_EQ(completed.err, "");
        EXPECT_EQ(printed_json(completed), json::parse(R"({"member_count": "615", "rows": [
            ["1", "Tom&amp;Jerry", "15", "40000", "-0"],
            ["2", "小鱼&#128512;", "10", "2500", "↑1"],
            ["3", "&lt;王五&gt;", "7", "260", "↓2"]], "warnings": []})"));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/f/like/furank");
        EXPECT_EQ(requests[0].kw, forum.expected_kw);
        EXPECT_EQ(requests[0].pn, "1");
        // Only kw and pn may be sent.
        EXPECT_EQ(requests[0].parameter_count, 2u);
    }
}

// KORVEL_RANVIK_USER_AGENT reaches the wire from both downloading commands; unset, no header.
TEST_F(CliFetch, SendsTheConfiguredUserAgentOnly) {
    const std::string forum = "a";
    std::vector<std::string> seen;
    // The handler runs on the server's threads while this thread reads seen, so every access takes
    // this lock.
    std::mutex seen_lock;
    server.set_handler([&](const httplib::Request& request, httplib::Response& response) {
        {
            const std::lock_guard lock(seen_lock);
            seen.push_back(request.has_header("User-Agent") ? request.get_header_value("User-Agent") : "<none>");
        }
        // Page 1 for every request: an export that is to end at page 1 ends complete there.
        response.set_content(sample_forum::ranking_page(forum, 1, "static.tieba.baidu.com"), "text/html; charset=GBK");
    });
    const struct {
        const char* title;
        std::vector<std::string> arguments;
    } commands[] = {
        {"fetch", {"fetch", "a"}},
        {"export", {"export", "a", "--to", "1", "--delay", "0"}},
    };
    for (const auto& command : commands) {
        // An empty string sets KORVEL_RANVIK_USER_AGENT to empty rather than unsetting it. The
        // test expects that to send no User-Agent header at all, the same as unset.
        for (const char* agent : {"", "Mozilla/5.0 (X11; Linux x86_64)"}) {
            SCOPED_TRACE(std::string(command.title) + " with \"" + agent + "\"");
            seen.clear();
            EnvironmentChanges changes = environment();
            changes["KORVEL_RANVIK_USER_AGENT"] = std::string(agent);
            const auto completed = run_to_completion(kCli, command.arguments, changes);
            EXPECT_EQ(completed.exit_status, 0) << completed.err;
            const std::lock_guard lock(seen_lock);
            // Each command must download at least once, or the loop below would check nothing.
            ASSERT_FALSE(seen.empty());
            // *agent is '\0' only for the empty agent, and then every request must lack the
            // header.
            for (const std::string& value : seen) EXPECT_EQ(value, *agent ? agent : "<none>");
        }
    }
}

// The page operand is sent as its decimal value: "007" goes as "7". 0, negative numbers and both
// 32-bit limits are sent as given rather than refused.
TEST_F(CliFetch, AsksForThePageGivenOrTheFirst) {
    // Every answer is a page past the forum's last: its member count and no rows.
    const std::string forum = "a";
    // The printed member_count is a string, so the expected value is built as one.
    const std::string count = std::to_string(sample_forum::member_count(forum));
    server.set_handler([&forum](const httplib::Request&, httplib::Response& response) {
        response.set_content(sample_forum::ranking_page(forum, 0, "static.tieba.baidu.com"), "text/html; charset=GBK");
    });
    const struct {
        std::vector<std::string> arguments;
        const char* expected_pn;
    } cases[] = {
        {{"fetch", "a"}, "1"},
        {{"fetch", "a", "7"}, "7"},
        {{"fetch", "a", "007"}, "7"},
        {{"fetch", "a", "0"}, "0"},
        {{"fetch", "a", "-3"}, "-3"},
        {{"fetch", "a", "2147483647"}, "2147483647"},
        {{"fetch", "a", "-2147483648"}, "-2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected_pn);
        server.clear_requests();
        const auto completed = run_to_completion(kCli, c.arguments, environment());
        EXPECT_EQ(completed.exit_status, 0) << completed.err;
        // A page past the last, stating the count without rows, is a result, not a failure.
        EXPECT_EQ(printed_json(completed),
                  json({{"member_count", count}, {"rows", json::array()}, {"warnings", json::array()}}));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].pn, c.expected_pn);
    }
}

// A port that is bound but not listening: connecting to it is refused, and nobody else can take it
// while the socket is held.
class RefusingPort {
public:
    // sin_port stays 0 from the value-initialised address, so bind takes any free loopback port
    // and getsockname reads back which one. listen is never called, so a connection attempt is
    // refused rather than left waiting.
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // Any failed step throws, and the test using it ends there.
            throw std::runtime_error("cannot bind a loopback port");
        }
        // sin_port is in network byte order, so ntohs turns it into the port number that host()
        // prints.
        port_ = ntohs(address.sin_port);
    }
    // Closing the socket frees the port only when the RefusingPort goes out of scope, after every
    // case that uses it has run.
    ~RefusingPort() { ::close(fd_); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    int port_ = 0;
};

// Each failure kind gives exit 1, the empty result on stdout, and one stderr line naming both the
// cause and the host that was tried.
TEST_F(CliFetch, AFailedDownloadPrintsTheEmptyResultAndNamesTheCause) {
    const RefusingPort refusing;
    const struct {
        const char* title;
        std::string web_host;
        int status;  // what the loopback server answers
        std::size_t body_bytes;
        const char* cause;
    } cases[] = {
        {"not found", server.host(), 404, 10, "HTTP 404"},
        {"server error", server.host(), 500, 10, "HTTP 500"},
        {"too large", server.host(), 200, 16 * 1024 * 1024 + 1, "too large"},
        {"closed port", refusing.host(), 0, 0, "connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Captures c by reference. That holds because the child has finished before the loop moves
        // to the next case.
        server.set_handler([&c](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            // A ranking page's markup, which must not reach the parser when the download failed.
            std::string body = "<p class=\"drl_item_index_1\">1</p>";
            // resize cuts or pads the markup to body_bytes: with 10 the body is just the opening
            // `<p class="`, and for the large case spaces fill it up past the cap.
            body.resize(c.body_bytes, ' ');
            response.set_content(body, "text/html");
        });
        const auto completed =
            run_to_completion(kCli, {"fetch", "forum", "2"}, {{"KORVEL_RANVIK_WEB_HOST", c.web_host}});
        EXPECT_EQ(completed.exit_status, 1);
        EXPECT_EQ(printed_json(completed), json::parse(kEmptyResult));
        EXPECT_EQ(line_count(completed.err), 1u) << completed.err;
        EXPECT_NE(completed.err.find(c.cause), std::string::npos) << completed.err;
        // The host checked is the one that failed, so the refused case must name the
        // RefusingPort's address, not the loopback server's.
        EXPECT_NE(completed.err.find(c.web_host), std::string::npos) << completed.err;
    }
}

// ---------------------------------------------------------------------------------------------
// What one fetch found: a page shown (0), a failed download (1), or a page that arrived without a
// ranking (3), the last told apart by where the download ended.

TEST(CliFetchOutcome, APageWithoutARankingExitsWithThreeAndSaysWhere) {
    // One server serves every case, and only its handler changes between them.
    testing_support::LoopbackServer server;
    // Page 1 has rows, while page 0 is past the last page: a member count and no rows. Both count
    // as a ranking and exit 0.
    const std::string ranking = sample_forum::ranking_page("a", 1, "static.tieba.baidu.com");
    const std::string past_last = sample_forum::ranking_page("a", 0, "static.tieba.baidu.com");
    const struct {
        const char* title;
        // An absolute URL to localhost reaches the same server under another host name.
        // "/elsewhere" stays on the host that was asked.
        std::string location;  // where /f/like/furank redirects to, "" for no redirect
        // The body is served on every path except a redirected /f/like/furank, so it answers both
        // direct requests and the target of a redirect.
        std::string body;      // what the end of the redirects answers
        int status;
        std::vector<std::string> err_has;  // "" for nothing on stderr
        std::vector<std::string> err_lacks;
    } cases[] = {
        {"a ranking", "", ranking, 0, {}, {}},
        {"a page past the last, with its count", "", past_last, 0, {}, {}},
        {"an empty page on the host asked",
         "",
         "<html><body>nothing</body></html>",
         3,
         {"korvel-ranvik-cli: the page holds no ranking (http://" + server.host() + "/f/like/furank?kw=a&pn=1)\n"},
         {"redirected"}},
        {"a verification page on another host name",
         "http://localhost:" + std::to_string(server.port()) + "/verify",
         "<html><body>verify</body></html>",
         3,
         {"korvel-ranvik-cli: the page holds no ranking: the download was redirected to localhost, which may ask for "
          "verification (http://" +
          server.host() + "/f/like/furank?kw=a&pn=1)\n"},
         {}},
        {"a redirect on the same host to a ranking", "/elsewhere", ranking, 0, {}, {}},
        {"a redirect on the same host to an empty page",
         "/elsewhere",
         "<html></html>",
         3,
         {"the page holds no ranking ("},
         {"redirected"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        server.set_handler([&c](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/f/like/furank" && !c.location.empty()) {
                // A 302 to the case's location. The CLI is expected to follow it and parse
                // whatever the end of the redirects answers.
                response.set_redirect(c.location, 302);
                return;
            }
            response.set_content(c.body, "text/html; charset=GBK");
        });
        const auto completed = run_to_completion(kCli, {"fetch", "a"}, {{"KORVEL_RANVIK_WEB_HOST", server.host()}});
        // stderr is shown on failure, since it says why the status differs.
        EXPECT_EQ(completed.exit_status, c.status) << completed.err;
        // The result is printed whatever the outcome, as the window shows it.
        const json printed = printed_json(completed);
        // When the page held no ranking, stdout still carries the empty result rather than
        // nothing.
        if (c.status == 3) {
            EXPECT_EQ(printed, json::parse(kEmptyResult));
        }
        // A case with no expected stderr text requires stderr to be completely empty.
        if (c.err_has.empty()) {
            EXPECT_EQ(completed.err, "");
        }
        for (const std::string& part : c.err_has)
            EXPECT_NE(completed.err.find(part), std::string::npos) << completed.err;
        for (const std::string& part : c.err_lacks)
            EXPECT_EQ(completed.err.find(part), std::string::npos) << completed.err;
        // Whatever the outcome, stderr has at most one line.
        EXPECT_LE(line_count(completed.err), 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Input and output the command line cannot use: one line on stderr, and for a forum name that
// cannot be sent, no request at all.

TEST(CliInputOutput, UnusableInputAndOutputAreErrors) {
    testing_support::LoopbackServer server;
    // Every download gets page 1 of "a", so only the cases that fetch or export ever reach the
    // server.
    server.set_handler([](const httplib::Request&, httplib::Response& response) {
        response.set_content(sample_forum::ranking_page("a", 1, "static.tieba.baidu.com"), "text/html; charset=GBK");
    });
    const std::string big = testing_support::process_temp_dir().file("cli_big_page.html");
    const std::string at_cap = testing_support::process_temp_dir().file("cli_page_at_cap.html");
    {
        // Sparse files: one byte over the cap, and the cap itself.
        FILE* file = std::fopen(big.c_str(), "wb");
        // Seeking past the end and writing one byte makes a file of offset + 1 bytes whose gap
        // reads as zeros, so big is 16 MiB + 1 bytes.
        std::fseek(file, 16 * 1024 * 1024, SEEK_SET);
        std::fputc(' ', file);
        std::fclose(file);
        file = std::fopen(at_cap.c_str(), "wb");
        // The same with one byte less, so at_cap is exactly 16 MiB, the largest page that is still
        // read.
        std::fseek(file, 16 * 1024 * 1024 - 1, SEEK_SET);
        std::fputc(' ', file);
        std::fclose(file);
    }
    const std::string page = kData + "/ranking_page_with_escaped_names_and_member_count.html";
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        // A path such as /dev/full becomes the child's stdout. On Linux every write to /dev/full
        // fails with ENOSPC, the "No space left on device" in the messages.
        std::string stdout_file;  // "" to capture stdout
        int status;
        const char* message;  // in the one line on stderr; "" for none
        // Whether the server may see a request. A forum name that is not UTF-8 must be refused
        // before any download.
        bool sends_request;
    } cases[] = {
        {"a forum name in GBK", {"fetch", "\xD6\xD0\xCE\xC4"}, "", 2, "not valid UTF-8", false},
        {"a forum name cut inside a character", {"fetch", "\xE4\xB8"}, "", 2, "not valid UTF-8", false},
        {"a page over 16 MiB", {"parse", big}, "", 2, "larger than 16 MiB", false},
        {"an endless file", {"parse", "/dev/zero"}, "", 2, "larger than 16 MiB", false},
        {"a page of exactly 16 MiB is read", {"parse", at_cap}, "", 0, "", false},
        {"parse into a full disk",
         {"parse", page},
         "/dev/full",
         1,
         "cannot write the result to stdout: No space left on device",
         false},
        {"fetch into a full disk", {"fetch", "a"}, "/dev/full", 1, "cannot write the result to stdout", true},
        {"export into a full disk",
         {"export", "a", "--delay", "0", "--to", "1"},
         "/dev/full",
         1,
         "cannot write stdout",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        server.clear_requests();
        const auto completed = run_to_completion(kCli, c.arguments, {{"KORVEL_RANVIK_WEB_HOST", server.host()}},
                                                 std::chrono::seconds(60), {.stdout_file = c.stdout_file});
        EXPECT_EQ(completed.exit_status, c.status) << completed.err;
        // An empty message means stderr must be empty.
        if (*c.message == '\0') {
            EXPECT_EQ(completed.err, "");
        } else {
            EXPECT_NE(completed.err.find(c.message), std::string::npos) << completed.err;
            // Export may write more than one line to stderr here, so only the other commands are
            // held to one line.
            if (c.arguments[0] != "export") {
                EXPECT_EQ(line_count(completed.err), 1u) << completed.err;
            }
        }
        // Usage and input errors print nothing on stdout, not even the empty result.
        if (c.status == 2) {
            EXPECT_EQ(completed.out, "");
        }
        // The server must have been asked exactly when the case sends a request.
        EXPECT_EQ(server.requests().empty(), !c.sends_request);
    }
    std::remove(big.c_str());
    std::remove(at_cap.c_str());
}

// ---------------------------------------------------------------------------------------------
// Every operand and option value exactly as typed: a forum's, a member's or a file's name may be
// written as a list is ("[a,b]", "[a]"), and is still that one name.

// Runs the children from the test process's own folder, so that an operand can be a file's name
// alone (a path would not begin with "["); the folder it was in before comes back at the end.
class InFolder {
public:
    // Changes the test process's own current directory, which the child processes inherit, and
    // restores the saved one when the InFolder is destroyed.
    explicit InFolder(const std::string& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(before_); }
    // Not copyable, so the old directory is restored only once.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path before_;
};

struct OperandCase {
    const char* title;
    std::vector<std::string> arguments;
    // The members with defaults let each case set only what it checks, through designated
    // initialisers.
    int status = 0;
    // Every (kw, pn) pair the server receives, in order; left empty, the command must not download
    // at all.
    std::vector<std::pair<std::string, std::string>> requests = {};  // kw, pn: every request, in order
    std::vector<std::string> out_has = {};
    std::string err_has = "";   // "" for nothing on stderr
    std::string file = "";      // a file the command writes, in the test's folder
    std::string file_has = "";  // what that file holds
};

// "[a,b]" and "[p]" are files in the folder holding the changed ranking page, while "[old,1].csv"
// and "[new]" hold the small export text. In every case a bracketed operand is one name, not a
// list. A page number in brackets is refused, and "[member3,x]" is not the member "member3".
std::vector<OperandCase> operand_cases() {
    return {
        {.title = "parse: a FILE named as a list of two",
         .arguments = {"parse", "[a,b]"},
         .out_has = {"\"member_count\":\"3\""}},
        {.title = "parse: a FILE named as a list of one", .arguments = {"parse", "[p]"}, .out_has = {"[x,y]"}},
        {.title = "fetch: a FORUM named as a list of two",
         .arguments = {"fetch", "[a,b]"},
         .requests = {{"[a,b]", "1"}},
         .out_has = {"\"member_count\":\"3\""}},
        {.title = "fetch: a FORUM named as a list of one, and its PAGE",
         .arguments = {"fetch", "[abc]", "2"},
         .requests = {{"[abc]", "2"}}},
        {.title = "fetch: a PAGE written as a list is no page number",
         .arguments = {"fetch", "abc", "[2]"},
         .status = 2,
         .err_has = "bad page number \"[2]\""},
        {.title = "export: a FORUM and an output FILE named as lists",
         .arguments = {"export", "[a,b]", "-o", "[o,p].csv", "--to", "1", "--delay", "0"},
         .requests = {{"[a,b]", "1"}},
         .err_has = "export complete: 1 page, 3 members written",
         .file = "[o,p].csv",
         .file_has = "\"[a,b]\",1,1,\"[x,y]\","},
        {.title = "export: a FORUM named as a list of one, in JSON Lines",
         .arguments = {"export", "[f]", "--format", "jsonl", "--to", "1", "--delay", "0"},
         .requests = {{"[f]", "1"}},
         .out_has = {"{\"forum\":\"[f]\",\"page\":\"1\",\"rank\":\"1\",\"name\":\"[x,y]\""},
         .err_has = "export complete: 1 page, 3 members written"},
        {.title = "find: a FORUM and NAMEs named as lists",
         .arguments = {"find", "[a,b]", "[x,y]", "[a]", "--delay", "0"},
         .requests = {{"[a,b]", "1"}},
         .out_has = {"[x,y]: rank 1, page 1,", "[a]: rank 2, page 1,"},
         .err_has = "find complete: 2 of 2 names found"},
        {.title = "find: a NAME written as a list is not the names in it",
         .arguments = {"find", "f", "[member3,x]", "--delay", "0", "--to", "1"},
         .status = 1,
         .requests = {{"f", "1"}},
         .err_has = "not found on pages 1 to 1: [member3,x]\n"},
        {.title = "diff: OLD and NEW named as lists",
         .arguments = {"diff", "[old,1].csv", "[new]", "--format", "csv"},
         .out_has = {"\"[x,y]\",stayed,1,1,0,"}},
        {.title = "summary: an EXPORT named as a list",
         .arguments = {"summary", "[new]", "--format", "csv"},
         .out_has = {"level,members\n"}},
    };
}

// gtest prints a failing parameter with PrintTo, so a failure names the case by its title rather
// than its bytes.
void PrintTo(const OperandCase& c, std::ostream* out) { *out << c.title; }

class CliOperands : public ::testing::TestWithParam<OperandCase> {};

TEST_P(CliOperands, AreTakenExactlyAsTyped) {
    // Each instantiated test runs one OperandCase with its own server and a freshly made folder.
    const OperandCase& c = GetParam();
    // A page of three members, the first two named as lists: "[x,y]", "[a]" and "member3".
    const std::string forum = "members-3";
    // The forum "members-3" gives a page with three members, whose written names are replaced
    // below.
    std::string page = sample_forum::ranking_page(forum, 1, "static.tieba.baidu.com");
    const std::vector<sample_forum::Member> members = sample_forum::members_on_page(forum, 1);
    const char* const names[] = {"[x,y]", "[a]", "member3"};
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string from = sample_forum::name_as_written(members[i]);
        // Every place a name is written is replaced. The search goes on from where the replacement
        // began, and that only ends because none of the new names contains the name it replaces.
        for (std::size_t at = page.find(from); at != std::string::npos; at = page.find(from, at)) {
            page.replace(at, from.size(), names[i]);
        }
    }
    testing_support::LoopbackServer server;
    server.set_handler([&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html; charset=GBK");
    });
    // Removed and made again so that files one case wrote, such as "[o,p].csv", are not there for
    // the next.
    const std::string folder = testing_support::process_temp_dir().file("operands");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const InFolder in_folder(folder);
    // A header and two rows. "[x,y]" is quoted because it holds a comma, while "[a]" is not.
    const std::string export_text =
        "forum,page,rank,name,level,experience,rank_change\nf,1,1,\"[x,y]\",3,100,-\nf,1,2,[a],2,90,-\n";
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"[a,b]", page},
                                      {"[p]", page},
                                      {"[old,1].csv", export_text},
                                      {"[new]", export_text}}) {
        // Binary mode writes the bytes unchanged, whatever the platform's line endings.
        std::ofstream(name, std::ios::binary) << bytes;
    }

    const auto completed = run_to_completion(kCli, c.arguments, {{"KORVEL_RANVIK_WEB_HOST", server.host()}});
    EXPECT_EQ(completed.exit_status, c.status) << completed.err;
    std::vector<std::pair<std::string, std::string>> requests;
    // Reduced to (kw, pn) pairs in arrival order, so the comparison checks both order and count.
    for (const auto& request : server.requests()) requests.emplace_back(request.kw, request.pn);
    EXPECT_EQ(requests, c.requests);
    for (const std::string& part : c.out_has) EXPECT_NE(completed.out.find(part), std::string::npos) << completed.out;
    if (c.err_has.empty()) {
        EXPECT_EQ(completed.err, "");
    } else {
        EXPECT_NE(completed.err.find(c.err_has), std::string::npos) << completed.err;
    }
    if (!c.file.empty()) {
        // The written file is read from the case's folder, since the command wrote it in its
        // current directory.
        EXPECT_NE(testing_support::read_whole_file(folder + "/" + c.file).find(c.file_has), std::string::npos);
    }
}

// One test per case, named from its title by title_as_test_name.
INSTANTIATE_TEST_SUITE_P(Commands, CliOperands, ::testing::ValuesIn(operand_cases()),
                         testing_support::title_as_test_name<OperandCase>);

// ---------------------------------------------------------------------------------------------

// How often `line_start` begins a line of `text`.
std::size_t lines_starting_with(const std::string& text, const std::string& line_start) {
    // Walks from one line start to the next. compare against a longer prefix than is left only
    // compares what is left and reports a mismatch, so a short last line never matches. In "
    // parse A\n  parsed B", "  parse " is counted once.
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, line_start.size(), line_start) == 0) ++count;
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return count;
}

TEST(CliHelp, TopLevelListsEachCommandOnceWithTheSharedExitStatuses) {
    const auto version = run_to_completion(kCli, {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    // --version prints the program name and KR_EXPECTED_VERSION on one stdout line.
    EXPECT_EQ(version.out, std::string("korvel-ranvik-cli ") + KR_EXPECTED_VERSION + "\n");
    const auto help = run_to_completion(kCli, {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* command : {"parse", "fetch", "export"}) {
        // Two leading spaces and a space after the name make only the command's own listing line
        // count, not other lines that mention it. So each command must be listed exactly once.
        EXPECT_EQ(lines_starting_with(help.out, std::string("  ") + command + " "), 1u) << command << "\n" << help.out;
    }
    // The leading "\n  " makes each exit status match only at the start of a line, so a number
    // inside other text does not count.
    for (const char* part : {"Exit status:", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  129 ", "\n  130 ", "\n  143 ",
                             "Environment:", "KORVEL_RANVIK_WEB_HOST", "COMMAND --help"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    // A command's options are in its own --help only.
    for (const char* detail : {"Commands:", "raw GBK bytes", "Retry-After", "--raw-cells", "--delay"}) {
        EXPECT_EQ(help.out.find(detail), std::string::npos) << detail;
    }
}

struct CommandHelpCase {
    std::vector<std::string> arguments;
    std::vector<std::string> parts;
};

// Each command's help lists its own operands, options and exit statuses. It never lists
// --retry-wait, and it does not repeat the top level's "Environment:" footer.
TEST(CliHelp, EachCommandsHelpHoldsItsOptionsDetailsAndExitStatuses) {
    const CommandHelpCase cases[] = {
        {{"parse", "--help"}, {"FILE", "raw GBK bytes", "16 MiB", "\"warnings\"", "Exit status:", "\n  2 "}},
        {{"fetch", "--help"}, {"FORUM", "PAGE", "the empty", "Exit status:", "\n  1 ", "\n  3 "}},
        {{"export", "--help"},
         {"FORUM", "-o,--output FILE", "--format", "--from", "--to", "--delay", "--retries", "--resume", "--bom",
          "--raw-cells", "Retry-After", "apostrophe", "Exit status:", "\n  0 ", "\n  1 ", "\n  2 ", "\n  129 ",
          "\n  130 ", "\n  143 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const auto help = run_to_completion(kCli, c.arguments);
        EXPECT_EQ(help.exit_status, 0);
        EXPECT_EQ(help.err, "");
        for (const std::string& part : c.parts) EXPECT_NE(help.out.find(part), std::string::npos) << part;
        EXPECT_EQ(help.out.find("--retry-wait"), std::string::npos) << "a test's option is not documented";
        // The top level's footer is not repeated under each command.
        EXPECT_EQ(help.out.find("Environment:"), std::string::npos) << help.out;
    }
}

// ---------------------------------------------------------------------------------------------
// Closed standard descriptors: started with stdin, stdout or stderr closed (`2>&-` in a script), the
// tool opens them on /dev/null before anything else, so the output file never takes their number
// and holds only rows, whatever the tool has to say.

TEST(CliClosedDescriptors, TheOutputFileHoldsOnlyRows) {
    testing_support::LoopbackServer server;
    server.set_handler([](const httplib::Request& request, httplib::Response& response) {
        // kw and pn come straight from the query. std::stoi throws on a pn that is not a number,
        // which the sample forum's pages never send.
        const std::string forum = request.get_param_value("kw");
        const std::int32_t page = std::stoi(request.get_param_value("pn"));
        // Page 3 of the "-stopped" forum fails: the export stops there and says so.
        if (forum.ends_with("-stopped") && page == 3) {
            response.status = 503;
            return;
        }
        response.set_content(sample_forum::ranking_page(forum, page, "static.tieba.baidu.com"),
                             "text/html; charset=GBK");
    });
    // A TempDir of its own holds both the reference files and the files written with descriptors
    // closed.
    const testing_support::TempDir folder("korvel-ranvik-closed");
    const struct {
        const char* title;
        std::string forum;
        std::string format;
        std::vector<int> closed;
        int status;
    } cases[] = {
        {"stderr closed, CSV", "members-45", "csv", {2}, 0},
        {"stderr closed, JSON Lines", "members-45", "jsonl", {2}, 0},
        {"stderr closed, a workbook", "members-45", "xlsx", {2}, 0},
        {"all three closed, CSV", "members-45", "csv", {0, 1, 2}, 0},
        {"stdin and stdout closed, a workbook", "members-45", "xlsx", {0, 1}, 0},
        {"stderr closed, an export that stops and says why", "members-60-stopped", "csv", {2}, 1},
        {"stderr closed, a workbook export that stops", "members-60-stopped", "xlsx", {2}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A run with every descriptor open writes the reference file that the closed run's output
        // is compared against.
        const std::string reference = folder.file(testing_support::test_name_from(c.title) + ".reference");
        const std::string path = folder.file(testing_support::test_name_from(c.title) + "." + c.format);
        const std::vector<std::string> arguments = {"export",  c.forum, "--format",  c.format,
                                                    "--delay", "0",     "--retries", "0"};
        const EnvironmentChanges environment = {{"KORVEL_RANVIK_WEB_HOST", server.host()}};
        std::vector<std::string> with_reference = arguments;
        with_reference.insert(with_reference.end(), {"-o", reference});
        const auto open = run_to_completion(kCli, with_reference, environment);
        ASSERT_EQ(open.exit_status, c.status) << open.err;
        // The open run must say something on stderr. Otherwise the check that no message lands in
        // the output file would prove nothing.
        ASSERT_NE(open.err.find("korvel-ranvik-cli: export "), std::string::npos) << open.err;
        std::vector<std::string> with_path = arguments;
        with_path.insert(with_path.end(), {"-o", path});
        // The same command again, with the case's descriptors closed in the child.
        const auto closed =
            run_to_completion(kCli, with_path, environment, std::chrono::seconds(60), {.closed = c.closed});
        EXPECT_EQ(closed.exit_status, c.status) << closed.err;
        // What it said went to stderr, or nowhere.
        EXPECT_EQ(closed.err.empty(), c.closed.back() == 2) << closed.err;
        const std::string written = testing_support::read_whole_file(path);
        // No message may appear in the output file, whichever descriptors were closed.
        EXPECT_EQ(written.find("korvel-ranvik-cli"), std::string::npos) << "a message in the output file";
        if (c.format != "xlsx") {
            // CSV and JSON Lines must match the reference byte for byte.
            EXPECT_EQ(written, testing_support::read_whole_file(reference));
        } else {
            // A workbook carries the time it was written (its properties and its zip entries), so
            // two of the same pages differ in a few bytes, or in their size by one when a time
            // compresses differently: what they hold, as a reader of workbooks sees it, is the same.
            EXPECT_TRUE(written.starts_with("PK")) << "not a zip file";
            // Both workbooks go through the same reader script under python3, and what it prints
            // for each is compared.
            const auto held = run_to_completion(KR_PYTHON3_PATH, {KR_WORKBOOK_READER, path});
            const auto expected = run_to_completion(KR_PYTHON3_PATH, {KR_WORKBOOK_READER, reference});
            ASSERT_EQ(held.exit_status, 0) << held.err;
            ASSERT_EQ(expected.exit_status, 0) << expected.err;
            // The forum name in the reader's output shows that it read rows and did not fail to
            // see any.
            EXPECT_NE(expected.out.find("members-"), std::string::npos) << expected.out;
            EXPECT_EQ(held.out, expected.out);
        }
    }
}

}  // namespace
