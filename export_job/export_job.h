// A whole ranking into a file (or stdout) as one job, the one export loop of the command line's
// `export` and `track` and of the window: the output opened (export_job/output_file.h), the pages
// walked with their pace, retries, waits and judgement (walk::walk_pages), each page written whole,
// and the events of the way told as they come. The caller hands in how the walk downloads and
// waits (JobControl): the window's cancel or the command line's stop signals end either at once,
// and the file then holds whole pages only and can be continued.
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

#include "export_job/output_file.h"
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

// How the caller ends a job and what a failed write means to it. The window's cancel and the
// command line's stop signals are the two.
class JobControl {
public:
    virtual ~JobControl() = default;
    // Once the output is open, before anything is written to it.
    virtual void opened(ExportOutput& /*output*/) {}
    // The walk's downloads and waits. Either may throw Cancelled: the job then ends as cancelled.
    virtual walk::WalkServices services(const platform::Config& config) = 0;
    // The status a write that failed ends the walk with.
    virtual int failed_write_status() const { return walk::kStopped; }
};

// A job that `cancel` ends (cancellable_services).
class CancelControl : public JobControl {
public:
    explicit CancelControl(Cancel& cancel) : cancel_(cancel) {}
    walk::WalkServices services(const platform::Config& config) override {
        return cancellable_services(config, cancel_);
    }

private:
    Cancel& cancel_;
};

// What the file holds already.
enum class StartFrom {
    empty_file,  // nothing (or no file): a new export; a file that holds something is refused
    continued,   // an unfinished export of the same forum and format: continued after its last page
    replaced,    // whatever it holds is replaced (the user agreed)
};

struct JobRequest {
    std::string forum;                // UTF-8, as typed
    std::optional<std::string> path;  // stdout without it
    exports::ExportFormat format = exports::ExportFormat::csv;
    StartFrom start = StartFrom::empty_file;
    std::int32_t from = 1;           // the first page wanted
    std::optional<std::int32_t> to;  // the last page wanted, if any
    std::int64_t delay_ms = platform::kDefaultDelayMs;
    std::int32_t retries = 3;
    std::int64_t retry_wait_ms = 1000;  // the first wait before a retry; each further one doubles
    bool byte_order_mark = false;       // a CSV begins with one
    bool raw_cells = false;             // CSV cells without the spreadsheet guard
    bool regular_file_only = false;     // the file is a regular file or made: see OutputRequest
};

// What the job has done so far, in the caller's hands: the command line's signal handler reads it
// while the job waits. Changed only while the job is busy with a page.
struct JobFigures : WrittenPages {
    walk::WalkFigures walked;  // the member count, the end of the service's list, the retries
    std::size_t resumed_rows = 0;
};

// The output as the job found it, before the first page.
struct JobStart {
    std::int32_t first_page = 1;
    std::size_t resumed_rows = 0;
    std::size_t dropped_bytes = 0;  // an incomplete line an earlier run left, cut off the end
    std::string output_name;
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
    std::function<void(const JobStart&)> started;
    std::function<void(const JobProgress&)> page_written;
    // A wait before a retry of `page`: how long, why, and whether the server asked for it.
    std::function<void(std::int32_t page, const walk::RetryPause&)> retrying;
    std::function<void(std::int32_t page, const walk::PageWarning& warning)> warning;
    exports::WorkbookWarned workbook_warning;
};

enum class JobEndKind {
    complete,   // the whole ranking, to the end of the service's list
    stopped,    // a page or the output stopped it; `reason` says why
    cancelled,  // asked to stop
    refused,    // the file cannot be used; nothing was written
};

struct JobEnd {
    JobEndKind kind = JobEndKind::complete;
    int status = walk::kComplete;      // as the walk ended: kStopped, or the caller's failed write status
    bool output_lost = false;          // a workbook that could not be written: the output holds nothing
    walk::WalkStop stop;               // stopped: why (a page's stop, or the output's as kind `taker`)
    OutputProblem output_problem;      // refused, or stopped by the output: why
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

// What the job asks of its output, with the workbook's warnings going to `warned`.
OutputRequest output_request(const JobRequest& request, exports::WorkbookWarned warned);

// Runs the job on the calling thread until it ends, telling `events` as it goes, its figures kept in
// `figures` as it goes.
JobEnd run_job(const JobRequest& request, const platform::Config& config, const JobEvents& events, JobControl& control,
               JobFigures& figures);
// The same, ended by `cancel`.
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
