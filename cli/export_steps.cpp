/*
 * Carries out the export's steps: it formats messages with a MessageWriter that buffers into a
 * fixed array and drains to a descriptor or a string, opens or resumes the output file, fetches a
 * page with retries, judges it, and turns its rows into text. open_output locks the file, rebuilds
 * NameSet and RankTally from the rows a resumed file already holds, and cuts the file to the bytes
 * resume_point keeps. page_text then drops names already in NameSet, ExportOutput writes the text,
 * and count_written_page adds the written rows to the ExportRun figures that the progress and
 * closing lines report.
 */
#include "cli/export_steps.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "cli/retry_wait.h"
#include "cli/spreadsheet_guard.h"
#include "download/ranking_download.h"
#include "platform/fd_io.h"
#include "text/gbk.h"

namespace cli {

// ---------------------------------------------------------------------------------------------
// Messages

MessageWriter& MessageWriter::operator<<(std::string_view text) {
    // Text is copied in pieces no larger than the buffer's free space, flushing whenever the
    // buffer is full, so text of any length passes through the fixed buffer.
    while (!text.empty()) {
        if (used_ == sizeof buffer_) flush();
        const std::size_t n = std::min(text.size(), sizeof buffer_ - used_);
        std::memcpy(buffer_ + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
    return *this;
}

MessageWriter& MessageWriter::operator<<(std::int64_t number) {
    // 24 chars hold any int64 in decimal; at most 20 are needed, sign included.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

MessageWriter& MessageWriter::fixed(double value, int decimals) {
    // The negated test also catches NaN, which becomes 0 like a negative value.
    if (!(value >= 0)) value = 0;
    // At most 3 decimals are allowed, because `fraction` below holds the point and three digits.
    decimals = std::clamp(decimals, 0, 3);
    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    // Held within what the integer holds (an estimate of years would still fit many times over).
    value = std::min(value, 9e18 / static_cast<double>(scale));
    // Adding 0.5 before truncating rounds half up: fixed(2.346, 2) gives scaled 235, printed as 2
    // and then .35.
    const auto scaled = static_cast<std::int64_t>(value * static_cast<double>(scale) + 0.5);
    *this << scaled / scale;
    if (decimals == 0) return *this;
    char fraction[4] = {'.'};
    std::int64_t rest = scaled % scale;
    // Digits are filled from the right so leading zeros stay: 2.05 with 2 decimals gives scaled
    // 205, rest 5 and fraction .05.
    for (int i = decimals; i >= 1; --i) {
        fraction[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    return *this << std::string_view(fraction, static_cast<std::size_t>(decimals) + 1);
}

MessageWriter& MessageWriter::count(std::int64_t number, std::string_view one, std::string_view many) {
    // Only exactly 1 takes the singular: 0 pages, 1 page, 2 pages.
    return *this << number << " " << (number == 1 ? one : many);
}

MessageWriter& MessageWriter::seconds(double value) {
    if (!(value >= 0)) value = 0;
    // Values under 10 get two decimals and larger ones whole seconds: 3.456 gives 3.46 s and 42.7
    // gives 43 s.
    return fixed(value, value < 10 ? 2 : 0) << " s";
}

void MessageWriter::flush() {
    const std::string_view text(buffer_, used_);
    // With a string target the text is appended; otherwise it goes to the descriptor, and a failed
    // write is dropped.
    if (out_ != nullptr) {
        out_->append(text);
    } else {
        static_cast<void>(platform::write_all(fd_, text));
    }
    used_ = 0;
}

// ---------------------------------------------------------------------------------------------
// The lines at the end and the progress line

void write_closing_lines(MessageWriter& out, const ExportRun& run, int status, std::string_view reason,
                         double elapsed_seconds) {
    // A carriage return followed by the ANSI erase-to-end-of-line sequence wipes the progress line
    // before the closing lines.
    if (run.progress) out << "\r\x1b[K";
    if (status != kExportComplete) {
        out << "korvel-ranvik-cli: ";
        // A status above kExportInterrupted carries the signal number added to it.
        if (status > kExportInterrupted) {
            out << "export interrupted by " << signal_name(status - kExportInterrupted) << " after page "
                << std::int64_t{run.last_done_page};
        } else {
            out << reason;
        }
        out << "\n";
        // Output into a file is continued by the recorded command with --resume. Output to stdout
        // is rerun from the page after the last one done.
        if (run.to_file) {
            out << "korvel-ranvik-cli: to continue, run: " << run.continue_line << "\n";
        } else {
            out << "korvel-ranvik-cli: to continue, run it again with --from " << std::int64_t{run.last_done_page} + 1
                << "\n";
        }
    }
    if (run.list_ended) {
        out << "korvel-ranvik-cli: the service lists ranks up to " << run.ranks.highest();
        if (run.member_count) out << " of " << *run.member_count << " members";
        out << ": the export ends there\n";
    }
    // The range starts at --from's first rank: --from 3 starts at 2 × PAGE_SIZE + 1.
    const std::int64_t first_rank = static_cast<std::int64_t>(run.from - 1) * ranking::PAGE_SIZE + 1;
    std::int64_t end_rank = static_cast<std::int64_t>(run.last_done_page) * ranking::PAGE_SIZE;
    // When the export stopped with a known count, ranks not yet reached count as missing, up to
    // the count or --to's last rank, and never below 0. Otherwise the range ends at the last page
    // done, clipped to the count or, without one, to the highest rank seen.
    if (status != kExportComplete && run.member_count) {
        // Stopped: the ranks still to come count as missing, up to the count's last or --to's.
        end_rank = *run.member_count;
        if (run.to) end_rank = std::min(end_rank, static_cast<std::int64_t>(*run.to) * ranking::PAGE_SIZE);
        end_rank = std::max(end_rank, std::int64_t{0});
    } else {
        end_rank = run.member_count ? std::min(end_rank, *run.member_count) : std::min(end_rank, run.ranks.highest());
    }
    out << "korvel-ranvik-cli: export " << (status == kExportComplete ? "complete" : "stopped") << ": ";
    out.count(run.pages_done, "page", "pages") << ", ";
    out.count(run.members_written, "member", "members") << " written, ";
    out.count(run.repeats_dropped, "repeat", "repeats") << " dropped, ";
    // missing scans every rank of the range, so its cost grows with the range's length.
    out.count(run.ranks.missing(first_rank, end_rank), "rank", "ranks") << " missing, ";
    out.seconds(elapsed_seconds);
    // The retry part appears only when at least one retry happened.
    if (run.retried.retries > 0) {
        out << ", ";
        out.count(run.retried.retries, "retry", "retries") << " after waiting ";
        out.seconds(std::chrono::duration<double>(run.retried.waited).count());
    }
    if (run.resumed_rows > 0) {
        out << " (continued after ";
        out.count(static_cast<std::int64_t>(run.resumed_rows), "row", "rows") << ")";
    }
    out << "\n";
}

void write_progress_line(MessageWriter& out, const ExportRun& run, std::int32_t page, std::optional<std::int32_t> last,
                         double elapsed_seconds) {
    // Gives pages per second so far, and 0 before any time has passed, so there is no division by
    // zero.
    const double rate = elapsed_seconds > 0 ? static_cast<double>(run.pages_done) / elapsed_seconds : 0.0;
    out << "\r\x1b[Kpage " << std::int64_t{page};
    if (last) out << "/" << std::int64_t{*last};
    out << ", " << run.members_written << " members written, ";
    out.fixed(rate, 1) << " pages/s";
    // Time left is shown only when the last page and a rate are both known: 30 pages left at 2
    // pages/s shows 15 s.
    if (last && rate > 0) {
        out << ", ";
        out.seconds((*last - page) / rate) << " left";
    }
    // No newline ends this line, so it is flushed at once to be seen.
    out.flush();
}

void write_retry_line(MessageWriter& out, std::int32_t page, const RetryPause& retry) {
    out << "\r\x1b[Kpage " << std::int64_t{page} << ": " << retry.cause << ", retry " << std::int64_t{retry.retry}
        << " of " << std::int64_t{retry.retries} << " in ";
    out.seconds(std::chrono::duration<double>(retry.wait).count());
    // Marks a wait taken from the server's Retry-After rather than from retry_wait.
    if (retry.asked) out << ", as the server asked";
    out.flush();
}

std::string continue_command(const ExportOptions& options) {
    const auto& command = options.command;
    // Past a "--" every argument is an operand: --resume goes before it, and one there is no option.
    const auto options_end = std::find(command.begin(), command.end(), "--");
    const bool has_resume = std::find(command.begin(), options_end, "--resume") != options_end;
    std::string line;
    // Trace: prog export x -- y becomes prog export x --resume -- y, and without "--" the --resume
    // goes at the end. Each word is shell-quoted so the line can be pasted into a shell.
    for (auto argument = command.begin(); argument != command.end(); ++argument) {
        if (argument == options_end && !has_resume) line += " --resume";
        if (!line.empty()) line += ' ';
        line += shell_quote(*argument);
    }
    if (options_end == command.end() && !has_resume) line += " --resume";
    return line;
}

std::string_view signal_name(int signal_number) {
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    // Any other number is named only as a signal.
    default: return "a signal";
    }
}

// ---------------------------------------------------------------------------------------------
// Opening or resuming the output

ExportOutput::ExportOutput(ExportOutput&& other) noexcept
    : fd_(other.fd_),
      name_(std::move(other.name_)),
      owned_(other.owned_),
      writer_(std::move(other.writer_)),
      end_(other.end_) {
    // The moved-from object no longer owns the descriptor, so its destructor does not close it.
    other.owned_ = false;
}

ExportOutput::~ExportOutput() {
    // The writer, if any, finishes (with what it was given) before the file's lock goes.
    writer_.reset();
    if (owned_) ::close(fd_);
}

void ExportOutput::write_through(std::unique_ptr<WorkbookWriter> writer) { writer_ = std::move(writer); }

std::string ExportOutput::finish() {
    // An empty result means success or no workbook writer; a nonzero result from the writer's
    // finish gives the message.
    if (writer_ == nullptr || writer_->finish() == 0) return "";
    return "the workbook " + name_ + " could not be written";
}

void ExportOutput::finish_in_signal_handler() noexcept {
    // This only closes the writer's input and waits for it, building no message.
    if (writer_ != nullptr) writer_->close_and_wait();
}

// end_ records where the file ends so write_page can cut back to it; it is used only while it is
// not negative.
void ExportOutput::start_at_end() { end_ = ::lseek(fd_, 0, SEEK_END); }

std::string ExportOutput::write(std::string_view bytes) {
    // Writes into the workbook writer's input when there is one, else into the descriptor; stop_
    // is passed so the write can give up.
    const int error = platform::write_all(writer_ != nullptr ? writer_->input() : fd_, bytes, stop_);
    if (end_ >= 0) end_ += static_cast<off_t>(bytes.size());
    return error == 0 ? "" : "cannot write " + name_ + ": " + std::strerror(error);
}

std::string ExportOutput::write_page(std::string_view rows) {
    if (const int error = platform::write_all(writer_ != nullptr ? writer_->input() : fd_, rows, stop_)) {
        // A write cut short (a full disk) must not leave a part of the page behind.
        if (end_ >= 0) static_cast<void>(::ftruncate(fd_, end_));
        return "cannot write " + name_ + ": " + std::strerror(error);
    }
    if (end_ >= 0) end_ += static_cast<off_t>(rows.size());
    return "";
}

namespace {

// Reads in 64 KiB chunks from the descriptor's current offset, which is 0 right after open, until
// end of file. A read error throws.
std::string read_whole(int fd, const std::string& path) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = platform::read_some(fd, buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

OpenedOutput open_output(const ExportOptions& options, NameSet& names, RankTally& ranks) {
    // Without -o the export goes to stdout, which is not owned, so it is never closed here.
    if (!options.output) return OpenedOutput(ExportOutput(STDOUT_FILENO, "stdout", false));
    const std::string& name = *options.output;
    // O_CREAT makes a missing file, with 0666 reduced by the umask. O_RDWR lets the file be read
    // for resuming and then cut.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot open " + name + ": " + std::strerror(errno));
    // Owns the descriptor from here: a refusal below closes it.
    OpenedOutput opened(ExportOutput(fd, name, true));
    // Held until the descriptor is closed at the end of the run: a second export into the same
    // file is refused at once, before it reads or changes anything.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another descriptor already holds the lock.
        if (errno == EWOULDBLOCK) throw std::runtime_error(name + " is being written by another export");
        throw std::runtime_error("cannot lock " + name + ": " + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
    // Only a non-empty regular file is checked for resuming; an empty file, a pipe or a device is
    // written as new.
    if (S_ISREG(status.st_mode) && status.st_size > 0) {
        if (options.format == ExportFormat::xlsx) {
            throw std::runtime_error(name +
                                     " exists and is not empty; a workbook cannot be continued (write the rest "
                                     "into another file with --from)");
        }
        if (!options.resume) throw std::runtime_error(name + " exists and is not empty; give --resume to continue it");
        const std::string content = read_whole(fd, name);
        // A format that written_format cannot tell is not compared.
        const std::optional<ExportFormat> format = written_format(content);
        const auto format_name = [](ExportFormat f) {
            return f == ExportFormat::csv ? "CSV" : f == ExportFormat::jsonl ? "JSON Lines" : "workbook";
        };
        if (format && *format != options.format) {
            throw std::runtime_error("cannot resume " + name + ": it is a " + format_name(*format) + " export, not " +
                                     format_name(options.format));
        }
        // A CSV without raw_cells was written with guarded cells, so resume_point reads it that
        // way.
        const bool guarded = options.format == ExportFormat::csv && !options.raw_cells;
        ResumePoint point;
        try {
            // Called for each row the file holds: a row of another forum ends the resume, each
            // name goes into `names` so it is not written again, and each rank is tallied.
            point = resume_point(content, options.format, guarded, [&](const ExportRow& row) {
                if (row.forum != options.forum) {
                    throw std::runtime_error("it is an export of the forum \"" + row.forum + "\", not \"" +
                                             options.forum + "\"");
                }
                names.insert(row.name);
                std::int32_t page = 0;
                // A page that does not parse leaves 0, so the limit is 0 and that row's rank is
                // not counted.
                std::from_chars(row.page.data(), row.page.data() + row.page.size(), page);
                ranks.add(row.rank, static_cast<std::int64_t>(page) * ranking::PAGE_SIZE);
            });
        } catch (const std::runtime_error& error) {
            // Every refusal raised while reading the file gets the file's name in front.
            throw std::runtime_error("cannot resume " + name + ": " + error.what());
        }
        // Going on from a later page would leave the pages between missing without a word.
        const std::int32_t next = point.last_page ? *point.last_page + 1 : 1;
        // Example: a file whose last page is 7 continues at 8. --from 9 is refused, while --from 3
        // is allowed and first_page moves it to 8.
        if (point.last_page && options.from > next) {
            throw std::runtime_error("cannot resume " + name + " from page " + std::to_string(options.from) +
                                     ": the file's next page is " + std::to_string(next));
        }
        // Cuts away what resume_point does not keep, such as an incomplete last line, before any
        // new page is added.
        if (::ftruncate(fd, static_cast<off_t>(point.keep_bytes)) != 0) {
            throw std::runtime_error("cannot cut " + name + ": " + std::strerror(errno));
        }
        // The preamble is written only when the file lacks one.
        opened.write_preamble = !point.has_preamble;
        opened.resumed_last_page = point.last_page;
        opened.resumed_rows = point.rows;
        opened.dropped_bytes = point.dropped_bytes;
    }
    if (options.format == ExportFormat::xlsx) {
        // The writer writes the file at the end; the pages go to it through a pipe.
        opened.output.write_through(std::make_unique<WorkbookWriter>(name));
        // start_at_end is not called on this path: the pages go into the writer's pipe, not
        // straight into the file.
        return opened;
    }
    // Records the end after the cut, so a failed page is cut back to here.
    opened.output.start_at_end();
    return opened;
}

std::int32_t first_page(const ExportOptions& options, std::optional<std::int32_t> resumed_last_page) {
    // The export never goes back before the resumed file's next page: --from 1 after page 7 gives
    // 8, and --from 5 with nothing resumed gives 5.
    return resumed_last_page ? std::max(options.from, *resumed_last_page + 1) : options.from;
}

// ---------------------------------------------------------------------------------------------
// Fetching and judging a page

FetchedPage fetch_page(const ranking::RankingRequest& request, const ranking::RankingParser& parser,
                       std::string_view web_host, std::int32_t retries, std::chrono::milliseconds first_wait,
                       const PageFetcher& fetch, const ExportPause& pause, RetryTally& tally,
                       const RetryNotice& notice) {
    FetchedPage fetched;
    // Attempts count from 0, so there are retries + 1 of them: with 2 retries, a third failure is
    // returned.
    for (std::int32_t attempt = 0;; ++attempt) {
        platform::HttpResult result = fetch(request);
        std::optional<std::chrono::seconds> asked;
        // A Retry-After is read only with a 429 or 503 status.
        if (!result.ok && (result.status == 429 || result.status == 503) && !result.retry_after.empty()) {
            asked = retry_after(result.retry_after, std::chrono::system_clock::now());
        }
        // A failed fetch leaves an empty page to judge.
        fetched.parsed = result.ok ? ranking::parse_ranking_page(parser, result.body) : ranking::RankingPage{};
        // The rows own their texts: the body is not needed any more.
        fetched.outcome =
            ranking::refresh_outcome(web_host, download::page_download(std::move(result)), fetched.parsed);
        // Only a failed download is retried; any other outcome, or a failure after the last retry,
        // is returned.
        if (fetched.outcome.kind != ranking::RefreshKind::download_failed || attempt >= retries) return fetched;
        RetryPause retry;
        retry.retry = attempt + 1;
        retry.retries = retries;
        retry.asked = asked.has_value();
        // The wait is the server's, in seconds, when it gave one; otherwise retry_wait's for this
        // retry number and the first wait.
        retry.wait = asked ? std::chrono::milliseconds(*asked) : retry_wait(retry.retry, first_wait);
        retry.cause = fetched.outcome.cause;
        // The tally and the notice come before the pause, so the retry line shows the wait while
        // it lasts.
        ++tally.retries;
        tally.waited += retry.wait;
        if (notice) notice(retry);
        pause(retry.wait);
    }
}

PageVerdict judge_page(std::int32_t page, const FetchedPage& fetched, bool member_count_known, std::int32_t retries,
                       std::string& stop_reason, std::string_view command) {
    const ranking::RefreshOutcome& outcome = fetched.outcome;
    if (outcome.kind == ranking::RefreshKind::download_failed) {
        MessageWriter reason(stop_reason);
        reason << command << " stopped at page " << std::int64_t{page} << ": download failed after ";
        // retries + 1 is the number of attempts fetch_page made.
        reason.count(std::int64_t{retries} + 1, "attempt", "attempts") << ": " << outcome.cause;
        return PageVerdict::stop;
    }
    if (outcome.kind == ranking::RefreshKind::no_ranking) {
        // Without a stated count, a page without rows is where the ranking ends; a page that came
        // from another host is the service's verification page all the same.
        if (!member_count_known && outcome.other_host.empty()) return PageVerdict::end_of_ranking;
        MessageWriter reason(stop_reason);
        reason << command << " stopped at page " << std::int64_t{page} << ": the page holds no ranking";
        if (!outcome.other_host.empty()) {
            reason << " (redirected to " << outcome.other_host << ", which may ask for verification)";
        }
        return PageVerdict::stop;
    }
    return PageVerdict::rows;
}

std::optional<std::int32_t> take_member_count(ExportRun& run, const ranking::RankingPage& parsed,
                                              std::optional<std::int32_t> last, std::optional<std::int32_t> to) {
    // Only the first count a page states is taken; later pages keep the last page it gave.
    if (run.member_count || !parsed.member_count) return last;
    // The count's text is GBK and is converted to UTF-8 before parsing. Text that is not a whole
    // number leaves member_count unset, so a later page may still state one.
    run.member_count = member_count_value(text::gbk_to_utf8(*parsed.member_count));
    return run.member_count ? last_page(run.member_count, to) : last;
}

void page_text(NameSet& names, ExportFormat format, bool guard_cells, std::string_view forum, std::int32_t page,
               const std::vector<ranking::RankingRow>& rows, PageText& out) {
    // The buffers in `out` are reused from page to page, so they are cleared first.
    out.text.clear();
    out.written.clear();
    out.repeats = 0;
    // 12 chars hold any int32 with its sign.
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, page).ptr;
    page_rows(forum, std::string_view(digits, static_cast<std::size_t>(end - digits)), rows, out.rows);
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        // A name already written, on an earlier page or in the resumed file, is a repeat: it is
        // counted and skipped.
        if (!names.insert(out.rows[i].name)) {
            ++out.repeats;
            continue;
        }
        append_row(out.text, format, out.rows[i], guard_cells);
        // `written` keeps the indices of the rows written, which count_written_page reads.
        out.written.push_back(i);
    }
    // The workbook's writer takes a page's rows once this empty line says the page is whole.
    if (format == ExportFormat::xlsx) out.text += '\n';
}

void count_written_page(ExportRun& run, std::int32_t page, const PageText& written) {
    // A rank beyond this page's last one is not counted: page 3 accepts ranks up to 3 × PAGE_SIZE.
    const std::int64_t rank_limit = static_cast<std::int64_t>(page) * ranking::PAGE_SIZE;
    // Only the written rows' ranks are tallied, so a dropped repeat adds no rank.
    for (const std::size_t i : written.written) run.ranks.add(written.rows[i].rank, rank_limit);
    run.members_written += static_cast<std::int64_t>(written.written.size());
    run.repeats_dropped += written.repeats;
    ++run.pages_done;
    run.last_done_page = page;
}

}  // namespace cli
