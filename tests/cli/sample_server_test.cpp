// The sample server binary as the demo and the benchmarks start it: the announced port, the pages
// it serves through the tool's own download, and a clean stop on a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "platform/http_get.h"
#include "ranking/ranking_download.h"
#include "ranking/ranking_parser.h"
#include "sample_server/sample_forum.h"
#include "tests/cli/child_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EnvironmentChanges;
using testing_support::RunningChild;

const std::string kServer = KR_SAMPLE_SERVER_PATH;

// A started server and the port it announced.
struct StartedServer {
    std::unique_ptr<RunningChild> child;
    int port = 0;
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

StartedServer start(const std::vector<std::string>& arguments, const EnvironmentChanges& environment = {}) {
    StartedServer server;
    server.child = std::make_unique<RunningChild>(kServer, arguments, environment);
    const std::optional<std::string> line = server.child->read_line(10s);
    if (!line) throw std::runtime_error("the sample server announced no port");
    std::smatch match;
    static const std::regex kListening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    if (!std::regex_match(*line, match, kListening)) throw std::runtime_error("unexpected first line: " + *line);
    server.port = std::stoi(match[1]);
    return server;
}

class SampleServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Loopback traffic must not go through a proxy the environment may name.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(name);
        }
    }
    platform::HttpLimits limits;
};

TEST_F(SampleServer, ServesTheSampleForumThroughTheToolsDownload) {
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        EnvironmentChanges environment;
        const char* image_host;  // the host its pages must use
    } cases[] = {
        {"default image host", {}, {}, "static.tieba.baidu.com"},
        {"image host from the environment", {}, {{"KORVEL_RANVIK_IMAGE_HOST", "img.env.test"}}, "img.env.test"},
        {"image host option", {"--image-host", "img.option.test"}, {{"KORVEL_RANVIK_IMAGE_HOST", "img.env.test"}},
         "img.option.test"},
    };
    const std::string forum = "\xD6\xD0\xCE\xC4 & #";  // 中文 & #
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        StartedServer server = start(c.arguments, c.environment);
        const RankingParser parser(c.image_host);
        for (const std::int32_t page : {1, 2, sample_forum::page_count(forum) + 1}) {
            const platform::HttpResult result = fetch_ranking_page({server.host(), forum, page}, limits);
            ASSERT_TRUE(result.ok) << result.error;
            EXPECT_EQ(result.body, sample_forum::ranking_page(forum, page, c.image_host)) << "page " << page;
        }
        const RankingPage first = parser.parse(fetch_ranking_page({server.host(), forum, 1}, limits).body);
        ASSERT_EQ(first.rows.size(), 20u);
        EXPECT_NE(first.rows[0].rank_change, "");
        EXPECT_EQ(first.member_count, std::to_string(sample_forum::member_count(forum)));
    }
}

TEST_F(SampleServer, ReadsThePageNumberAsTheServiceDoes) {
    StartedServer server = start({});
    const std::string base = "http://" + server.host() + "/f/like/furank?kw=korvel";
    const struct {
        const char* query;
        std::int32_t page;
    } cases[] = {{"", 1}, {"&pn=2", 2}, {"&pn=%2B3", 3}, {"&pn=4abc", 4}, {"&pn=abc", 0}, {"&pn=-1", -1},
                 {"&pn=99999999999", 0}};
    for (const auto& c : cases) {
        const platform::HttpResult result = platform::http_get(base + c.query, limits);
        ASSERT_TRUE(result.ok) << c.query << ": " << result.error;
        EXPECT_EQ(result.body, sample_forum::ranking_page("korvel", c.page, "static.tieba.baidu.com")) << c.query;
    }
}

TEST_F(SampleServer, AnswersOtherPathsWithNotFound) {
    StartedServer server = start({});
    for (const char* path : {"/", "/f/like/furank/x", "/f?kw=korvel"}) {
        const platform::HttpResult result = platform::http_get("http://" + server.host() + path, limits);
        EXPECT_FALSE(result.ok) << path;
        EXPECT_EQ(result.error, "HTTP 404") << path;
    }
}

TEST_F(SampleServer, StopsCleanlyOnTermAndInterruptAfterOneLineOfOutput) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        StartedServer server = start({});
        ASSERT_TRUE(fetch_ranking_page({server.host(), "a", 1}, limits).ok);
        server.child->send_signal(signal_number);
        EXPECT_EQ(server.child->wait_for_exit(10s), 0);
        EXPECT_EQ(server.child->read_rest(1s), "");
        EXPECT_EQ(fetch_ranking_page({server.host(), "a", 1}, limits).error, "connection refused");
    }
}

TEST_F(SampleServer, ListensOnTheRequestedPort) {
    // A port that was free a moment ago.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    ::close(probe);

    StartedServer server = start({"--port", std::to_string(port)});
    EXPECT_EQ(server.port, port);
    EXPECT_TRUE(fetch_ranking_page({server.host(), "a", 1}, limits).ok);

    // The port is taken now: a second server cannot listen there and says so.
    const auto second = testing_support::run_to_completion(kServer, {"--port", std::to_string(port)}, {}, 10s);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("cannot listen"), std::string::npos) << second.err;
}

TEST_F(SampleServer, RefusesABadCommandLine) {
    const std::vector<std::string> cases[] = {
        {"--port"}, {"--port", "x"}, {"--port", "65536"}, {"--port", "-1"}, {"--image-host", ""}, {"--verbose"}, {"8080"},
    };
    for (const auto& arguments : cases) {
        const auto completed = testing_support::run_to_completion(kServer, arguments, {}, 10s);
        EXPECT_EQ(completed.exit_status, 2) << arguments.back();
        EXPECT_EQ(completed.out, "") << arguments.back();
        EXPECT_NE(completed.err.find("usage:"), std::string::npos) << arguments.back();
    }
}

}  // namespace
