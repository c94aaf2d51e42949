// The sample server binary as the demo and the benchmarks start it: the announced port, the pages
// it serves through the tool's own download, the failures a forum's name asks for, clients that
// try to hold it up, and a prompt stop on a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include "download/ranking_download.h"
#include "platform/http_get.h"
#include "ranking/ranking_parser.h"
#include "sample_server/sample_forum.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "walk/retry_wait.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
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

// A raw TCP connection to the server, for clients that do what no HTTP library does.
class RawClient {
public:
    // `receive_buffer` > 0 makes the socket's receive buffer that small, so that a client that
    // does not read soon stops the server's writes.
    explicit RawClient(int port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket failed");
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect failed");
        }
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool send_text(std::string_view text) {
        while (!text.empty()) {
            const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Whether something (data, or the end of the connection) can be read within `limit`.
    bool readable_within(std::chrono::milliseconds limit) {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
    }

    // Reads until the server closes the connection (true) or nothing more comes within `limit`.
    bool closed_within(std::chrono::milliseconds limit, std::string* received = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readable_within(left)) return false;
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return true;
            if (received != nullptr) received->append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_;
};

// Sends `request` to each client one byte at a time, a byte every `interval`, from a thread of its
// own, until the request is out or it is stopped.
class Trickle {
public:
    Trickle(std::vector<RawClient*> clients, std::string request, std::chrono::milliseconds interval)
        : thread_([this, clients = std::move(clients), request = std::move(request), interval] {
              std::unique_lock lock(mutex_);
              for (std::size_t at = 0; at < request.size() && !stopped_; ++at) {
                  for (RawClient* client : clients) client->send_text(request.substr(at, 1));
                  ++bytes_sent_;
                  changed_.notify_all();
                  changed_.wait_for(lock, interval, [this] { return stopped_; });
              }
          }) {}
    ~Trickle() { stop(); }

    // Waits until `bytes` bytes went to every client.
    void wait_for_bytes(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return bytes_sent_ >= bytes || stopped_; });
    }
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::size_t bytes_sent_ = 0;
    std::thread thread_;  // last: it starts once everything above exists
};

// `headers`: more header lines, each ending in CR LF.
std::string request_text(std::string_view target, std::string_view host, bool keep_alive = false,
                         std::string_view headers = "") {
    std::string text = "GET ";
    text += target;
    text += " HTTP/1.1\r\nHost: ";
    text += host;
    text += "\r\n";
    text += headers;
    text += keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
    return text;
}

// One whole answer to one request on a connection of its own.
std::string raw_answer(int port, std::string_view target, std::string_view headers = "") {
    RawClient client(port);
    if (!client.send_text(request_text(target, "127.0.0.1:" + std::to_string(port), false, headers))) return {};
    std::string answer;
    client.closed_within(10s, &answer);
    return answer;
}

// The value of header `name` in a raw answer; std::nullopt when it has none.
std::optional<std::string> header_of(const std::string& answer, const std::string& name) {
    const std::size_t head_end = answer.find("\r\n\r\n");
    const std::string head = answer.substr(0, head_end);
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t begin = at + name.size() + 4;
    return head.substr(begin, head.find("\r\n", begin) - begin);
}

class SampleServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing_support::unset_proxy_variables(); }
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
        {"image host option",
         {"--image-host", "img.option.test"},
         {{"KORVEL_RANVIK_IMAGE_HOST", "img.env.test"}},
         "img.option.test"},
    };
    const std::string forum = "\xD6\xD0\xCE\xC4 & #";  // 中文 & #
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        StartedServer server = start(c.arguments, c.environment);
        const ranking::RankingParser parser(c.image_host);
        for (const std::int32_t page : {1, 2, sample_forum::page_count(forum) + 1}) {
            const platform::HttpResult result = download::fetch_ranking_page({server.host(), forum, page}, limits);
            ASSERT_TRUE(result.ok) << result.error;
            EXPECT_EQ(result.body, sample_forum::ranking_page(forum, page, c.image_host)) << "page " << page;
        }
        const ranking::RankingPage first =
            parser.parse(download::fetch_ranking_page({server.host(), forum, 1}, limits).body);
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
    } cases[] = {{"", 1},        {"&pn=2", 2},   {"&pn=%2B3", 3},       {"&pn=4abc", 4},
                 {"&pn=abc", 0}, {"&pn=-1", -1}, {"&pn=99999999999", 0}};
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
        ASSERT_TRUE(download::fetch_ranking_page({server.host(), "a", 1}, limits).ok);
        server.child->send_signal(signal_number);
        EXPECT_EQ(server.child->wait_for_exit(10s), 0);
        EXPECT_EQ(server.child->read_rest(1s), "");
        EXPECT_EQ(download::fetch_ranking_page({server.host(), "a", 1}, limits).error, "connection refused");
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
    EXPECT_TRUE(download::fetch_ranking_page({server.host(), "a", 1}, limits).ok);

    // The port is taken now: a second server cannot listen there and says so.
    const auto second = testing_support::run_to_completion(kServer, {"--port", std::to_string(port)}, {}, 10s);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("cannot listen"), std::string::npos) << second.err;
}

TEST_F(SampleServer, RefusesABadCommandLine) {
    const std::vector<std::string> cases[] = {
        {"--port"},    {"--port", "x"}, {"--port", "65536"}, {"--port", "-1"},      {"--image-host", ""},
        {"--verbose"}, {"8080"},        {"--snapshot", "0"}, {"--snapshot", "101"}, {"--snapshot", "+2"},
    };
    for (const auto& arguments : cases) {
        const auto completed = testing_support::run_to_completion(kServer, arguments, {}, 10s);
        EXPECT_EQ(completed.exit_status, 2) << arguments.back();
        EXPECT_EQ(completed.out, "") << arguments.back();
        EXPECT_NE(completed.err.find("usage:"), std::string::npos) << arguments.back();
    }
}

// ---- Failures asked for by the forum's name ----

TEST_F(SampleServer, AnswersThePagesANameMakesFailWith503) {
    StartedServer server = start({});
    const struct {
        const char* title;
        std::string forum;
        std::int32_t page;
        std::vector<bool> served;  // per request, in order: the page, or a 503
    } cases[] = {
        {"for ever", "members-45-fail503-p2", 2, {false, false, false}},
        {"another page of it", "members-45-fail503-p2", 1, {true}},
        {"twice, then served", "members-45-fail503-p2-x2", 2, {false, false, true, true}},
        {"a word of its own counts afresh", "again-members-45-fail503-p2-x2", 2, {false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        for (std::size_t k = 0; k < c.served.size(); ++k) {
            const platform::HttpResult result = download::fetch_ranking_page({server.host(), c.forum, c.page}, limits);
            if (c.served[k]) {
                ASSERT_TRUE(result.ok) << "request " << k + 1 << ": " << result.error;
                EXPECT_EQ(result.body, sample_forum::ranking_page(c.forum, c.page, "static.tieba.baidu.com"));
            } else {
                EXPECT_EQ(result.error, "HTTP 503") << "request " << k + 1;
            }
        }
    }
}

TEST_F(SampleServer, SendsThePagesANameAsksToVerifyToTheVerificationPageOnTheOtherHostName) {
    StartedServer server = start({});
    const std::string forum = "members-90-verify-p3-x1";
    const std::string port = std::to_string(server.port);

    // Through the tool's download, which follows the redirect to a page with no ranking.
    const platform::HttpResult verified = download::fetch_ranking_page({server.host(), forum, 3}, limits);
    ASSERT_TRUE(verified.ok) << verified.error;
    EXPECT_EQ(verified.body, sample_forum::verification_page());
    EXPECT_TRUE(verified.effective_url.starts_with("http://localhost:" + port + "/static/captcha/tuxing.html?"))
        << verified.effective_url;
    const ranking::RankingPage parsed = ranking::RankingParser("static.tieba.baidu.com").parse(verified.body);
    EXPECT_TRUE(parsed.rows.empty());
    EXPECT_EQ(parsed.member_count, std::nullopt);
    // Once only: the next request for page 3 is served, and the other pages always were.
    for (const std::int32_t page : {3, 2, 4}) {
        const platform::HttpResult result = download::fetch_ranking_page({server.host(), forum, page}, limits);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.body, sample_forum::ranking_page(forum, page, "static.tieba.baidu.com")) << page;
    }

    // The answer itself, to a request that came to each host name.
    const struct {
        const char* host;
        std::string location_start;
    } hosts[] = {
        {"127.0.0.1", "http://localhost:" + port + "/static/captcha/tuxing.html?"},
        {"localhost", "http://127.0.0.1:" + port + "/static/captcha/tuxing.html?"},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.host);
        RawClient client(server.port);
        ASSERT_TRUE(
            client.send_text(request_text("/f/like/furank?kw=verify-p1&pn=1", std::string(h.host) + ":" + port)));
        std::string answer;
        ASSERT_TRUE(client.closed_within(10s, &answer));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 302 ")) << answer.substr(0, 200);
        EXPECT_NE(answer.find("\r\nLocation: " + h.location_start), std::string::npos) << answer.substr(0, 400);

        RawClient verification(server.port);
        ASSERT_TRUE(
            verification.send_text(request_text("/static/captcha/tuxing.html?ak=x", std::string(h.host) + ":" + port)));
        std::string page;
        ASSERT_TRUE(verification.closed_within(10s, &page));
        EXPECT_TRUE(page.starts_with("HTTP/1.1 200 ")) << page.substr(0, 200);
        EXPECT_TRUE(page.ends_with(sample_forum::verification_page()));
    }
}

TEST_F(SampleServer, ServesMovingRankingsAndBigForums) {
    StartedServer server = start({});
    const ranking::RankingParser parser("static.tieba.baidu.com");
    const auto read = [&](const std::string& forum, std::int32_t page) {
        const platform::HttpResult result = download::fetch_ranking_page({server.host(), forum, page}, limits);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.body, sample_forum::ranking_page(forum, page, "static.tieba.baidu.com"));
        return parser.parse(result.body);
    };
    const ranking::RankingPage before = read("members-100-moving-p2", 2);
    const ranking::RankingPage after = read("members-100-moving-p2", 3);
    ASSERT_EQ(before.rows.size(), 20u);
    ASSERT_EQ(after.rows.size(), 20u);
    EXPECT_EQ(after.rows.front().member_name, before.rows.back().member_name);
    EXPECT_EQ(after.rows.front().rank, "41");

    // An overlapping ranking: page 3 opens with page 2's last member, at that member's own rank.
    const ranking::RankingPage page_2 = read("members-100-overlap-p3", 2);
    const ranking::RankingPage page_3 = read("members-100-overlap-p3", 3);
    ASSERT_EQ(page_2.rows.size(), 20u);
    ASSERT_EQ(page_3.rows.size(), 20u);
    EXPECT_EQ(page_3.rows.front(), page_2.rows.back());
    EXPECT_EQ(page_3.rows.front().rank, "40");
    EXPECT_EQ(page_3.rows.back().rank, "59");

    const ranking::RankingPage deep = read("members-200000", 10000);
    ASSERT_EQ(deep.rows.size(), 20u);
    EXPECT_EQ(deep.rows.back().rank, "200000");
    EXPECT_EQ(deep.member_count, "200000");
}

TEST_F(SampleServer, AWeeklyForumShowsTheNextSnapshotEachTimeItsFirstPageIsServed) {
    const std::string image_host = "static.tieba.baidu.com";
    const auto body = [&](const StartedServer& server, const std::string& forum, std::int32_t page) {
        const platform::HttpResult result = download::fetch_ranking_page({server.host(), forum, page}, limits);
        EXPECT_TRUE(result.ok) << result.error;
        return result.body;
    };
    const std::string weekly = "members-60-weekly-served";
    ASSERT_NE(sample_forum::ranking_page(weekly, 2, image_host, 1),
              sample_forum::ranking_page(weekly, 2, image_host, 2));
    {
        StartedServer server = start({});
        // Before any page 1, snapshot 1; each page 1 the next snapshot; later pages the last page 1's.
        EXPECT_EQ(body(server, weekly, 2), sample_forum::ranking_page(weekly, 2, image_host, 1));
        for (const std::int32_t snapshot : {1, 2, 3}) {
            SCOPED_TRACE(snapshot);
            EXPECT_EQ(body(server, weekly, 1), sample_forum::ranking_page(weekly, 1, image_host, snapshot));
            EXPECT_EQ(body(server, weekly, 2), sample_forum::ranking_page(weekly, 2, image_host, snapshot));
            EXPECT_EQ(body(server, weekly, 3), sample_forum::ranking_page(weekly, 3, image_host, snapshot));
        }
        // Another weekly forum counts on its own; a forum without "weekly" never changes.
        EXPECT_EQ(body(server, weekly + "-other", 1), sample_forum::ranking_page(weekly + "-other", 1, image_host, 1));
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(body(server, "members-60", 1), sample_forum::ranking_page("members-60", 1, image_host));
    }
    {
        StartedServer server = start({"--snapshot", "3"});
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(body(server, weekly, 1), sample_forum::ranking_page(weekly, 1, image_host, 3));
            EXPECT_EQ(body(server, weekly, 2), sample_forum::ranking_page(weekly, 2, image_host, 3));
        }
    }
}

// ---- Clients that try to hold the server up ----

TEST_F(SampleServer, ServesOtherClientsWhileSlowClientsTrickleTheirRequestsIn) {
    StartedServer server = start({});
    // More slow clients than the HTTP library's default number of workers on a small machine.
    constexpr int kSlowClients = 12;
    std::vector<std::unique_ptr<RawClient>> slow;
    std::vector<RawClient*> slow_pointers;
    for (int k = 0; k < kSlowClients; ++k) {
        slow.push_back(std::make_unique<RawClient>(server.port));
        slow_pointers.push_back(slow.back().get());
    }
    Trickle trickle(slow_pointers, request_text("/f/like/furank?kw=slow&pn=1", server.host()), 1s);
    trickle.wait_for_bytes(2);  // every slow connection is accepted and being read by now

    // The tool gives up after 4 s here; the slow requests need about a minute to come in.
    platform::HttpLimits quick = limits;
    quick.total_timeout = 4s;
    for (const std::int32_t page : {1, 2, 3}) {
        const platform::HttpResult result = download::fetch_ranking_page({server.host(), "korvel", page}, quick);
        ASSERT_TRUE(result.ok) << "page " << page << ": " << result.error;
        EXPECT_EQ(result.body, sample_forum::ranking_page("korvel", page, "static.tieba.baidu.com"));
    }
    // The slow clients are still connected and unanswered: they were served alongside, not dropped.
    for (int k = 0; k < kSlowClients; ++k) EXPECT_FALSE(slow[static_cast<std::size_t>(k)]->readable_within(0ms)) << k;
}

TEST_F(SampleServer, ClosesConnectionsThatFallSilent) {
    StartedServer server = start({});
    RawClient silent(server.port);
    RawClient half_request(server.port);
    ASSERT_TRUE(half_request.send_text("GET /f/like/furank?kw=korvel HTTP/1.1\r\nHost: 127"));
    RawClient idle_after_a_request(server.port);
    ASSERT_TRUE(idle_after_a_request.send_text(request_text("/f/like/furank?kw=a", server.host(), true)));
    // The server's time-outs are a few seconds (a half request may wait out two of them); this
    // allows far longer, so only a connection that is never closed fails.
    EXPECT_TRUE(silent.closed_within(20s));
    EXPECT_TRUE(half_request.closed_within(20s));
    std::string answer;
    EXPECT_TRUE(idle_after_a_request.closed_within(20s, &answer));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
}

TEST_F(SampleServer, StopsWithinOneSecondOfASignalWhateverItsClientsDo) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        StartedServer server = start({});
        // Requests trickling in, connections saying nothing, half a request, and a client that asks
        // for many pages without reading any, so that the server's writes to it block.
        RawClient trickling_a(server.port);
        RawClient trickling_b(server.port);
        Trickle trickle({&trickling_a, &trickling_b}, request_text("/f/like/furank?kw=slow", server.host()), 1s);
        RawClient silent(server.port);
        RawClient half_request(server.port);
        ASSERT_TRUE(half_request.send_text("GET /f/like/furank?kw=korvel HTTP/1.1\r\n"));
        RawClient not_reading(server.port, 4096);
        std::string many_requests;
        for (int k = 0; k < 100; ++k) many_requests += request_text("/f/like/furank?kw=korvel", server.host(), true);
        ASSERT_TRUE(not_reading.send_text(many_requests));
        ASSERT_TRUE(not_reading.readable_within(10s));  // the server is writing to it
        trickle.wait_for_bytes(2);

        const auto signalled = std::chrono::steady_clock::now();
        server.child->send_signal(signal_number);
        // A correctness limit, not a measurement: a stop that waits on its clients takes seconds.
        EXPECT_EQ(server.child->wait_for_exit(1s), 0);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
        RecordProperty(signal_number == SIGTERM ? "stop_after_sigterm_ms" : "stop_after_sigint_ms",
                       static_cast<int>(took.count()));
        EXPECT_EQ(server.child->read_rest(1s), "");
        EXPECT_EQ(download::fetch_ranking_page({server.host(), "a", 1}, limits).error, "connection refused");
        // Every client sees its connection end.
        EXPECT_TRUE(silent.closed_within(2s));
        EXPECT_TRUE(half_request.closed_within(2s));
        EXPECT_TRUE(not_reading.closed_within(2s));
    }
}

// ---- Answers an export must not trust blindly ----

TEST_F(SampleServer, AnswersTooManyRequestsWithRetryAfterInSecondsOrAsADate) {
    StartedServer server = start({});
    const struct {
        const char* title;
        std::string forum;
        int status;                   // of the first request for page 2
        std::optional<seconds> wait;  // what its Retry-After asks for; none: no Retry-After
    } cases[] = {
        {"429, one second by default", "members-60-toofast-p2-x1", 429, seconds{1}},
        {"429, seconds asked for", "members-60-toofast-p2-w7-x1", 429, seconds{7}},
        {"429, a date asked for", "members-60-toofast-p2-d30-x1", 429, seconds{30}},
        {"503 without Retry-After", "members-60-fail503-p2-x1", 503, std::nullopt},
        {"503 with seconds", "members-60-fail503-p2-w5-x1", 503, seconds{5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string target = "/f/like/furank?kw=" + c.forum + "&pn=2";
        const auto asked_at = std::chrono::system_clock::now();
        const std::string answer = raw_answer(server.port, target);
        std::string status_line = "HTTP/1.1 ";
        status_line += std::to_string(c.status);
        status_line += ' ';
        EXPECT_TRUE(answer.starts_with(status_line)) << answer.substr(0, 200);
        const std::optional<std::string> value = header_of(answer, "Retry-After");
        ASSERT_EQ(value.has_value(), c.wait.has_value()) << answer.substr(0, 400);
        if (c.wait) {
            // Read back as the export reads it; a date is whole seconds, so allow for the clock.
            const std::optional<seconds> wait = walk::retry_after(*value, asked_at);
            ASSERT_TRUE(wait.has_value()) << *value;
            EXPECT_GE(*wait, *c.wait) << *value;
            EXPECT_LE(*wait, *c.wait + seconds{2}) << *value;
        }
        // Once only: then the page.
        const platform::HttpResult result = download::fetch_ranking_page({server.host(), c.forum, 2}, limits);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.body, sample_forum::ranking_page(c.forum, 2, "static.tieba.baidu.com"));
    }
    // Through the tool's download, a 429 is a failed download.
    EXPECT_EQ(download::fetch_ranking_page({server.host(), "members-60-toofast-p1", 1}, limits).error, "HTTP 429");
}

TEST_F(SampleServer, ACookieForumSendsAClientWithoutTheCookieBackToTheSameAddress) {
    StartedServer server = start({});
    const std::string forum = "members-60-cookie-fail503-p1-x1";
    const std::string target = "/f/like/furank?kw=" + forum + "&pn=1";

    for (const std::string& headers : {std::string(), std::string("Cookie: BAIDUID=other\r\n")}) {
        SCOPED_TRACE(headers);
        const std::string answer = raw_answer(server.port, target, headers);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 302 ")) << answer.substr(0, 200);
        EXPECT_EQ(header_of(answer, "Location"), "http://" + server.host() + target);
        EXPECT_EQ(header_of(answer, "Set-Cookie"), "BAIDUID=KORVELRANVIKSAMPLE:FG=1; Path=/");
    }
    // With the cookie: the page's own answers, counted only from here (its one 503, then the page).
    const std::string cookie = "Cookie: x=1; BAIDUID=KORVELRANVIKSAMPLE:FG=1\r\n";
    EXPECT_TRUE(raw_answer(server.port, target, cookie).starts_with("HTTP/1.1 503 "));
    const std::string page = raw_answer(server.port, target, cookie);
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 ")) << page.substr(0, 200);
    EXPECT_TRUE(page.ends_with(sample_forum::ranking_page(forum, 1, "static.tieba.baidu.com")));
}

TEST_F(SampleServer, ServesPagesThatContradictTheirCountOrShiftAColumn) {
    StartedServer server = start({});
    const ranking::RankingParser parser("static.tieba.baidu.com");
    const struct {
        const char* title;
        std::string forum;
        std::int32_t page;
        std::size_t rows;
        ranking::ColumnMatches matches;  // rank, name, level, experience, rank change
        std::optional<text::Text> count;
    } cases[] = {
        {"a count with a group separator", "members-1040-grouped", 52, 20, {20, 20, 20, 20, 20}, "1040"},
        {"an empty page in the middle", "members-60-empty-p2", 2, 0, {0, 0, 0, 0, 0}, "60"},
        {"page 1 past the end of the list", "members-100-endafter-p2", 3, 20, {20, 20, 20, 20, 20}, "100"},
        {"a level cell missing", "members-60-nolevel-p3", 3, 20, {20, 20, 19, 20, 20}, "60"},
        {"a name with a line break", "members-60-linebreak-p1", 1, 20, {20, 19, 20, 20, 20}, "60"},
        {"names a spreadsheet would run", "members-60-formulas", 1, 20, {20, 20, 20, 20, 20}, "60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const platform::HttpResult result = download::fetch_ranking_page({server.host(), c.forum, c.page}, limits);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.body, sample_forum::ranking_page(c.forum, c.page, "static.tieba.baidu.com"));
        const ranking::RankingPage parsed = parser.parse(result.body);
        EXPECT_EQ(parsed.rows.size(), c.rows);
        EXPECT_EQ(parsed.column_matches, c.matches);
        EXPECT_EQ(parsed.member_count, c.count);
    }
    const ranking::RankingPage past_the_end =
        parser.parse(download::fetch_ranking_page({server.host(), "members-100-endafter-p2", 3}, limits).body);
    EXPECT_EQ(past_the_end.rows.front().rank, "1");
}

TEST_F(SampleServer, KeepsItsTableOfRequestCountsBounded) {
    StartedServer server = start({});
    const auto status_of = [&](const std::string& forum) {
        const platform::HttpResult result = download::fetch_ranking_page({server.host(), forum, 1}, limits);
        return result.ok ? std::string("page") : result.error;
    };
    const std::string first = "oldest-members-30-fail503-p1-x1";
    EXPECT_EQ(status_of(first), "HTTP 503");
    EXPECT_EQ(status_of(first), "page");
    // As many other counted pages as the table keeps: the first name's count is dropped, so its
    // page fails once more, as for a name never seen.
    for (std::size_t k = 0; k < sample_forum::kCountedPagesKept; ++k) {
        ASSERT_EQ(status_of(std::to_string(k) + "-members-30-fail503-p1-x1"), "HTTP 503") << k;
    }
    EXPECT_EQ(status_of(first), "HTTP 503");
    EXPECT_EQ(status_of(first), "page");
}

// Started with stdin or stderr closed, the server opens them on /dev/null before anything else: its
// listening socket and its clients' connections never take their numbers, so nothing it has to
// say on stderr is sent to a client.
TEST_F(SampleServer, OpensClosedStandardDescriptorsOnDevNull) {
    for (const std::vector<int>& closed : {std::vector<int>{2}, std::vector<int>{0}, std::vector<int>{0, 2}}) {
        SCOPED_TRACE(closed.size() == 2 ? "0 and 2" : std::to_string(closed[0]));
        StartedServer server;
        server.child =
            std::make_unique<RunningChild>(kServer, std::vector<std::string>{}, EnvironmentChanges{}, "", closed);
        const std::string host = testing_support::announced_host(*server.child);
        ASSERT_FALSE(host.empty()) << "no listening line";
        ASSERT_TRUE(download::fetch_ranking_page({host, "a", 1}, limits).ok);
        for (const int fd : {0, 2}) {
            char target[256] = {};
            const std::string link = "/proc/" + std::to_string(server.child->pid()) + "/fd/" + std::to_string(fd);
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            ASSERT_GT(length, 0) << "descriptor " << fd << " is not open";
            if (std::find(closed.begin(), closed.end(), fd) != closed.end()) {
                EXPECT_EQ(std::string(target), "/dev/null") << "descriptor " << fd;
            }
        }
        server.child->send_signal(SIGTERM);
        EXPECT_EQ(server.child->wait_for_exit(10s), 0);
    }
}

}  // namespace
