// The members at each level of a forum, read from the few pages the level search asks for
// (walk/level_search.h) with the export's pace, retries and checks: page 1 for the member count and
// the first levels, the last page, then the pages between. The downloads and pauses are handed in,
// as to walk_pages, so that a signal or a cancel ends them at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/config.h"
#include "walk/level_search.h"
#include "walk/page_fetch.h"
#include "walk/page_walk.h"
#include "walk/walk_stop.h"

namespace walk {

// What the level walk tells as it goes, when given.
struct LevelEvents {
    // After each page read: how many so far, of how many pages the forum has.
    std::function<void(std::int32_t pages_read, std::int32_t pages)> page_read;
    std::function<void(std::int32_t page, const RetryPause& retry)> retrying;
    // The first page found out of order (every page is then read), once.
    std::function<void(std::int32_t page)> out_of_order;
    // A page that lists other ranks than its own, or a member already seen on another page: the
    // ranking moved between two requests, and a boundary may be off by the members who moved. Once.
    std::function<void(std::int32_t page)> moved;
};

// What the level walk has learnt so far. Changed only while it is busy with a page, never while it
// waits (a signal handler may read it then).
struct LevelFigures {
    WalkFigures walk;  // the member count, the end of the service's list, the retries
    LevelTally tally;  // the counts of the pages read so far (complete only at the end)
};

struct LevelEnd {
    int status = kComplete;
    WalkStop stop;                 // when stopped, why
    bool no_member_count = false;  // page 1 states no count: there is no last page to search to
    // The service's list ends before the count's last page (a page past it answers page 1 again):
    // the counts are of its pages up to this one.
    std::optional<std::int32_t> list_ends_at;
    bool moved = false;
};

// Counts the members at each level of the forum of `plan` (plan.first and plan.to are not used).
LevelEnd walk_levels(const WalkPlan& plan, const platform::Config& config, const WalkServices& services,
                     const LevelEvents& events, LevelFigures& figures);

}  // namespace walk
