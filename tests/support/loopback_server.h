// A real HTTP server on 127.0.0.1 for every test that downloads. It picks a free port, runs on its
// own threads and records every request it receives. Each test sets how it answers:
//   - a handler (cpp-httplib's request and response) for the ordinary replies, statuses,
//     redirects and chunked bodies;
//   - a fault, which takes the bare connection after the request head has been read, for what
//     cpp-httplib cannot produce: a connection never answered, a body dripped byte by byte, a reset
//     in the middle of a body, a body shorter than its Content-Length;
//   - and, on the port itself, a port that refuses (stop_listening) or a connect that never
//     completes (hold_syns).
// The port belongs to a bare TCP listener; while no fault is set, each connection it accepts is
// relayed byte for byte to cpp-httplib on a second loopback port, so the handlers see exactly what
// the client sent.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

struct ReceivedRequest {
    std::string path;    // decoded path
    std::string target;  // the raw request target, as it came on the wire
    std::string kw;      // the decoded "kw" parameter
    std::string pn;      // the decoded "pn" parameter
    std::size_t parameter_count = 0;
};

// One accepted connection, handed to a fault.
class RawConnection {
public:
    explicit RawConnection(int fd, int shutdown_fd) : fd_(fd), shutdown_fd_(shutdown_fd) {}
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Sends all of `bytes`; false when the peer has gone.
    bool send(std::string_view bytes);
    // Waits up to `time` for the peer to close; true when the time passed with the peer still
    // there, false when it closed or the server is shutting down.
    bool peer_stays_for(std::chrono::milliseconds time);
    // Aborts the connection with a TCP reset instead of an orderly close.
    void reset();

    // "HTTP/1.1 <status>", the headers, Content-Length and Connection: close, then the body.
    static std::string response(std::string_view status, std::string_view headers, std::string_view body);

private:
    int fd_;
    int shutdown_fd_;
};

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    using Fault = std::function<void(RawConnection&, const ReceivedRequest&)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "127.0.0.1:PORT", ready to be used as the web host.
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    void set_handler(Handler handler);
    // While a fault is set it takes every connection, and the handler is not asked.
    void set_fault(Fault fault);

    std::vector<ReceivedRequest> requests() const;
    void clear_requests();

    // Closes the listening socket: connections are refused until listen_again() binds the same
    // port anew.
    void stop_listening();
    void listen_again();

    // Stops accepting and fills the accept queue, so that the kernel drops every further SYN and a
    // connect never completes. release_syns() empties the queue and accepts again.
    void hold_syns();
    void release_syns();

private:
    void bind_and_listen(int port);
    void start_accepting();
    void stop_accepting();
    void accept_loop();
    void serve(int fd);
    void relay(int client, std::string head);

    int listen_fd_ = -1;
    int port_ = 0;
    int shutdown_pipe_[2] = {-1, -1};  // written once at destruction and never read: wakes everyone
    int accept_pipe_[2] = {-1, -1};    // wakes the accept loop when it is to stop
    std::thread accept_thread_;
    std::vector<int> fillers_;

    httplib::Server http_;
    int http_port_ = 0;
    std::thread http_thread_;

    mutable std::mutex mutex_;
    Handler handler_;
    Fault fault_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::thread> connections_;
};

// A port on 127.0.0.1 where nothing listens (bound once to pick it, then closed).
int unused_loopback_port();

}  // namespace testing_support
