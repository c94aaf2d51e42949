// A real HTTP server on 127.0.0.1 for the tests that download: it runs on its own thread, picks
// a free port, records every request it receives, and answers through a handler each test sets.
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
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

class LocalServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LocalServer();
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // "127.0.0.1:PORT", ready to be used as the web host.
    std::string host() const;
    int port() const { return port_; }

    void set_handler(Handler handler);
    std::vector<ReceivedRequest> requests() const;
    void clear_requests();

    httplib::Server& server() { return server_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<ReceivedRequest> requests_;
};

}  // namespace testing_support
