/*
 * Puts a raw TCP listener on a loopback port in front of an httplib server on another one. Each
 * accepted connection gets a thread that reads the request head, then either relays bytes both
 * ways to the httplib server, where requests are recorded and answered by the handler, or, with a
 * fault set, records the request itself and hands the raw connection to the fault. A byte on
 * accept_pipe_ stops only the accept loop; one on shutdown_pipe_ ends every loop and wait.
 * stop_listening, listen_again, hold_syns and release_syns change the listener between requests.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A '%' without two hex digits after it stays as it is, and '+' is kept: "a%2Fb%zz" gives
// "a/b%zz".
std::string percent_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 && hex_digit(in[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The decoded value of the first pair named `name` in the query, "" when absent or without '='.
// E.g. in "/f?kw=a%20b&pn=2", "kw" gives "a b".
std::string parameter(std::string_view target, std::string_view name) {
    const std::size_t query = target.find('?');
    if (query == std::string_view::npos) return {};
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return {};
}

// Counts '&' plus one, empty pairs included: "/f?a=1&&b" gives 3, "/f?" gives 0.
std::size_t parameter_count(std::string_view target) {
    const std::size_t query = target.find('?');
    if (query == std::string_view::npos || query + 1 == target.size()) return 0;
    std::size_t count = 1;
    for (const char c : target.substr(query + 1)) count += c == '&';
    return count;
}

// Nothing reads shutdown_pipe_, so its byte stays and keeps waking every poll on it; accept_pipe_
// is drained in start_accepting.
void write_byte(int fd) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
}

}  // namespace

RawConnection::~RawConnection() {
    if (fd_ >= 0) close(fd_);
}

// MSG_NOSIGNAL turns a peer that went away into a false return instead of SIGPIPE; EINTR retries.
bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// True when the peer kept the connection open the whole time, with its bytes read and dropped;
// false when it closed or reset, on poll error, or on shutdown.
bool RawConnection::peer_stays_for(std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {shutdown_fd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) {
            char buffer[512];
            if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return false;  // closed (or reset)
        }
    }
}

// SO_LINGER with a zero timeout makes close send a reset instead of an orderly end.
void RawConnection::reset() {
    const linger abort_on_close{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    close(fd_);
    fd_ = -1;
}

// `headers` goes verbatim after the status line, so each header must end in \r\n. E.g. "200 OK",
// no headers, body "hi" gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection:
// close\r\n\r\nhi".
std::string RawConnection::response(std::string_view status, std::string_view headers, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers);
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

// The httplib server comes up first, since relay connects to http_port_ as soon as connections are
// accepted.
LoopbackServer::LoopbackServer() {
    http_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(
                {request.path, request.target, request.has_param("kw") ? request.get_param_value("kw") : std::string(),
                 request.has_param("pn") ? request.get_param_value("pn") : std::string(), request.params.size()});
            handler = handler_;
        }
        if (handler) handler(request, response);
    });
    http_port_ = http_.bind_to_any_port("127.0.0.1");
    if (http_port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    http_thread_ = std::thread([this] { http_.listen_after_bind(); });
    // stop() only acts on a running server, so wait until the accept loop is up.
    while (!http_.is_running()) std::this_thread::yield();

    if (pipe(shutdown_pipe_) != 0 || pipe(accept_pipe_) != 0) throw std::runtime_error("pipe");
    // Port 0 lets the system choose; port_ keeps the result for listen_again and hold_syns.
    bind_and_listen(0);
    start_accepting();
}

LoopbackServer::~LoopbackServer() {
    // The shutdown byte first, so connection threads blocked in poll return and can be joined.
    write_byte(shutdown_pipe_[1]);
    stop_accepting();
    for (const int fd : fillers_) close(fd);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // Taken after the accept loop has stopped, so no thread is added afterwards; joined
        // outside the lock.
        connections.swap(connections_);
    }
    for (std::thread& thread : connections) thread.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    for (const int fd : {shutdown_pipe_[0], shutdown_pipe_[1], accept_pipe_[0], accept_pipe_[1]}) close(fd);
    http_.stop();
    http_thread_.join();
}

void LoopbackServer::bind_and_listen(int port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_REUSEADDR lets listen_again bind the same port right after stop_listening closed it.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_fd_, 16) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

void LoopbackServer::start_accepting() {
    char drained[16];
    // A byte left by an earlier stop_accepting would end the new loop at once, so zero-timeout
    // polls read such bytes off first.
    while (true) {  // forget an earlier stop request
        pollfd fd{accept_pipe_[0], POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0) break;
        [[maybe_unused]] const ssize_t n = read(accept_pipe_[0], drained, sizeof drained);
    }
    accept_thread_ = std::thread([this] { accept_loop(); });
}

void LoopbackServer::stop_accepting() {
    // No loop runs after stop_listening or hold_syns, and the destructor can then call this
    // without waiting.
    if (!accept_thread_.joinable()) return;
    write_byte(accept_pipe_[1]);
    accept_thread_.join();
}

void LoopbackServer::accept_loop() {
    for (;;) {
        pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {accept_pipe_[0], POLLIN, 0}, {shutdown_pipe_[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stops are checked before accept, so a pending connection stays in the backlog.
        if (fds[1].revents != 0 || fds[2].revents != 0) return;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // Each thread is kept in connections_ and joined only by the destructor.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackServer::serve(int fd) {
    RawConnection connection(fd, shutdown_pipe_[0]);
    std::string head;
    char buffer[4096];
    // The head is read up to its blank line, at most about 64 KiB; 5 s without data, end of stream
    // or shutdown drops the connection.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {shutdown_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, 5000) <= 0 || fds[1].revents != 0) return;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    Fault fault;
    {
        std::lock_guard lock(mutex_);
        // Read once per connection, so set_fault affects connections whose head arrives later.
        fault = fault_;
    }
    if (!fault) {
        relay(fd, std::move(head));
        return;
    }
    ReceivedRequest request;
    const std::size_t first_space = head.find(' ');
    const std::size_t second_space = head.find(' ', first_space + 1);
    // A request line with fewer than two spaces ends the connection without an answer.
    if (first_space == std::string::npos || second_space == std::string::npos) return;
    request.target = head.substr(first_space + 1, second_space - first_space - 1);
    request.path = percent_decode(std::string_view(request.target).substr(0, request.target.find('?')));
    request.kw = parameter(request.target, "kw");
    request.pn = parameter(request.target, "pn");
    request.parameter_count = parameter_count(request.target);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // The connection is closed when serve returns, whatever the fault sent.
    fault(connection, request);
}

// Passes the connection's bytes both ways between the client and cpp-httplib until both sides
// have closed (an end of stream is passed on as a half-close), or the server shuts down.
void LoopbackServer::relay(int client, std::string head) {
    // One upstream connection per client; the head already read from the client is sent first.
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(http_port_);
    if (upstream < 0 || connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (upstream >= 0) close(upstream);
        return;
    }
    RawConnection to_server(upstream, shutdown_pipe_[0]);
    if (!to_server.send(head)) return;
    bool client_open = true;
    bool server_open = true;
    char buffer[16384];
    while (client_open || server_open) {
        pollfd fds[3] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0},
                         {upstream, static_cast<short>(server_open ? POLLIN : 0), 0},
                         {shutdown_pipe_[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[2].revents != 0) return;
        for (int side = 0; side < 2; ++side) {
            if (fds[side].revents == 0) continue;
            const int from = side == 0 ? client : upstream;
            const int to = side == 0 ? upstream : client;
            const ssize_t got = recv(from, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            // recv 0 means that side ended its stream: it is passed on as shutdown(SHUT_WR), and
            // the other direction keeps flowing.
            if (got <= 0) {
                if (got < 0) return;  // reset: closing both ends passes it on as well as we can
                shutdown(to, SHUT_WR);
                (side == 0 ? client_open : server_open) = false;
                continue;
            }
            std::string_view bytes(buffer, static_cast<std::size_t>(got));
            while (!bytes.empty()) {
                const ssize_t sent = ::send(to, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR) continue;
                if (sent <= 0) return;
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            }
        }
    }
}

void LoopbackServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void LoopbackServer::set_fault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = std::move(fault);
}

void LoopbackServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Connections already accepted carry on; new ones to port_ are refused until listen_again.
void LoopbackServer::stop_listening() {
    stop_accepting();
    close(listen_fd_);
    listen_fd_ = -1;
}

void LoopbackServer::listen_again() {
    bind_and_listen(port_);
    start_accepting();
}

void LoopbackServer::hold_syns() {
    stop_accepting();
    // With a backlog of 0 the queue is full after one connection; a SYN that finds it full is
    // dropped, and the client waits for an answer that never comes.
    listen(listen_fd_, 0);
    // Non-blocking connects, each given 300 ms to complete: the first that does not shows the
    // queue is full, its SYN unanswered. Eight without that throw.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(port_);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd writable{fd, POLLOUT, 0};
        const bool connected = poll(&writable, 1, 300) > 0;
        // Every socket, the unanswered one included, stays open until release_syns or the
        // destructor closes it.
        fillers_.push_back(fd);
        if (!connected) return;  // this one's SYN was dropped: the queue is full
    }
    throw std::runtime_error("the accept queue never filled up");
}

void LoopbackServer::release_syns() {
    for (const int fd : fillers_) close(fd);
    fillers_.clear();
    // With the fillers gone and the backlog back at 16, a held client's retransmitted SYN can be
    // accepted.
    listen(listen_fd_, 16);
    start_accepting();
}

// A port free a moment ago: bound to 0, read back and closed, so nothing listens on it, though
// another program may take it meanwhile.
int unused_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace testing_support
