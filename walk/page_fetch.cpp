/*
 * Downloads one ranking page with retries and judges the result for the walks. fetch_page fetches
 * the page, parses it and classifies it through refresh_outcome. It repeats only failed downloads,
 * waiting as the server's Retry-After asks or as retry_wait's schedule gives. Each wait is
 * recorded in RetryTally before and after the pause, so waited_by can count a pause still under
 * way. judge_page turns the outcome into a stop, the end of the ranking, or rows to use.
 */
#include "walk/page_fetch.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "download/ranking_download.h"
#include "platform/message_writer.h"
#include "walk/retry_wait.h"

namespace walk {

using platform::MessageWriter;

PageFetcher ranking_fetcher(const platform::Config& config) {
    platform::HttpLimits limits = download_limits(config);
    // Each fetcher gets its own in-memory cookie store.
    limits.cookies = std::make_shared<platform::CookieStore>();
    return [limits](const ranking::RankingRequest& request) { return download::fetch_ranking_page(request, limits); };
}

FetchedPage fetch_page(const ranking::RankingRequest& request, const ranking::RankingParser& parser,
                       std::string_view web_host, std::int32_t retries, std::chrono::milliseconds first_wait,
                       const PageFetcher& fetch, const Pause& pause, RetryTally& tally, const RetryNotice& notice) {
    FetchedPage fetched;
    for (std::int32_t attempt = 0;; ++attempt) {
        platform::HttpResult result = fetch(request);
        std::optional<std::chrono::seconds> asked;
        // Retry-After is honoured only on a 429 or 503 that carries the header.
        if (!result.ok && (result.status == 429 || result.status == 503) && !result.retry_after.empty()) {
            asked = retry_after(result.retry_after, std::chrono::system_clock::now());
        }
        // A failed download gets an empty page, which refresh_outcome then classifies.
        fetched.parsed = result.ok ? ranking::parse_ranking_page(parser, result.body) : ranking::RankingPage{};
        // The rows own their texts: the body is not needed any more.
        fetched.outcome =
            ranking::refresh_outcome(web_host, download::page_download(std::move(result)), fetched.parsed);
        // Any outcome other than a failed download returns at once. A failed download is retried
        // until `retries` is used up: with 2 retries, at most three fetches.
        if (fetched.outcome.kind != ranking::RefreshKind::download_failed || attempt >= retries) return fetched;
        RetryPause retry;
        retry.retry = attempt + 1;
        retry.retries = retries;
        retry.asked = asked.has_value();
        retry.wait = asked ? std::chrono::milliseconds(*asked) : retry_wait(retry.retry, first_wait);
        retry.cause = fetched.outcome.cause;
        ++tally.retries;
        // Waiting_since and waiting_for are set before the pause, so a reader during the pause
        // sees a wait under way.
        tally.waiting_since = std::chrono::steady_clock::now();
        tally.waiting_for = retry.wait;
        if (notice) notice(retry);
        pause(retry.wait);
        tally.waited += retry.wait;
        // Reset only after the wait has been added to `waited`, so waited_by never counts the same
        // wait twice.
        tally.waiting_for = std::chrono::milliseconds{0};
    }
}

std::chrono::milliseconds waited_by(const RetryTally& tally, std::chrono::steady_clock::time_point now) {
    if (tally.waiting_for.count() <= 0) return tally.waited;
    const auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(now - tally.waiting_since);
    // Counts the part of the current pause already gone, clamped to that pause. For example, 3000
    // ms waited before, with 500 ms gone of a 2000 ms pause, gives 3500 ms.
    return tally.waited + std::clamp(gone, std::chrono::milliseconds{0}, tally.waiting_for);
}

PageVerdict judge_page(std::int32_t page, const FetchedPage& fetched, bool member_count_known, std::int32_t retries,
                       WalkStop& stop) {
    const ranking::RefreshOutcome& outcome = fetched.outcome;
    if (outcome.kind == ranking::RefreshKind::download_failed) {
        stop.kind = WalkStop::Kind::download_failed;
        stop.page = page;
        // Counts every attempt, since fetch_page returns a failed download only after using up its
        // retries.
        stop.attempts = std::int64_t{retries} + 1;
        stop.cause = outcome.cause;
        return PageVerdict::stop;
    }
    if (outcome.kind == ranking::RefreshKind::no_ranking) {
        // Without a stated count, a page without rows is where the ranking ends; a page that came
        // from another host is the service's verification page all the same.
        if (!member_count_known && outcome.other_host.empty()) return PageVerdict::end_of_ranking;
        stop.kind = WalkStop::Kind::no_ranking;
        stop.page = page;
        stop.redirected_to = outcome.other_host;
        return PageVerdict::stop;
    }
    // The page may still have no rows; callers check that themselves.
    return PageVerdict::rows;
}

}  // namespace walk
