// Fetching one ranking page over HTTP: the address as it goes on the wire, through libcurl, and
// the client's result as the refresh reads it. Kept apart from the ranking library so that the
// ranking itself never touches the network.
#pragma once

#include <atomic>

#include "platform/http_get.h"
#include "ranking/refresh_outcome.h"
#include "ranking/request_address.h"

namespace download {

// `cancel`, when given, stops the transfer once it turns true (see platform::http_get).
platform::HttpResult fetch_ranking_page(const ranking::RankingRequest& request, const platform::HttpLimits& limits,
                                        const std::atomic<bool>* cancel = nullptr);

// What the refresh needs from a download: the body, or why it failed, and where it ended.
ranking::PageDownload page_download(platform::HttpResult result);

}  // namespace download
