// A whole ranking into a file as one job, for a caller that runs it on a thread of its own (the
// window): the output opened as the command line opens it (export_job/output_file.h), the pages
// walked with the same pace, retries, waits and judgement (walk::walk_pages), each page written
// whole, and the events of the way told as they come. A cancel ends a download or a wait at once;
// the file then holds whole pages only and can be continued.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "export_job/page_text.h"
#include "exports/format.h"
#include "exports/workbook.h"
#include "platform/config.h"
#include "walk/page_walk.h"

namespace export_job {

// Asked from any thread; ends the job's download or wait under way at once, and the job before
// the next page.
class Cancel {
public:
    void request();
    bool requested() const { return flag_.load(); }
    // Waits `duration`, or less when a cancel comes first: true when it came.
    bool wait_for(std::chrono::milliseconds duration);
    // What a download is given, so that a cancel stops it (platform::http_get).
    const std::atomic<bool>& flag() const { return flag_; }

private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;
    std::condition_variable woken_;
};

// The downloads (with the limits and a cookie store of `config`) and waits of a walk that `cancel`
// ends: either throws Cancelled once the cancel has come.
struct Cancelled {};
walk::WalkServices cancellable_services(const platform::Config& config, Cancel& cancel);

// What the file holds already.
enum class StartFrom {
    empty_file,  // nothing (or no file): a new export; a file that holds something is refused
    continued,   // an unfinished export of the same forum and format: continued after its last page
    replaced,    // whatever it holds is replaced (the user agreed)
};

struct JobRequest {
    std::string forum;  // UTF-8, as typed
    std::string path;
    exports::ExportFormat format = exports::ExportFormat::csv;
    StartFrom start = StartFrom::empty_file;
    std::int64_t delay_ms = platform::kDefaultDelayMs;
    std::int32_t retries = 3;
    std::int64_t retry_wait_ms = 1000;  // the first wait before a retry; each further one doubles
};

// Where the job is, after each page written.
struct JobProgress {
    std::int32_t page = 0;
    std::optional<std::int32_t> last;  // the last page, once a count has given it
    std::int64_t pages_done = 0;       // by this job
    std::int64_t members_in_file = 0;  // an earlier run's rows too
    double pages_per_second = 0;
    std::optional<double> seconds_left;
};

// What the job tells as it goes, on its own thread.
struct JobEvents {
    std::function<void(std::int32_t first_page, std::size_t resumed_rows)> started;
    std::function<void(const JobProgress&)> page_written;
    // A wait before a retry of `page`: how long, why, and whether the server asked for it.
    std::function<void(std::int32_t page, const walk::RetryPause&)> retrying;
    std::function<void(std::int32_t page, const std::string& warning)> warning;
    exports::WorkbookNotice workbook_warning;
};

enum class JobEndKind {
    complete,   // the whole ranking, to the end of the service's list
    stopped,    // a page or the output stopped it; `reason` says why
    cancelled,  // asked to stop
    refused,    // the file cannot be used; nothing was written
};

struct JobEnd {
    JobEndKind kind = JobEndKind::complete;
    std::string reason;                // stopped or refused: why, as the command line says it
    std::int32_t stopped_page = 0;     // stopped: the page it stopped at (0: the output, not a page)
    bool continuable = false;          // choosing the file again continues it (not a workbook)
    std::int64_t pages_written = 0;    // by this job
    std::int64_t members_written = 0;  // by this job
    std::int64_t members_in_file = 0;  // with an earlier run's rows
    std::int32_t last_page_in_file = 0;
    std::size_t resumed_rows = 0;
    std::optional<std::int64_t> member_count;
    bool list_ended = false;  // the service's list ended before the count said
    std::int64_t retries = 0;
    double seconds = 0;
};

// Runs the job on the calling thread until it ends, telling `events` as it goes.
JobEnd run_job(const JobRequest& request, const platform::Config& config, const JobEvents& events, Cancel& cancel);

// What a file chosen for an export of `forum` in `format` holds.
struct FoundExport {
    enum Kind {
        nothing,      // no file, or an empty one
        continuable,  // an export of the forum in the format: `rows` members in whole pages
        other,        // something else (another forum or format, a workbook, no export): `why`
    } kind = nothing;
    std::size_t rows = 0;
    std::optional<std::int32_t> last_page;
    std::string why;
};
FoundExport find_export(const std::string& path, std::string_view forum, exports::ExportFormat format);

}  // namespace export_job
