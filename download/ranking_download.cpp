#include "download/ranking_download.h"

#include <utility>

namespace download {

platform::HttpResult fetch_ranking_page(const ranking::RankingRequest& request, const platform::HttpLimits& limits,
                                        const std::atomic<bool>* cancel) {
    return platform::http_get(ranking::transmitted_address(request), limits, cancel);
}

ranking::PageDownload page_download(platform::HttpResult result) {
    ranking::PageDownload download;
    download.ok = result.ok;
    download.body = std::move(result.body);
    download.error = std::move(result.error);
    download.final_url = std::move(result.effective_url);
    return download;
}

}  // namespace download
