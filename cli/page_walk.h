// The walk through a forum's ranking pages that `export` and `find` share: one request at a time
// at the pace asked for, each page fetched with its retries and waits, judged (a failed download,
// a page without a ranking, a page without members before the count's last page, columns that
// would shift, the end of the service's list) and the next page decided, with SIGINT, SIGTERM and
// SIGHUP ending a download or a wait at once. What happens to a page's rows is the command's own:
// the walk hands each usable page to it and goes on as it answers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/export_steps.h"
#include "platform/config.h"
#include "ranking/ranking_page.h"

namespace cli {

// Where the walk goes and how it goes there.
struct WalkPlan {
    std::string forum_gbk;  // the forum's name as sent
    std::int32_t first = 1;
    std::optional<std::int32_t> to;  // the last page wanted, if any
    std::int64_t delay_ms = 1000;    // between the end of one request and the start of the next
    std::int32_t retries = 3;
    std::int64_t retry_wait_ms = 1000;    // the first wait before a retry; each further one doubles
    std::string_view command = "export";  // the command the stop messages name: "export stopped at page 3: ..."
};

// What a command answers after taking a page's rows.
struct PageTaken {
    int status = kExportComplete;  // not kExportComplete: the walk stops with this status
    bool go_on = true;             // false: the walk ends here, complete (nothing more is wanted)
};

// Called with each usable page (its rows, their rank changes emptied when they do not line up) and
// the last page as it now stands. A stop's reason goes into `stop_reason`.
using PageTaker = std::function<PageTaken(std::int32_t page, std::vector<ranking::RankingRow>& rows,
                                          std::optional<std::int32_t> last, std::string& stop_reason)>;

// Writes the lines that end a run interrupted by a signal while it waited, with `status` as
// kExportInterrupted + the signal number. Runs in the signal handler: it must not allocate, and
// may only read what the command changes while it is busy with a page.
using InterruptedLines = void (*)(int status, const void* context);

struct WalkEnd {
    int status = kExportComplete;
    std::string stop_reason;  // when stopped, why
};

// Catches SIGINT, SIGTERM and SIGHUP for as long as it lives (one at a time in a process), and
// walks the pages. A signal while the walk waits (a download, a pause) writes `interrupted`'s lines
// and ends the process with kExportInterrupted + the signal number; a signal while a page is taken
// is noted and ends the walk at its next wait in the same way.
class PageWalk {
public:
    PageWalk(ExportRun& run, InterruptedLines interrupted, const void* context);
    ~PageWalk();
    PageWalk(const PageWalk&) = delete;
    PageWalk& operator=(const PageWalk&) = delete;

    // The signal that came, 0 when none has: a write a signal interrupted gives up once it is set.
    const std::atomic<int>* stop_signal() const;

    // Walks the pages of `plan` from plan.first: the member count of the first page that states one
    // goes into run.member_count, the retries into run.retried, the end of the service's list into
    // run.list_ended; run.last_done_page + 1 is the page a retry line names. Ends at the last page
    // wanted, when `take` says so, or at the first page that stops it.
    WalkEnd walk(const WalkPlan& plan, const platform::Config& config, const PageTaker& take);

private:
    ExportRun& run_;
};

// The status of a write that failed: interrupted, when a stop signal came, else stopped.
int write_failed_status(const PageWalk& walk);

}  // namespace cli
