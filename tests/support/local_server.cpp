/*
 * Wraps an httplib server on a free loopback port that runs on its own thread. Each GET is
 * recorded under mutex_ and then passed to whatever handler is set at that moment. The constructor
 * returns only once the accept loop runs, and the destructor stops the server and joins its
 * thread.
 */
#include "tests/support/local_server.h"

#include <stdexcept>

namespace testing_support {

LocalServer::LocalServer() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({request.path, request.target,
                                 request.has_param("kw") ? request.get_param_value("kw") : std::string(),
                                 request.has_param("pn") ? request.get_param_value("pn") : std::string(),
                                 request.params.size()});
            // The handler is copied under the lock and called outside it, so a slow handler blocks
            // neither other requests nor set_handler.
            handler = handler_;
        }
        if (handler) handler(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only acts on a running server, so wait until the accept loop is up.
    while (!server_.is_running()) std::this_thread::yield();
}

LocalServer::~LocalServer() {
    server_.stop();
    thread_.join();
}

std::string LocalServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

void LocalServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<ReceivedRequest> LocalServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LocalServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace testing_support
