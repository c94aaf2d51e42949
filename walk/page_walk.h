// The walk through a forum's ranking pages that `export` and `find` share, and that the window can
// drive from a thread of its own: one request at a time at the pace asked for, each page fetched
// with its retries and waits, judged (a failed download, a page without a ranking, a page without
// members before the count's last page, columns that would shift, the end of the service's list)
// and the next page decided. What happens to a page's rows is the caller's own: the walk hands each
// usable page to it and goes on as it answers. The downloads and waits come from the caller, who
// can so end them at once; the walk itself installs no signal handler and writes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config.h"
#include "ranking/ranking_page.h"
#include "walk/page_fetch.h"
#include "walk/page_warning.h"
#include "walk/walk_figures.h"
#include "walk/walk_stop.h"

namespace walk {

// How a walk ends: complete, or stopped by a page (its reason says why); a caller's own status (a
// signal's) passes through as it is.
inline constexpr int kComplete = 0;
inline constexpr int kStopped = 1;

// Where the walk goes and how it goes there.
struct WalkPlan {
    std::string forum_gbk;  // the forum's name as sent
    std::int32_t first = 1;
    std::optional<std::int32_t> to;  // the last page wanted, if any
    std::int64_t delay_ms = 1000;    // between the end of one request and the start of the next
    std::int32_t retries = 3;
    std::int64_t retry_wait_ms = 1000;  // the first wait before a retry; each further one doubles
};

// How the walk reaches the service and waits.
struct WalkServices {
    PageFetcher fetch;
    Pause pause;
};

// What the walk tells as it goes, when given: a wait before a retry of `page` (before the wait), and
// a warning about a page's columns or a ranking that moved between two pages (the first time each
// kind shows).
struct WalkEvents {
    std::function<void(std::int32_t page, const RetryPause& retry)> retrying;
    std::function<void(std::int32_t page, const PageWarning& warning)> warning;
};

// What the walk has learnt so far. Changed only while the walk is busy with a page, never while it
// waits for a download or a pause (a signal handler may read it then).
struct WalkFigures {
    std::optional<std::int64_t> member_count;  // from the first page that states one
    bool list_ended = false;                   // the service answered a page already read (past its list)
    RetryTally retried;
};

// What the caller answers after taking a page's rows.
struct PageTaken {
    int status = kComplete;  // not kComplete: the walk stops with this status
    bool go_on = true;       // false: the walk ends here, complete (nothing more is wanted)
};

// Called with each usable page (its rows, their rank changes emptied when they do not line up) and
// the last page as it now stands. A stop's reason, in the caller's own words, goes into
// `stop_reason` (the walk's end holds it as a stop of kind `taker`).
using PageTaker = std::function<PageTaken(std::int32_t page, std::vector<ranking::RankingRow>& rows,
                                          std::optional<std::int32_t> last, std::string& stop_reason)>;

struct WalkEnd {
    int status = kComplete;
    WalkStop stop;  // when stopped, why
};

// Takes the member count from the first page that states one: it fixes the last page (capped by
// `to`). Returns the last page as it now stands.
std::optional<std::int32_t> take_member_count(WalkFigures& figures, const ranking::RankingPage& parsed,
                                              std::optional<std::int32_t> last, std::optional<std::int32_t> to);

// Walks the pages of `plan` from plan.first: the member count of the first page that states one,
// the retries and the end of the service's list go into `figures`. Ends at the last page wanted,
// when `take` says so, or at the first page that stops it. A page that lists other ranks than its
// own is the end of the list when none of them lies beyond the highest rank taken so far (or
// beyond the pages before plan.first), and is taken like any other when some do: the ranking moved
// between two requests, and the caller leaves out the members it has already.
WalkEnd walk_pages(const WalkPlan& plan, const platform::Config& config, const WalkServices& services,
                   const WalkEvents& events, WalkFigures& figures, const PageTaker& take);

}  // namespace walk
