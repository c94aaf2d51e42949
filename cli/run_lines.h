// The lines on stderr that report a command walking a ranking (export, find): the wait before a
// retry and the column warnings as they come, the figures every closing summary ends with, and the
// command line that continues an export. Each writes through platform::MessageWriter, so that the
// signal handler can write the closing lines too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exports/workbook.h"
#include "platform/message_writer.h"
#include "walk/page_fetch.h"
#include "walk/page_warning.h"
#include "walk/walk_stop.h"

namespace cli {

using RunClock = std::chrono::steady_clock;

// Seconds since `start`.
double seconds_since(RunClock::time_point start);

// Clears the progress line (a terminal's) before a line is written over it.
inline constexpr std::string_view kClearLine = "\r\x1b[K";

// The progress line of a walk, redrawn over the last: "page 3/10, " (the last page when known), then
// what `figures` writes, then ", 4.2 pages/s, 1.67 s left" followed by `left_suffix` (the time
// left when the last page is known and pages have been done).
void write_walk_progress(platform::MessageWriter& out, std::int32_t page, std::optional<std::int32_t> last,
                         std::int64_t pages_done, double elapsed_seconds, std::string_view left_suffix,
                         const std::function<void(platform::MessageWriter&)>& figures);

// The progress line while the walk waits before retry `retry` of `page`: "page 3: HTTP 429,
// retry 1 of 3 in 5.00 s, as the server asked".
void write_retry_line(platform::MessageWriter& out, std::int32_t page, const walk::RetryPause& retry);

// "korvel-ranvik-cli: warning: page 3: WARNING", after clearing the progress line when there is one.
void write_page_warning(platform::MessageWriter& out, bool progress, std::int32_t page, std::string_view warning);
// The same with the walk's warning worded: `command` ("export" or "find") says what the walk does
// with a member it already has.
void write_page_warning(platform::MessageWriter& out, bool progress, std::int32_t page,
                        const walk::PageWarning& warning, std::string_view command);
// A workbook's warning in words: "the workbook's sheet is full (45 members): the pages after it are
// left out of it".
std::string workbook_warning_text(const exports::WorkbookWarning& warning);

// Why a walk stopped, in words: "export stopped at page 3: download failed after 4 attempts: HTTP
// 503", naming `command` ("export" or "find"); a stop of the caller's own is its own line.
std::string stop_text(const walk::WalkStop& stop, std::string_view command);

// A walk's warning in words, e.g. "no level on the page: the level column is empty".
std::string page_warning_text(const walk::PageWarning& warning, std::string_view command);

// The end of a closing summary: the time the run took and, when it retried, "N retries after
// waiting T s", T as waited by `now` (a signal may end the run during a wait).
void write_time_and_retries(platform::MessageWriter& out, double elapsed_seconds, const walk::RetryTally& retried,
                            RunClock::time_point now = RunClock::now());

// `text` as one word for a POSIX shell: unchanged when it needs no quoting, else in single quotes.
std::string shell_quote(std::string_view text);

// The line that continues an export: the same command (`command`, as given) with --resume, before a
// "--" that ends the options so that it is read as an option, and not added when the command has it
// already.
std::string continue_command(const std::vector<std::string>& command);

// The line that writes the rest of a workbook export into another workbook (a workbook cannot be
// continued, and its file is there): the same command with "--from PAGE -o NAME-from-PAGE.EXT"
// where options are read (before a "--"; the last -o and --from given count), PAGE filled in when
// it is written, by a signal handler too.
struct OtherWorkbookCommand {
    std::string options;      // the command up to where its options end, quoted for the shell
    std::string name_before;  // the new file's name up to PAGE, quoted as the whole name needs
    std::string name_after;   // and after it
    std::string operands;     // " -- ..." when the command has one, else ""
};
OtherWorkbookCommand other_workbook_command(const std::vector<std::string>& command, std::string_view output);

// Writes that line with PAGE = `page`. Allocates nothing when `out` writes to a descriptor.
void write_other_workbook_command(platform::MessageWriter& out, const OtherWorkbookCommand& line, std::int64_t page);

}  // namespace cli
