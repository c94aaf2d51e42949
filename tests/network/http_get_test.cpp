// The HTTP client's own choices against a real server on 127.0.0.1: the optional User-Agent, a
// transfer cancelled (and woken) from another thread, the address redirects ended on, and the
// hosts a redirect may lead to, also as the command-line companion meets them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "download/ranking_download.h"
#include "platform/config.h"
#include "platform/http_get.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/loopback_server.h"
#include "tests/support/page_builder.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

class HttpGet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing_support::unset_proxy_variables(); }
    std::string url(const std::string& path = "/f/like/furank?kw=a&pn=1") const {
        return "http://" + server.host() + path;
    }

    testing_support::LoopbackServer server;
};

TEST_F(HttpGet, SendsAUserAgentOnlyWhenOneIsSet) {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> seen;  // had the header, its value
    server.set_handler([&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        seen.emplace_back(request.has_header("User-Agent"), request.get_header_value("User-Agent"));
        response.set_content("ok", "text/html");
    });
    const struct {
        const char* name;
        std::string user_agent;
        bool sent;
    } cases[] = {
        {"unset", "", false},
        {"a browser's", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36", true},
        {"with a tab", "a\tb", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::HttpLimits limits;
        limits.user_agent = c.user_agent;
        const platform::HttpResult result = platform::http_get(url(), limits);
        ASSERT_TRUE(result.ok) << result.error;
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, c.sent);
        EXPECT_EQ(seen[0].second, c.user_agent);
        seen.clear();
    }
}

TEST_F(HttpGet, AUserAgentThatWouldStartAHeaderOfItsOwnFailsWithoutARequest) {
    for (const char* value : {"x\r\nCookie: a=b", "x\ny", "x\rY", "x\x7fy"}) {
        platform::HttpLimits limits;
        limits.user_agent = value;
        const platform::HttpResult result = platform::http_get(url(), limits);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "the User-Agent holds a control character");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpGet, TheConfiguredUserAgentReachesTheDownload) {
    platform::Config config;
    config.user_agent = "KR-Test/1";
    config.http.connect_timeout = 1234ms;
    const platform::HttpLimits limits = download_limits(config);
    EXPECT_EQ(limits.user_agent, "KR-Test/1");
    EXPECT_EQ(limits.connect_timeout, 1234ms);
}

TEST_F(HttpGet, AnOptionLibcurlRefusesFailsTheDownloadByName) {
    // Values libcurl itself refuses stand in for an option an older libcurl does not know: either
    // way the transfer must not start without it.
    const struct {
        const char* option;
        void (*spoil)(platform::HttpLimits&);
    } cases[] = {
        {"CURLOPT_MAXREDIRS", [](platform::HttpLimits& limits) { limits.max_redirects = -2; }},
        {"CURLOPT_MAXFILESIZE_LARGE", [](platform::HttpLimits& limits) { limits.max_body_bytes = SIZE_MAX; }},
    };
    for (const auto& c : cases) {
        platform::HttpLimits limits;
        c.spoil(limits);
        const platform::HttpResult result = platform::http_get(url(), limits);
        EXPECT_FALSE(result.ok) << c.option;
        EXPECT_EQ(result.error.rfind(std::string(c.option) + " refused: ", 0), 0u) << result.error;
    }
    EXPECT_TRUE(server.requests().empty());
}

// A server that holds its answer until released (or for ten seconds at most). Shared with the
// server's handler, which may still be waking up when the test ends.
struct Stall {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    void wait() {
        std::unique_lock lock(mutex);
        released_cv.wait_for(lock, 10s, [this] { return released; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        released_cv.notify_all();
    }
};

TEST_F(HttpGet, ACancelledTransferStopsWithinASecond) {
    const auto stall = std::make_shared<Stall>();
    server.set_handler([stall](const httplib::Request&, httplib::Response& response) {
        stall->wait();
        response.set_content("late", "text/html");
    });
    platform::HttpLimits limits;
    limits.total_timeout = 8000ms;
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const platform::HttpResult result = platform::http_get(url(), limits, &cancel);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    stall->release();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cancelled");
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A wake reaches only the transfers given that flag, and stops one only when its flag is set: a
// transfer woken with its flag still false, or passed over by a wake of another flag, goes on to
// its page.
TEST_F(HttpGet, AWakeStopsOnlyATransferWhoseFlagIsSet) {
    const struct {
        const char* name;
        bool set_mine;   // the transfer's own flag is set before the wakes
        bool set_other;  // another flag is set, and woken, too
        bool cancelled;
    } cases[] = {
        {"own flag set", true, false, true},
        {"own flag still false", false, false, false},
        {"another flag set", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stall = std::make_shared<Stall>();
        server.set_handler([stall](const httplib::Request&, httplib::Response& response) {
            stall->wait();
            response.set_content("late", "text/html");
        });
        std::atomic<bool> mine{false};
        std::atomic<bool> other{false};
        std::thread waker([&] {
            // Once the request has arrived, the transfer waits on the network for the answer.
            while (server.requests().empty()) std::this_thread::sleep_for(5ms);
            if (c.set_mine) mine = true;
            if (c.set_other) other = true;
            platform::wake_cancelled_transfers(other);
            platform::wake_cancelled_transfers(mine);
            if (!c.cancelled) stall->release();
        });
        const platform::HttpResult result = platform::http_get(url(), platform::HttpLimits{}, &mine);
        waker.join();
        stall->release();
        server.clear_requests();
        EXPECT_EQ(result.ok, !c.cancelled) << result.error;
        EXPECT_EQ(result.error, c.cancelled ? "cancelled" : "");
        EXPECT_EQ(result.body, c.cancelled ? "" : "late");
    }
}

TEST_F(HttpGet, AnAlreadyCancelledTransferSendsNothing) {
    const std::atomic<bool> cancel{true};
    const platform::HttpResult result = platform::http_get(url(), platform::HttpLimits{}, &cancel);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cancelled");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpGet, ReportsTheAddressRedirectsEndedOn) {
    testing_support::LoopbackServer verification;
    verification.set_handler([](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html>verify</html>", "text/html");
    });
    const std::string captcha =
        "http://localhost:" + std::to_string(verification.port()) + "/static/captcha/tuxing.html?ak=1";
    server.set_handler(
        [&](const httplib::Request&, httplib::Response& response) { response.set_redirect(captcha, 302); });
    const ranking::PageDownload download =
        download::page_download(download::fetch_ranking_page({server.host(), "a", 1}, platform::HttpLimits{}));
    ASSERT_TRUE(download.ok) << download.error;
    EXPECT_EQ(download.body, "<html>verify</html>");
    EXPECT_EQ(download.final_url, captcha);
    EXPECT_EQ(ranking::host_of_url(download.final_url), "localhost");

    // Without a redirect it is the address asked for, and a failure keeps its cause.
    server.set_handler([](const httplib::Request&, httplib::Response& response) { response.status = 403; });
    const ranking::PageDownload refused =
        download::page_download(download::fetch_ranking_page({server.host(), "a", 2}, platform::HttpLimits{}));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "HTTP 403");
    EXPECT_EQ(refused.final_url, "http://" + server.host() + "/f/like/furank?kw=a&pn=2");
}

}  // namespace

namespace {

// A failed answer keeps its status and the Retry-After it sent (of the last answer only, after
// redirects); an answer that arrived keeps its status and no Retry-After.
TEST(HttpGetAnswers, AFailedAnswerCarriesItsStatusAndRetryAfter) {
    testing_support::unset_proxy_variables();
    testing_support::LoopbackServer server;
    server.set_handler([&](const httplib::Request& request, httplib::Response& response) {
        const int status = std::stoi(request.get_param_value("status"));
        if (request.has_param("redirect")) {
            response.set_header("Retry-After", "999");
            response.set_redirect("/x?status=" + std::to_string(status) + "&after=" + request.get_param_value("after"));
            return;
        }
        response.status = status;
        const std::string after = request.get_param_value("after");
        if (!after.empty()) response.set_header(request.has_param("lower") ? "retry-after" : "Retry-After", after);
        response.set_content("body", "text/plain");
    });
    const struct {
        const char* title;
        std::string query;
        bool ok;
        long status;
        std::string retry_after;
        std::string error;
    } cases[] = {
        {"429 with seconds", "status=429&after=7", false, 429, "7", "HTTP 429"},
        {"503 with a date", "status=503&after=Sun,%2006%20Nov%201994%2008:49:37%20GMT", false, 503,
         "Sun, 06 Nov 1994 08:49:37 GMT", "HTTP 503"},
        {"a header name in lower case", "status=429&after=3&lower=1", false, 429, "3", "HTTP 429"},
        {"503 without one", "status=503&after=", false, 503, "", "HTTP 503"},
        {"after a redirect: the last answer's only", "status=503&after=&redirect=1", false, 503, "", "HTTP 503"},
        {"an answer that arrived", "status=200&after=5", true, 200, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const platform::HttpResult result = platform::http_get("http://" + server.host() + "/x?" + c.query, {});
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.retry_after, c.retry_after);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.body, c.ok ? "body" : "");
    }
}

// A server that sets a cookie and sends the client back to the same address: without the cookie
// engine the client loops until "too many redirects". A store carries the cookie on to the next
// download; without one, the next download starts without it.
TEST(HttpGetAnswers, CookiesSetOnARedirectAreSentBackAndKeptInTheStore) {
    testing_support::unset_proxy_variables();
    testing_support::LoopbackServer server;
    std::mutex mutex;
    std::vector<std::string> cookies_seen;
    server.set_handler([&](const httplib::Request& request, httplib::Response& response) {
        const std::string cookie = request.get_header_value("Cookie");
        {
            std::lock_guard lock(mutex);
            cookies_seen.push_back(cookie);
        }
        if (cookie.find("CHECK=passed") == std::string::npos) {
            response.set_header("Set-Cookie", "CHECK=passed; Path=/");
            response.set_redirect(request.target);
            return;
        }
        response.set_content("page", "text/html");
    });
    const std::string url = "http://" + server.host() + "/f/like/furank?kw=a&pn=1";
    const struct {
        const char* title;
        bool store;
        std::vector<std::string> second_download_cookies;
    } cases[] = {
        {"a store for the run", true, {"CHECK=passed"}},
        {"no store: each download on its own", false, {"", "CHECK=passed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        platform::HttpLimits limits;
        if (c.store) limits.cookies = std::make_shared<platform::CookieStore>();
        {
            std::lock_guard lock(mutex);
            cookies_seen.clear();
        }
        const platform::HttpResult first = platform::http_get(url, limits);
        ASSERT_TRUE(first.ok) << first.error;
        EXPECT_EQ(first.body, "page");
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(cookies_seen, (std::vector<std::string>{"", "CHECK=passed"}));
            cookies_seen.clear();
        }
        const platform::HttpResult second = platform::http_get(url, limits);
        ASSERT_TRUE(second.ok) << second.error;
        std::lock_guard lock(mutex);
        EXPECT_EQ(cookies_seen, c.second_download_cookies);
    }
}

}  // namespace

namespace {

// A ranking page is taken from the service only. A redirect on the address asked for, or to the
// verification page's host, is followed; one to any other host (another port of 127.0.0.1 is
// another server), however its address is written, fails the download naming that host, and that
// host is never asked anything.
TEST_F(HttpGet, FollowsRedirectsOnlyWithinTheService) {
    testing_support::LoopbackServer elsewhere;  // would serve a ranking of its own
    elsewhere.set_handler(
        [](const httplib::Request&, httplib::Response& response) { response.set_content("elsewhere", "text/html"); });
    const std::string own = std::to_string(server.port());
    const std::string other = std::to_string(elsewhere.port());
    std::mutex mutex;
    std::vector<std::string> locations;  // the Location headers of the ranking address's answer
    server.set_handler([&](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/hop") {
            response.set_redirect("http://127.0.0.1:" + other + "/f/like/furank?kw=a&pn=1", 302);
            return;
        }
        if (request.path != "/f/like/furank") {
            response.set_content("moved here", "text/html");
            return;
        }
        std::lock_guard lock(mutex);
        response.status = 302;
        for (const std::string& location : locations) response.headers.emplace("Location", location);
    });
    const struct {
        const char* title;
        std::vector<std::string> locations;
        std::string body;   // when followed
        std::string error;  // when not
    } cases[] = {
        {"a path on the same server", {"/moved"}, "moved here", ""},
        {"the same server written out", {"http://127.0.0.1:" + own + "/moved"}, "moved here", ""},
        {"the verification host, on its own port", {"http://localhost:" + other + "/captcha"}, "elsewhere", ""},
        {"another port of 127.0.0.1",
         {"http://127.0.0.1:" + other + "/f/like/furank?kw=a&pn=1"},
         "",
         "redirected to another host: 127.0.0.1:" + other},
        {"another host by name",
         {"http://tieba.example/f/like/furank?kw=a&pn=1"},
         "",
         "redirected to another host: tieba.example"},
        {"another host without a scheme",
         {"//tieba.example:8080/x"},
         "",
         "redirected to another host: tieba.example:8080"},
        {"another host in capitals over https",
         {"HTTPS://TIEBA.Example/x"},
         "",
         "redirected to another host: tieba.example"},
        {"another host behind a user name like the service's",
         {"http://127.0.0.1:" + own + "@tieba.example/x"},
         "",
         "redirected to another host: tieba.example"},
        {"the web host's name on https's port",
         {"https://127.0.0.1/x"},
         "",
         "redirected to another host: 127.0.0.1:443"},
        {"a second Location to another host",
         {"/moved", "http://tieba.example/x"},
         "",
         "redirected to another host: tieba.example"},
        {"another host one redirect later", {"/hop"}, "", "redirected to another host: 127.0.0.1:" + other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        {
            std::lock_guard lock(mutex);
            locations = c.locations;
        }
        elsewhere.clear_requests();
        const platform::HttpResult result =
            download::fetch_ranking_page({server.host(), "a", 1}, platform::HttpLimits{});
        EXPECT_EQ(result.ok, c.error.empty());
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.body, c.body);
        if (!c.error.empty()) {
            EXPECT_TRUE(elsewhere.requests().empty()) << "the other host was asked";
        }
    }
}

// The service is its web host, on the port it names (without one, http's and https's, as the
// service moves to https), and its verification page's host on any port; the sample server and a
// test's server on 127.0.0.1 send their verification page to localhost, and the other way round.
TEST(ServiceHosts, AreTheWebHostAndTheVerificationHost) {
    using Hosts = std::vector<platform::RedirectHost>;
    const struct {
        const char* web_host;
        Hosts hosts;
    } cases[] = {
        {"tieba.baidu.com", Hosts{{"tieba.baidu.com", {80, 443}}, {"wappass.baidu.com", {}}}},
        {"Tieba.Example:8080", Hosts{{"tieba.example", {8080}}, {"wappass.baidu.com", {}}}},
        {"127.0.0.1:8080", Hosts{{"127.0.0.1", {8080}}, {"wappass.baidu.com", {}}, {"localhost", {}}}},
        {"localhost", Hosts{{"localhost", {80, 443}}, {"wappass.baidu.com", {}}, {"127.0.0.1", {}}}},
        {"[::1]:8080", Hosts{{"::1", {8080}}, {"wappass.baidu.com", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.web_host);
        EXPECT_EQ(download::service_hosts(c.web_host), c.hosts);
    }
}

// The command-line companion gets the same client: a ranking served by another host after a
// redirect is neither printed by fetch nor exported nor searched, and each says where it was sent.
TEST(RedirectsThroughTheCommandLine, ARankingFromAnotherHostIsAFailedDownload) {
    testing_support::unset_proxy_variables();
    testing_support::LoopbackServer elsewhere;
    elsewhere.set_handler([](const httplib::Request&, httplib::Response& response) {
        response.set_content(testing_support::ranking_page(1, 20, std::string("20"), "他处"), "text/html; charset=GBK");
    });
    testing_support::LoopbackServer service;
    service.set_handler([&](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect("http://127.0.0.1:" + std::to_string(elsewhere.port()) + request.target, 302);
    });
    const std::string cause = "redirected to another host: 127.0.0.1:" + std::to_string(elsewhere.port());
    const testing_support::TempDir dir;
    const testing_support::EnvironmentChanges environment{{"KORVEL_RANVIK_WEB_HOST", service.host()},
                                                          {"KORVEL_RANVIK_IMAGE_HOST", "img.test"}};
    const struct {
        const char* title;
        std::vector<std::string> arguments;
    } cases[] = {
        {"fetch", {"fetch", "a"}},
        {"export", {"export", "a", "-o", dir.file("a.csv"), "--retries", "0", "--delay", "0"}},
        {"find", {"find", "a", "他处1", "--retries", "0", "--delay", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const testing_support::Completed run =
            testing_support::run_to_completion(KR_CLI_PATH, c.arguments, environment);
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_NE(run.err.find(cause), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("他处1"), std::string::npos) << run.out;
    }
    // The export wrote no member of the other host's page.
    std::string exported;
    if (FILE* file = std::fopen(dir.file("a.csv").c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) exported.append(buffer, n);
        std::fclose(file);
    }
    EXPECT_EQ(exported.find("他处"), std::string::npos) << exported;
    EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
