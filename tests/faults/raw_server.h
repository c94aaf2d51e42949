// A bare TCP listener on 127.0.0.1 for the faults cpp-httplib cannot produce: a connection that is
// never answered, a body dripped byte by byte, a reset in the middle of a body, a port that
// refuses, a connect that never completes. Each connection runs on its own thread; the server reads
// the request head and hands it, with the connection, to the behaviour the test set.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

struct RawRequest {
    std::string target;  // as it came on the wire
    std::string kw;      // the "kw" parameter, percent-decoded
    std::string pn;      // the "pn" parameter, percent-decoded
};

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

class RawServer {
public:
    using Behaviour = std::function<void(RawConnection&, const RawRequest&)>;

    RawServer();
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    void set_behaviour(Behaviour behaviour);
    std::vector<RawRequest> requests() const;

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

    int listen_fd_ = -1;
    int port_ = 0;
    int shutdown_pipe_[2] = {-1, -1};  // written once at destruction and never read: wakes everyone
    int accept_pipe_[2] = {-1, -1};    // wakes the accept loop when it is to stop
    std::thread accept_thread_;
    std::vector<int> fillers_;

    mutable std::mutex mutex_;
    Behaviour behaviour_;
    std::vector<RawRequest> requests_;
    std::vector<std::thread> connections_;
};

// A port on 127.0.0.1 where nothing listens (bound once to pick it, then closed).
int unused_loopback_port();

}  // namespace testing_support
