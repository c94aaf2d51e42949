#include "ranking/ranking_download.h"

#include <utility>

platform::HttpResult fetch_ranking_page(const RankingRequest& request, const platform::HttpLimits& limits,
                                        const std::atomic<bool>* cancel) {
    return platform::http_get(transmitted_address(request), limits, cancel);
}

PageDownload page_download(platform::HttpResult result) {
    PageDownload download;
    download.ok = result.ok;
    download.body = std::move(result.body);
    download.error = std::move(result.error);
    download.final_url = std::move(result.effective_url);
    return download;
}
