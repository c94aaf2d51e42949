/*
 * Fetches one ranking page through platform::http_get and turns the client's result into the
 * PageDownload the refresh reads. port_of reads an explicit port from the web host. service_hosts
 * builds the redirect allow-list from it, and fetch_ranking_page puts that list over whatever the
 * caller's limits held.
 */
#include "download/ranking_download.h"

#include <string>
#include <utility>

namespace download {

namespace {

constexpr long kHttpPort = 80;
constexpr long kHttpsPort = 443;

// The port of "host:port" or "[IPv6]:port"; 0 when it names none.
long port_of(std::string_view host_and_port) {
    // A colon before the last ']' lies inside an IPv6 literal: "[::1]" names no port, while
    // "[::1]:8080" gives 8080.
    const std::size_t close = host_and_port.rfind(']');
    const std::size_t colon = host_and_port.rfind(':');
    if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close)) return 0;
    long port = 0;
    for (const char c : host_and_port.substr(colon + 1)) {
        // Any non-digit gives 0, as does nothing after the colon: "host:" and "host:8o" both give
        // 0.
        if (c < '0' || c > '9' || port > 65535) return 0;
        port = port * 10 + (c - '0');
    }
    return port;
}

}  // namespace

std::vector<platform::RedirectHost> service_hosts(std::string_view web_host) {
    const std::string name = ranking::host_name_of(web_host);
    const long port = port_of(web_host);
    std::vector<platform::RedirectHost> hosts;
    // An explicit port allows only itself: "example.org:8080" gives {8080}, and without a port the
    // list is {80, 443}.
    hosts.push_back({name, port != 0 ? std::vector<long>{port} : std::vector<long>{kHttpPort, kHttpsPort}});
    // An empty port list lets the verification host be reached on any port.
    hosts.push_back({std::string(kVerificationHost), {}});
    // The loopback name and address are paired each way, so a local server's redirect to the other
    // spelling is still followed.
    if (name == "127.0.0.1") hosts.push_back({"localhost", {}});
    if (name == "localhost") hosts.push_back({"127.0.0.1", {}});
    return hosts;
}

platform::HttpResult fetch_ranking_page(const ranking::RankingRequest& request, const platform::HttpLimits& limits,
                                        const std::atomic<bool>* cancel) {
    platform::HttpLimits limited = limits;
    // The allow-list is always replaced, so a redirect host the caller put in `limits` is never
    // followed.
    limited.redirect_hosts = service_hosts(request.web_host);
    return platform::http_get(ranking::transmitted_address(request), limited, cancel);
}

// The result is taken by value so its strings can be moved out rather than copied.
ranking::PageDownload page_download(platform::HttpResult result) {
    ranking::PageDownload download;
    download.ok = result.ok;
    download.body = std::move(result.body);
    download.error = std::move(result.error);
    download.final_url = std::move(result.effective_url);
    return download;
}

}  // namespace download
