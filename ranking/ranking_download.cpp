#include "ranking/ranking_download.h"

platform::HttpResult fetch_ranking_page(const RankingRequest& request, const platform::HttpLimits& limits) {
    return platform::http_get(transmitted_address(request), limits);
}
