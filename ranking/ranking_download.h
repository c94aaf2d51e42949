// Fetching one ranking page over HTTP: the address as it goes on the wire, through libcurl.
// Kept apart from the core so the core itself never touches the network.
#pragma once

#include <atomic>

#include "platform/http_get.h"
#include "ranking/refresh_outcome.h"
#include "ranking/request_address.h"

// `cancel`, when given, stops the transfer once it turns true (see platform::http_get).
platform::HttpResult fetch_ranking_page(const RankingRequest& request, const platform::HttpLimits& limits,
                                        const std::atomic<bool>* cancel = nullptr);

// What the refresh needs from a download: the body, or why it failed, and where it ended.
PageDownload page_download(platform::HttpResult result);
