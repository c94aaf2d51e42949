// Fetching one ranking page over HTTP: the address as it goes on the wire, through libcurl.
// Kept apart from the core so the core itself never touches the network.
#pragma once

#include "platform/http_get.h"
#include "ranking/request_address.h"

platform::HttpResult fetch_ranking_page(const RankingRequest& request, const platform::HttpLimits& limits);
