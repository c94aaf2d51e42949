// One page of a walk: downloaded and parsed, with its retries and their waits, and judged (a
// failed download, a page without a ranking, or rows to take). The download and the wait come from
// whoever drives the walk, so that it can end either at once (a signal, a cancel button).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/config.h"
#include "platform/http_get.h"
#include "ranking/ranking_page.h"
#include "ranking/ranking_parser.h"
#include "ranking/refresh_outcome.h"
#include "ranking/request_address.h"
#include "walk/walk_stop.h"

namespace walk {

// One download of a page; a pause of the given length.
using PageFetcher = std::function<platform::HttpResult(const ranking::RankingRequest&)>;
using Pause = std::function<void(std::chrono::milliseconds)>;

// Downloads with the limits of `config`, keeping the cookies a server sets for as long as the
// fetcher lives (in memory only).
PageFetcher ranking_fetcher(const platform::Config& config);

struct FetchedPage {
    ranking::RankingPage parsed;
    ranking::RefreshOutcome outcome;
};

// The retries of a walk: how many downloads were tried again, and how long it waited before them.
// A retry counts from the start of its wait; the wait counts as it goes by.
struct RetryTally {
    std::int64_t retries = 0;
    std::chrono::milliseconds waited{0};  // the waits that have ended
    // The wait under way, if any: a signal may end the run during it, and the lines at the end then
    // count the part of it that has gone by, not the whole.
    std::chrono::steady_clock::time_point waiting_since{};
    std::chrono::milliseconds waiting_for{0};  // 0 when no wait is under way
};

// How long the retries have waited by `now`: the waits that have ended, and the part of a wait
// under way that has gone by (never more than the wait, never less than nothing). Reads the tally
// only, so a signal handler can ask it.
std::chrono::milliseconds waited_by(const RetryTally& tally, std::chrono::steady_clock::time_point now);

// One wait before a retry, as the progress line tells it.
struct RetryPause {
    std::int32_t retry = 1;  // 1 for the first retry
    std::int32_t retries = 0;
    std::chrono::milliseconds wait{0};
    bool asked = false;  // the wait the server asked for with Retry-After
    std::string cause;   // why the download failed: "HTTP 429"
};
using RetryNotice = std::function<void(const RetryPause&)>;

// Downloads and parses `request`, retrying a failed download `retries` times. Before each retry
// it waits: as long as an answer 429 or 503 asks with Retry-After (at most kLongestRetryAfter),
// else retry_wait (walk/retry_wait.h) from `first_wait`. Each retry is added to `tally` and told to
// `notice` (when given) before its wait, the wait is noted in `tally` as under way while it lasts
// and added to the waits that ended once `pause` returns.
FetchedPage fetch_page(const ranking::RankingRequest& request, const ranking::RankingParser& parser,
                       std::string_view web_host, std::int32_t retries, std::chrono::milliseconds first_wait,
                       const PageFetcher& fetch, const Pause& pause, RetryTally& tally, const RetryNotice& notice = {});

// What a fetched page means for the walk.
enum class PageVerdict {
    rows,            // a ranking page: take its count and its rows (none past the last page)
    end_of_ranking,  // a page without a ranking where no count said there are more: the walk is complete
    stop,            // the walk stops here; the reason says why
};
// A stop says why in `stop`.
PageVerdict judge_page(std::int32_t page, const FetchedPage& fetched, bool member_count_known, std::int32_t retries,
                       WalkStop& stop);

}  // namespace walk
