// korvel-ranvik-sample-server: the sample forum (sample_forum.h) over HTTP on 127.0.0.1, so that
// the tool can be shown and measured without the internet.
//
//   korvel-ranvik-sample-server [--port N] [--image-host H]
//
// Serves GET /f/like/furank?kw=NAME&pn=N like the forum service: "kw" is decoded from its
// percent-encoding into the name's GBK bytes; "pn" is read as the service reads a number (leading
// digits with an optional sign; anything else is page 0, a page without members); without "pn"
// the first page is served. Every other path is a 404.
//
// Once it accepts connections it prints exactly one line, "listening on 127.0.0.1:PORT", on
// stdout, and writes nothing else there. SIGTERM or SIGINT stops it cleanly (exit status 0).
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sample_server/sample_forum.h"

namespace {

constexpr const char* kUsage = "usage: korvel-ranvik-sample-server [--port N] [--image-host H]";
constexpr const char* kDefaultImageHost = "static.tieba.baidu.com";

struct Options {
    int port = 0;  // 0: any free port
    std::string image_host;
};

std::optional<int> parse_port(std::string_view text) {
    int port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return std::nullopt;
    return port;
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
            std::cout << kUsage << '\n';
            std::exit(0);
        }
        if (argument != "--port" && argument != "--image-host") fail("unknown argument \"" + std::string(argument) + "\"");
        if (i + 1 >= argc) fail(std::string(argument) + " needs a value");
        const std::string_view value = argv[++i];
        if (argument == "--port") {
            const std::optional<int> port = parse_port(value);
            if (!port) fail("bad port \"" + std::string(value) + "\" (a number from 0 to 65535)");
            options.port = *port;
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

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);

    // The signals that stop the server are taken by sigwait below, never by a handler; they are
    // blocked before any thread starts so that every thread inherits the mask. SIGUSR1 is how the
    // listening thread says that it ended on its own.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which a second server would
    // quietly share a port that is already in use instead of failing.
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.Get("/f/like/furank", [&options](const httplib::Request& request, httplib::Response& response) {
        const std::string forum_name = request.has_param("kw") ? request.get_param_value("kw") : std::string();
        response.set_content(sample_forum::ranking_page(forum_name, page_number(request), options.image_host),
                             "text/html; charset=GBK");
    });

    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "korvel-ranvik-sample-server: cannot listen on 127.0.0.1:" << options.port << ": "
                  << std::strerror(errno) << '\n';
        return 1;
    }

    std::atomic<bool> listener_ended = false;
    const pthread_t main_thread = pthread_self();
    std::thread listener([&] {
        server.listen_after_bind();
        listener_ended = true;
        pthread_kill(main_thread, SIGUSR1);
    });
    // stop() only acts on a running accept loop, so announce the port once it runs.
    while (!server.is_running() && !listener_ended) std::this_thread::yield();

    int status = 0;
    if (!listener_ended) {
        std::printf("listening on 127.0.0.1:%d\n", port);
        std::fflush(stdout);
        int signal_number = 0;
        sigwait(&signals, &signal_number);
        if (signal_number == SIGUSR1) {
            std::cerr << "korvel-ranvik-sample-server: the server stopped unexpectedly\n";
            status = 1;
        }
    } else {
        std::cerr << "korvel-ranvik-sample-server: the server did not start\n";
        status = 1;
    }
    server.stop();
    listener.join();
    return status;
}
