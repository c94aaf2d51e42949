// Fetching one ranking page over HTTP: the address as it goes on the wire, through libcurl, and
// the client's result as the refresh reads it. Kept apart from the ranking library so that the
// ranking itself never touches the network.
#pragma once

#include <atomic>
#include <string_view>
#include <vector>

#include "platform/http_get.h"
#include "ranking/refresh_outcome.h"
#include "ranking/request_address.h"

namespace download {

// The service's verification page, where it sends a client it distrusts.
inline constexpr std::string_view kVerificationHost = "wappass.baidu.com";

// The hosts a ranking page may be redirected to: the web host on its own port (without one, on
// http's and https's, as the service moves from http to https), and the host of the service's
// verification page on any port, so that a redirect there still shows as a page without a ranking
// that names the host. A stand-in for the service on this machine (the sample server, a test's
// server) reached as 127.0.0.1 sends its verification page to localhost, and the other way round.
// Any other host is not followed: its pages, whatever they hold, are not the ranking asked for.
std::vector<platform::RedirectHost> service_hosts(std::string_view web_host);

// `cancel`, when given, stops the transfer once it turns true (see platform::http_get). Redirects
// are followed to service_hosts(request.web_host) only, whatever `limits` allows.
platform::HttpResult fetch_ranking_page(const ranking::RankingRequest& request, const platform::HttpLimits& limits,
                                        const std::atomic<bool>* cancel = nullptr);

// What the refresh needs from a download: the body, or why it failed, and where it ended.
ranking::PageDownload page_download(platform::HttpResult result);

}  // namespace download
