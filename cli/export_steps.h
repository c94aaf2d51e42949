// The steps of an export, in the order run_export takes them: open or resume the output, plan the
// pages, fetch one page with its retries, judge what it holds, write its rows, and the lines at the
// end. Each runs without a process or a network of its own, so that a test can drive it; run_export
// (cli/export.cpp) adds the signals and the pauses between requests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/export.h"
#include "cli/export_format.h"
#include "cli/export_state.h"
#include "cli/export_workbook.h"
#include "platform/http_get.h"
#include "ranking/ranking_page.h"
#include "ranking/ranking_parser.h"
#include "ranking/refresh_outcome.h"
#include "ranking/request_address.h"

namespace cli {

// ---------------------------------------------------------------------------------------------
// Messages

// Formats the export's messages into a fixed buffer, without allocating, and hands the buffer on
// whenever it is full and at the end: to a file descriptor with write(2), which is what the
// signal handler writes its closing lines through, or appended to a string (which allocates, so
// never in a signal handler).
class MessageWriter {
public:
    explicit MessageWriter(int fd) : fd_(fd) {}
    explicit MessageWriter(std::string& out) : out_(&out) {}
    MessageWriter(const MessageWriter&) = delete;
    MessageWriter& operator=(const MessageWriter&) = delete;
    ~MessageWriter() { flush(); }

    MessageWriter& operator<<(std::string_view text);
    MessageWriter& operator<<(std::int64_t number);
    // `value` rounded to `decimals` places (0 to 3), "12.5"; a negative value or NaN as 0, and
    // one beyond 9e18 / 10^decimals as that.
    MessageWriter& fixed(double value, int decimals);
    // "1 page", "2 pages".
    MessageWriter& count(std::int64_t number, std::string_view one, std::string_view many);
    // "0.25 s" below ten seconds, "42 s" from there.
    MessageWriter& seconds(double value);
    void flush();

private:
    char buffer_[1024];
    std::size_t used_ = 0;
    int fd_ = -1;
    std::string* out_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The export's figures, and the lines that report them

using ExportClock = std::chrono::steady_clock;

// The retries of an export: how many downloads were tried again, and how long it waited before them.
struct RetryTally {
    std::int64_t retries = 0;
    std::chrono::milliseconds waited{0};
};

// What the export has done so far. Changed only while the export is busy with a page (see
// cli/export.cpp): the signal handler reads it while the export waits.
struct ExportRun {
    bool progress = false;  // stderr is a terminal: a progress line is redrawn there
    bool to_file = false;
    std::string continue_line;  // the command that continues the export, with --resume
    std::int32_t from = 1;
    std::optional<std::int32_t> to;
    ExportClock::time_point started;
    std::size_t resumed_rows = 0;

    std::int64_t pages_done = 0;
    std::int64_t members_written = 0;
    std::int64_t repeats_dropped = 0;
    std::optional<std::int64_t> member_count;
    std::int32_t last_done_page = 0;  // the last page whose rows are in the output
    bool list_ended = false;          // the service answered another page than the one asked for
    RankTally ranks;
    RetryTally retried;
};

// The lines at the end: what stopped the export (`reason`, or the signal in `status`, as
// kExportInterrupted + the signal number) and how to continue it, or where the service's list
// ended, then the summary. Every figure counts what the output holds: the pages and members
// written, the repeats dropped from the pages written, and the ranks missing from --from to the
// last page written (complete) or to the last rank wanted, the count's or --to's (stopped).
// Allocates nothing when `out` writes to a descriptor.
void write_closing_lines(MessageWriter& out, const ExportRun& run, int status, std::string_view reason,
                         double elapsed_seconds);

// The progress line, redrawn over the last: the page, of how many when known, the members written,
// the rate and the time left.
void write_progress_line(MessageWriter& out, const ExportRun& run, std::int32_t page, std::optional<std::int32_t> last,
                         double elapsed_seconds);

// The line that continues an export: the same command with --resume, before a "--" that ends the
// options so that it is read as an option, and not added when the command has it already.
std::string continue_command(const ExportOptions& options);

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for another.
std::string_view signal_name(int signal_number);

// ---------------------------------------------------------------------------------------------
// Opening or resuming the output

// Where the rows go: stdout or the file, written straight to the descriptor so that each page's
// rows are out of the process once written; or, for a workbook, the pipe to the workbook's writer,
// with the file kept open only for its lock. Closes the file when it goes.
class ExportOutput {
public:
    ExportOutput(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}
    ExportOutput(ExportOutput&& other) noexcept;
    ExportOutput(const ExportOutput&) = delete;
    ExportOutput& operator=(const ExportOutput&) = delete;
    ExportOutput& operator=(ExportOutput&&) = delete;
    ~ExportOutput();

    const std::string& name() const { return name_; }
    // From here on, a write that a signal interrupts gives up (see platform::write_all) once
    // `stop` is non-zero, rather than waiting on a reader that may never come back.
    void give_up_on(const std::atomic<int>* stop) { stop_ = stop; }
    // From here on, a page cut short is cut off the file (see write_page).
    void start_at_end();
    // Writes `bytes` (the preamble): "" when written, else the line that says why not.
    std::string write(std::string_view bytes);
    // Writes the rows of one page as write does; a write cut short (a full disk) leaves the file
    // as it was before it, never with a part of the page.
    std::string write_page(std::string_view rows);

    // From here on, the rows go to the workbook's writer (the descriptor stays open for its lock).
    void write_through(std::unique_ptr<WorkbookWriter> writer);
    // The end of the output: a workbook's writer closes the workbook. "" when done, else the line
    // that says why not.
    std::string finish();
    // The workbook closed, from a signal handler: calls only close(2) and read(2).
    void finish_in_signal_handler() noexcept;

private:
    int fd_;
    std::string name_;
    bool owned_;
    std::unique_ptr<WorkbookWriter> writer_;
    off_t end_ = -1;  // where the file ends (-1 for stdout, or while it is being read back)
    const std::atomic<int>* stop_ = nullptr;
};

// The output, and what an earlier run left in it.
struct OpenedOutput {
    explicit OpenedOutput(ExportOutput opened) : output(std::move(opened)) {}

    ExportOutput output;
    bool write_preamble = true;                     // the output holds no header yet
    std::optional<std::int32_t> resumed_last_page;  // the page of the last row kept
    std::size_t resumed_rows = 0;
    std::size_t dropped_bytes = 0;  // an incomplete line cut off the end
};

// Opens -o FILE (or takes stdout), locks it for the whole run (flock, exclusive: the lock goes with
// the descriptor) and, with --resume, reads back what an earlier run wrote: every whole row kept
// goes into `names` and `ranks`, and the file is cut after it. Throws std::runtime_error for a file
// that cannot be used, leaving it as it was: an existing one without --resume, one another export
// holds, one that is no such export or one of another format or forum, and one whose next page
// comes before --from (the pages between would be missing).
OpenedOutput open_output(const ExportOptions& options, NameSet& names, RankTally& ranks);

// The first page to ask for: --from, or the page after the last one an earlier run wrote.
std::int32_t first_page(const ExportOptions& options, std::optional<std::int32_t> resumed_last_page);

// ---------------------------------------------------------------------------------------------
// Fetching and judging a page

// One download of a page; a pause of the given length.
using PageFetcher = std::function<platform::HttpResult(const ranking::RankingRequest&)>;
using ExportPause = std::function<void(std::chrono::milliseconds)>;

struct FetchedPage {
    ranking::RankingPage parsed;
    ranking::RefreshOutcome outcome;
};

// One wait before a retry, as the progress line tells it.
struct RetryPause {
    std::int32_t retry = 1;  // 1 for the first retry
    std::int32_t retries = 0;
    std::chrono::milliseconds wait{0};
    bool asked = false;  // the wait the server asked for with Retry-After
    std::string cause;   // why the download failed: "HTTP 429"
};
using RetryNotice = std::function<void(const RetryPause&)>;

// The progress line while the export waits before retry `retry` of `page`: "page 3: HTTP 429,
// retry 1 of 3 in 5.00 s, as the server asked".
void write_retry_line(MessageWriter& out, std::int32_t page, const RetryPause& retry);

// Downloads and parses `request`, retrying a failed download `retries` times. Before each retry
// it waits: as long as an answer 429 or 503 asks with Retry-After (at most kLongestRetryAfter),
// else retry_wait (cli/retry_wait.h) from `first_wait`. Each retry and its wait are added to
// `tally`, and told to `notice` (when given) before the wait.
FetchedPage fetch_page(const ranking::RankingRequest& request, const ranking::RankingParser& parser,
                       std::string_view web_host, std::int32_t retries, std::chrono::milliseconds first_wait,
                       const PageFetcher& fetch, const ExportPause& pause, RetryTally& tally,
                       const RetryNotice& notice = {});

// What a fetched page means for the export.
enum class PageVerdict {
    rows,            // a ranking page: take its count and its rows (none past the last page)
    end_of_ranking,  // a page without a ranking where no count said there are more: the export is complete
    stop,            // the export stops here; the reason says why
};
// `command` is the command the reason names ("export stopped at page 3: ...").
PageVerdict judge_page(std::int32_t page, const FetchedPage& fetched, bool member_count_known, std::int32_t retries,
                       std::string& stop_reason, std::string_view command = "export");

// Takes the member count from the first page that states one: it fixes the last page (capped by
// `to`). Returns the last page as it now stands.
std::optional<std::int32_t> take_member_count(ExportRun& run, const ranking::RankingPage& parsed,
                                              std::optional<std::int32_t> last, std::optional<std::int32_t> to);

// The rows of one page, ready to be written: their text and what they add to the figures. Kept
// from page to page, so that its buffers are reused.
struct PageText {
    std::string text;
    std::vector<ExportRow> rows;       // every row of the page
    std::vector<std::size_t> written;  // the rows in `text` (the others were written before)
    std::int64_t repeats = 0;
};

// The text of one page's rows in `format` into `out`: each name not written before goes into
// `names`; a name written before is left out and counted.
void page_text(NameSet& names, ExportFormat format, bool guard_cells, std::string_view forum, std::int32_t page,
               const std::vector<ranking::RankingRow>& rows, PageText& out);

// Counts a page whose text is now in the output: its rows, its repeats, its ranks.
void count_written_page(ExportRun& run, std::int32_t page, const PageText& written);

}  // namespace cli
