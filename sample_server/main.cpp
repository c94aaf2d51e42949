// korvel-ranvik-sample-server: the sample forum (sample_forum.h) over HTTP on 127.0.0.1, so that
// the tool can be shown and measured without the internet.
//
//   korvel-ranvik-sample-server [--port N] [--image-host H] [--snapshot S]
//   korvel-ranvik-sample-server --help | --version
//
// Serves GET /f/like/furank?kw=NAME&pn=N like the forum service: "kw" is decoded from its
// percent-encoding into the name's GBK bytes; "pn" is read as the service reads a number (leading
// digits with an optional sign; anything else is page 0, a page without members); without "pn"
// the first page is served. A name can ask for a size and for failing pages (fault_instructions.h):
// "503 Service Unavailable", or "302 Found" to the verification page, which this server also
// serves at /static/captcha/tuxing.html (under either host name), "429 Too Many Requests" with
// Retry-After, a bot check that sets a cookie and sends the client back to the same address, and
// pages that contradict their count, shift a column or end the list early. The requests of pages
// with counted faults are counted per name and page in a table of at most
// sample_forum::kCountedPagesKept pages (the oldest dropped first). Every other path is a 404.
//
// A "weekly" forum's ranking changes between snapshots (fault_instructions.h). Without --snapshot,
// the snapshot is how many times page 1 of that forum has been served with its ranking since the
// server started: each run of a client through the pages from page 1 sees the next week, and the
// pages after page 1 show the snapshot its last page 1 showed (snapshot 1 before any). With
// --snapshot S every weekly forum shows snapshot S, however often it is asked.
//
// Clients cannot hold it up: each connection has read and write time-outs of kIoTimeout and
// keeps alive for at most kKeepAliveRequests requests or kKeepAliveTimeout of silence, and
// kWorkers connections are served at once, so a few clients that trickle their requests in one
// byte at a time leave the others served.
//
// Once it accepts connections it prints exactly one line, "listening on 127.0.0.1:PORT", on
// stdout, and writes nothing else there. SIGTERM or SIGINT stops it (exit status 0) within
// kStopGrace plus a moment, whatever its clients do: connections still busy by then are cut.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/descriptor.h"
#include "sample_server/sample_forum.h"
#include "text/decimal.h"

#ifndef KR_VERSION
#error "KR_VERSION must name the project's version"
#endif

namespace {

constexpr const char* kUsage = "usage: korvel-ranvik-sample-server [--port N] [--image-host H] [--snapshot S]";
// The forum names' instructions as the table of docs/sample-server.md lists them, so that
// whoever runs the server can ask for a fault by name without that page at hand.
constexpr const char* kOptions = R"(       korvel-ranvik-sample-server --help | --version
  --port N        the port on 127.0.0.1 (default 0: a free one)
  --image-host H  the host of the rank-change images (default KORVEL_RANVIK_IMAGE_HOST, or
                  static.tieba.baidu.com)
  --snapshot S    the week (1 to 100) every forum named with "weekly" shows; without it, a
                  weekly forum shows snapshot N on the N-th time its page 1 is served, and its
                  other pages show the snapshot of its last page 1: export it twice, then diff
  --version       print "korvel-ranvik-sample-server VERSION" and exit
  -h, --help      print this and exit

Any forum name works: its members and count (25 to 4024) follow from the name alone. A name
that starts with "nocount" states no member count. Parts of a name separated by "-" ask for a
size or for failures; every other part is just name (a word of your own gives a fresh forum).
K is a page number from 1.
Forum name parts:
  members-N       exactly N members, N from 0 to 1,000,000; the first one counts
  fail503-pK      every request for page K answers 503 Service Unavailable
  verify-pK       every request for page K answers 302 Found to the verification page on the
                  server's other host name (localhost for 127.0.0.1, else 127.0.0.1), which
                  answers 200 and holds no ranking
  toofast-pK      every request for page K answers 429 Too Many Requests, Retry-After: 1
  -wN, -dN        after fail503-pK or toofast-pK: the answer says Retry-After: N (seconds, 0
                  to 86400), or with -dN the HTTP date N seconds on
  -xN             after fail503-pK, toofast-pK or verify-pK: only the first N requests for page
                  K fail, then it is served (counted per name and page since the start)
  moving-pK       the ranking moves after page K: from page K+1 on every place shows the
                  member one place higher
  cookie          a bot check: a request without the cookie BAIDUID=KORVELRANVIKSAMPLE:FG=1 is
                  answered 302 Found back to the same address, setting that cookie
  grouped         the count is written with group separators (1,040)
  empty-pK        page K lists no members and still states the count
  endafter-pK     every page after K answers page 1, as the service does past its list's end
  nolevel-pK      the first member of page K has no level cell, so later levels move up a row
  linebreak-pK    the first member of page K has a line break in the name
  reversed-pK     page K lists its members lowest first (levels out of order)
  formulas        member names begin in turn with =, +, -, @, a tab, a carriage return and '=
  weekly          the ranking changes from one snapshot to the next, as the service's does
                  from week to week (see --snapshot)
For example members-4000-verify-p4-x1, members-45-fail503-p2-x2, nocount-members-50,
members-1040-grouped-empty-p3 or members-12000-endafter-p500-toofast-p2-d5-x1.

Exit status:
  0  stopped by SIGTERM or SIGINT
  1  the port cannot be listened on, or the server stopped by itself
  2  a bad command line
)";
constexpr const char* kDefaultImageHost = "static.tieba.baidu.com";

constexpr std::chrono::seconds kIoTimeout{3};
constexpr std::chrono::seconds kKeepAliveTimeout{3};
constexpr std::size_t kKeepAliveRequests = 100;
// A request of this server has no body; anything longer is refused.
constexpr std::size_t kMaximumPayload = 64 * 1024;
// Enough for the demo, a test's or a benchmark's clients and a crowd of stalled ones besides.
constexpr std::size_t kWorkers = 64;
// How long a stop waits for the connections in progress to finish before it cuts them.
constexpr std::chrono::milliseconds kStopGrace{300};

struct Options {
    int port = 0;  // 0: any free port
    std::string image_host;
    std::optional<std::int32_t> snapshot;  // of every weekly forum; none: counted per forum
};

std::optional<int> parse_port(std::string_view text) {
    const std::optional<std::uint64_t> port = text::decimal_value(text, 65535);
    if (!port) return std::nullopt;
    return static_cast<int>(*port);
}

// Exits with status 2 on a bad command line.
Options parse_options(int argc, char** argv) {
    Options options;
    const char* image_host = std::getenv("KORVEL_RANVIK_IMAGE_HOST");
    options.image_host = image_host != nullptr && *image_host != '\0' ? image_host : kDefaultImageHost;
    const auto fail = [](const std::string& message) {
        std::cerr << "korvel-ranvik-sample-server: " << message << '\n' << kUsage << '\n';
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage << '\n' << kOptions;
            std::exit(0);
        }
        if (argument == "--version") {
            std::cout << "korvel-ranvik-sample-server " << KR_VERSION << '\n';
            std::exit(0);
        }
        if (argument != "--port" && argument != "--image-host" && argument != "--snapshot")
            fail("unknown argument \"" + std::string(argument) + "\"");
        if (i + 1 >= argc) fail(std::string(argument) + " needs a value");
        const std::string_view value = argv[++i];
        if (argument == "--port") {
            const std::optional<int> port = parse_port(value);
            if (!port) fail("bad port \"" + std::string(value) + "\" (a number from 0 to 65535)");
            options.port = *port;
        } else if (argument == "--snapshot") {
            const std::optional<std::uint64_t> snapshot =
                text::decimal_value(value, static_cast<std::uint64_t>(sample_forum::kLastSnapshot));
            if (!snapshot || *snapshot < 1) {
                fail("bad snapshot \"" + std::string(value) + "\" (a number from 1 to " +
                     std::to_string(sample_forum::kLastSnapshot) + ")");
            }
            options.snapshot = static_cast<std::int32_t>(*snapshot);
        } else {
            if (value.empty()) fail("the image host must not be empty");
            options.image_host = value;
        }
    }
    return options;
}

// The page number as the service reads "pn".
std::int32_t page_number(const httplib::Request& request) {
    if (!request.has_param("pn")) return 1;
    const std::string text = request.get_param_value("pn");
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    std::int32_t page = 0;
    const auto [stop, error] = std::from_chars(begin, end, page);
    return error == std::errc() ? page : 0;
}

// The signals that stop the server are taken by sigwait, never by a handler; they are blocked
// before any thread starts so that every thread inherits the mask. SIGUSR1 is how the listening
// thread says that it ended on its own. Returns the signals to wait for.
sigset_t block_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

// The limits that keep clients from holding the server up (see the top of this file).
void set_limits(httplib::Server& server) {
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which a second server would
    // quietly share a port that is already in use instead of failing.
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_read_timeout(kIoTimeout);
    server.set_write_timeout(kIoTimeout);
    server.set_keep_alive_timeout(kKeepAliveTimeout.count());
    server.set_keep_alive_max_count(kKeepAliveRequests);
    server.set_payload_max_length(kMaximumPayload);
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
}

// What the answers depend on besides the request: the options, the port the server listens on,
// and what it has counted so far. Its handlers run on the workers' threads at once.
class SampleSite {
public:
    explicit SampleSite(const Options& options) : options_(options) {}

    // Set once bound, before the first request can arrive.
    void set_port(int port) { port_ = port; }

    // GET /f/like/furank: the bot check, a fault the name asks for, or the ranking page.
    void answer_ranking(const httplib::Request& request, httplib::Response& response) {
        const std::string forum_name = request.has_param("kw") ? request.get_param_value("kw") : std::string();
        const std::int32_t page = page_number(request);
        // The bot check comes first.
        if (sample_forum::checks_cookie(forum_name) &&
            !sample_forum::carries_check_cookie(request.get_header_value("Cookie"))) {
            send_back_with_cookie(request, response);
            return;
        }
        const sample_forum::PageFaults faults = sample_forum::page_faults(forum_name, page);
        const sample_forum::PageAnswer answer =
            faults.any() ? sample_forum::page_answer(
                               faults, request_counts_.next(forum_name, sample_forum::page_answered(forum_name, page)))
                         : sample_forum::PageAnswer::ranking;
        switch (answer) {
        case sample_forum::PageAnswer::ranking:
            response.set_content(
                sample_forum::ranking_page(forum_name, page, options_.image_host, snapshot_of(forum_name, page)),
                "text/html; charset=GBK");
            break;
        case sample_forum::PageAnswer::unavailable:
            response.status = 503;
            set_retry_after(response, faults.unavailable_retry_after);
            response.set_content(sample_forum::unavailable_page(), "text/html; charset=GBK");
            break;
        case sample_forum::PageAnswer::too_fast:
            response.status = 429;
            set_retry_after(response, faults.too_fast_retry_after);
            response.set_content(sample_forum::too_fast_page(), "text/html; charset=GBK");
            break;
        case sample_forum::PageAnswer::verification: {
            const std::string host = request.get_header_value("Host");
            response.set_redirect(sample_forum::verification_address(host, port_, "http://" + host + request.target));
            response.set_content("", "text/html; charset=GBK");
            break;
        }
        }
    }

private:
    // The snapshot a page of `forum_name` shows; serving page 1 of a weekly forum moves it on.
    std::int32_t snapshot_of(const std::string& forum_name, std::int32_t page) {
        if (!sample_forum::changes_weekly(forum_name)) return 1;
        if (options_.snapshot) return *options_.snapshot;
        const std::int64_t counted = page == 1 ? snapshots_.next(forum_name, 1) : snapshots_.count(forum_name, 1);
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(counted, 1, sample_forum::kLastSnapshot));
    }

    // Back to the same address, with the cookie to bring along.
    static void send_back_with_cookie(const httplib::Request& request, httplib::Response& response) {
        response.set_header("Set-Cookie", sample_forum::check_cookie_header());
        response.set_redirect("http://" + request.get_header_value("Host") + request.target);
        response.set_content("", "text/html; charset=GBK");
    }

    static void set_retry_after(httplib::Response& response, const std::optional<sample_forum::RetryAfter>& asked) {
        if (asked) {
            response.set_header("Retry-After",
                                sample_forum::retry_after_value(*asked, std::chrono::system_clock::now()));
        }
    }

    const Options& options_;
    int port_ = -1;
    // Bounded (sample_forum::kCountedPagesKept pages): endless distinct names cannot grow it.
    sample_forum::RequestCounter request_counts_;
    // How often page 1 of each weekly forum was served: the snapshot it shows (bounded likewise).
    sample_forum::RequestCounter snapshots_;
};

void add_routes(httplib::Server& server, SampleSite& site) {
    server.Get("/f/like/furank", [&site](const httplib::Request& request, httplib::Response& response) {
        site.answer_ranking(request, response);
    });
    server.Get(std::string(sample_forum::kVerificationPath), [](const httplib::Request&, httplib::Response& response) {
        response.set_content(sample_forum::verification_page(), "text/html; charset=GBK");
    });
}

// The port bound on 127.0.0.1 (a free one when `wanted` is 0), or nullopt with errno saying why.
std::optional<int> bind_loopback(httplib::Server& server, int wanted) {
    const int port =
        wanted == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", wanted) ? wanted : -1);
    if (port <= 0) return std::nullopt;
    return port;
}

// Runs the accept loop on a thread of its own, which sets `ended` and sends the calling thread
// SIGUSR1 when the loop ends. Returns once the loop runs or has ended already.
std::thread start_listener(httplib::Server& server, std::atomic<bool>& ended) {
    const pthread_t main_thread = pthread_self();
    std::thread listener([&server, &ended, main_thread] {
        server.listen_after_bind();
        ended = true;
        pthread_kill(main_thread, SIGUSR1);
    });
    // stop() only acts on a running accept loop, so the port is announced once it runs.
    while (!server.is_running() && !ended) std::this_thread::yield();
    return listener;
}

// Announces the port and waits for SIGTERM or SIGINT; the exit status: 1 when the server did not
// start or stopped by itself.
int announce_and_wait(int port, const sigset_t& signals, const std::atomic<bool>& listener_ended) {
    if (listener_ended) {
        std::cerr << "korvel-ranvik-sample-server: the server did not start\n";
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&signals, &signal_number);
    if (signal_number == SIGUSR1) {
        std::cerr << "korvel-ranvik-sample-server: the server stopped unexpectedly\n";
        return 1;
    }
    return 0;
}

// Stops the server and waits at most kStopGrace for the listener to end; whether it did.
//
// stop() closes the listening socket and ends idle keep-alive waits; the listener then waits for
// the connections in progress. One that a client keeps busy (a request trickling in, an answer it
// does not read) could hold that up for as long as the client likes, so after kStopGrace the
// caller ends the process without waiting, which closes every connection.
bool stopped_within_grace(httplib::Server& server, const std::atomic<bool>& listener_ended) {
    server.stop();
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (!listener_ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return listener_ended;
}

// Serves on the bound port until SIGTERM or SIGINT, or until the server stops by itself; the exit
// status.
int serve(httplib::Server& server, int port, const sigset_t& signals) {
    std::atomic<bool> listener_ended = false;
    std::thread listener = start_listener(server, listener_ended);
    const int status = announce_and_wait(port, signals, listener_ended);
    if (!stopped_within_grace(server, listener_ended)) {
        std::fflush(stdout);
        std::_Exit(status);
    }
    listener.join();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: with stdout or stderr closed, the listening socket or a client's
    // connection would take its number, and the server's lines would be sent to a client.
    platform::open_standard_descriptors();
    const Options options = parse_options(argc, argv);
    const sigset_t signals = block_stop_signals();

    SampleSite site(options);
    httplib::Server server;
    set_limits(server);
    add_routes(server, site);

    const std::optional<int> port = bind_loopback(server, options.port);
    if (!port) {
        std::cerr << "korvel-ranvik-sample-server: cannot listen on 127.0.0.1:" << options.port << ": "
                  << std::strerror(errno) << '\n';
        return 1;
    }
    site.set_port(*port);
    return serve(server, *port, signals);
}
