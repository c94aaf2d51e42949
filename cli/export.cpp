#include "cli/export.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "cli/export_state.h"
#include "download/ranking_download.h"
#include "platform/fd_io.h"
#include "ranking/ranking_parser.h"
#include "text/gbk.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// What the lines at the end of an export say, and how they are written: into a fixed buffer and out
// with write(2), without allocating, so that a signal handler can write them too.

// The export's figures. Changed only while the export is busy with a page (see below).
struct ExportRun {
    bool progress = false;      // stderr is a terminal: a progress line is redrawn there
    bool to_file = false;
    std::string continue_line;  // the command that continues the export, with --resume
    std::int32_t from = 1;
    Clock::time_point started;
    std::size_t resumed_rows = 0;

    std::int64_t pages_done = 0;
    std::int64_t members_written = 0;
    std::int64_t repeats_dropped = 0;
    std::optional<std::int64_t> member_count;
    std::int32_t last_done_page = 0;  // the last page whose rows are in the output
    RankTally ranks;
};

class ErrorText {
public:
    ErrorText() = default;
    ErrorText(const ErrorText&) = delete;
    ErrorText& operator=(const ErrorText&) = delete;
    ~ErrorText() { flush(); }

    ErrorText& operator<<(std::string_view text) {
        while (!text.empty()) {
            if (used_ == sizeof buffer_) flush();
            const std::size_t n = std::min(text.size(), sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, text.data(), n);
            used_ += n;
            text.remove_prefix(n);
        }
        return *this;
    }
    ErrorText& operator<<(std::int64_t number) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
    }
    // "1 page", "2 pages".
    ErrorText& count(std::int64_t number, std::string_view one, std::string_view many) {
        return *this << number << " " << (number == 1 ? one : many);
    }
    // "0.25 s" below ten seconds, "42 s" from there.
    ErrorText& seconds(double value) {
        if (!(value >= 0)) value = 0;
        if (value < 10) {
            const auto hundredths = static_cast<std::int64_t>(value * 100 + 0.5);
            const char decimals[] = {'.', static_cast<char>('0' + hundredths / 10 % 10), static_cast<char>('0' + hundredths % 10)};
            return *this << hundredths / 100 << std::string_view(decimals, 3) << " s";
        }
        return *this << static_cast<std::int64_t>(value + 0.5) << " s";
    }
    void flush() {
        static_cast<void>(platform::write_all(STDERR_FILENO, std::string_view(buffer_, used_)));
        used_ = 0;
    }

private:
    char buffer_[1024];
    std::size_t used_ = 0;
};

// The lines on stderr at the end: what stopped the export (`reason`, or the signal in `status`)
// and how to continue it, then the summary.
void write_end_lines(const ExportRun& run, int status, std::string_view reason) {
    ErrorText text;
    if (run.progress) text << "\r\x1b[K";
    if (status != kExportComplete) {
        text << "korvel-ranvik-cli: ";
        if (status > kExportInterrupted) {
            text << "export interrupted by " << (status - kExportInterrupted == SIGINT ? "SIGINT" : "SIGTERM")
                 << " after page " << std::int64_t{run.last_done_page};
        } else {
            text << reason;
        }
        text << "\n";
        if (run.to_file) {
            text << "korvel-ranvik-cli: to continue, run: " << run.continue_line << "\n";
        } else {
            text << "korvel-ranvik-cli: to continue, run it again with --from " << std::int64_t{run.last_done_page} + 1 << "\n";
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - run.started).count();
    const std::int64_t first_rank = static_cast<std::int64_t>(run.from - 1) * ranking::MEMBERS_PER_PAGE + 1;
    std::int64_t end_rank = static_cast<std::int64_t>(run.last_done_page) * ranking::MEMBERS_PER_PAGE;
    end_rank = run.member_count ? std::min(end_rank, *run.member_count) : std::min(end_rank, run.ranks.highest());
    text << "korvel-ranvik-cli: export " << (status == kExportComplete ? "complete" : "stopped") << ": ";
    text.count(run.pages_done, "page", "pages") << ", ";
    text.count(run.members_written, "member", "members") << " written, ";
    text.count(run.repeats_dropped, "repeat", "repeats") << " dropped, ";
    text.count(run.ranks.missing(first_rank, end_rank), "rank", "ranks") << " missing, ";
    text.seconds(elapsed);
    if (run.resumed_rows > 0) {
        text << " (continued after ";
        text.count(static_cast<std::int64_t>(run.resumed_rows), "row", "rows") << ")";
    }
    text << "\n";
}

// ---------------------------------------------------------------------------------------------
// SIGINT and SIGTERM end the export at once, whatever download or pause is under way, but never
// in the middle of a page. The export is either waiting (for a download, or between requests), and
// then the signal handler itself writes the lines at the end and ends the process, or busy with a
// page, and then the handler only notes the signal, which the export reads before its next wait.
// The handler reads the figures only once it has claimed a wait, when nothing changes them. There
// is no thread for the signals: a thread of its own would have to hand every page over, or share
// the process with the downloads (and make every change of its memory map, as loading libcurl
// makes hundreds of, a cross-processor affair).

enum WaitState : int { kBusy, kWaiting, kClaimed };
std::atomic<int> g_wait_state{kBusy};
std::atomic<int> g_signal{0};
const ExportRun* g_run = nullptr;

[[noreturn]] void end_interrupted() {
    const int status = kExportInterrupted + g_signal.load();
    write_end_lines(*g_run, status, "");
    ::_exit(status);  // the transfer under way, if any, is abandoned with the process
}

void on_stop_signal(int signal_number) {
    int none = 0;
    g_signal.compare_exchange_strong(none, signal_number);
    int waiting = kWaiting;
    if (g_wait_state.compare_exchange_strong(waiting, kClaimed)) end_interrupted();
    // Busy with a page (or claimed by a handler on another thread): nothing more to do here.
}

// Runs `wait` (a download or a pause) so that a stop signal ends the export during it.
template <typename Wait>
auto interruptible(Wait&& wait) {
    g_wait_state.store(kWaiting);
    if (g_signal.load() != 0) {
        int waiting = kWaiting;
        if (g_wait_state.compare_exchange_strong(waiting, kClaimed)) end_interrupted();
        for (;;) ::pause();  // a handler claimed the wait first and is ending the process
    }
    auto result = wait();
    int waiting = kWaiting;
    if (!g_wait_state.compare_exchange_strong(waiting, kBusy)) {
        for (;;) ::pause();  // a handler on another thread (the HTTP client's) is ending the process
    }
    return result;
}

// Catches SIGINT and SIGTERM for as long as it lives.
class StopSignals {
public:
    explicit StopSignals(const ExportRun& run) {
        g_run = &run;
        g_signal.store(0);
        g_wait_state.store(kBusy);
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &previous_int_);
        ::sigaction(SIGTERM, &action, &previous_term_);
    }
    // A signal that came after the last wait is ignored: the export is complete or has stopped.
    ~StopSignals() {
        ::sigaction(SIGINT, &previous_int_, nullptr);
        ::sigaction(SIGTERM, &previous_term_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
};

// ---------------------------------------------------------------------------------------------

// Where the rows go: stdout or the file, written straight to the descriptor so that each page's
// rows are out of the process once written.
class Output {
public:
    Output(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    // "" when written, else the line that says why not.
    std::string write(std::string_view bytes) {
        if (const int error = platform::write_all(fd_, bytes)) return "cannot write " + name_ + ": " + std::strerror(error);
        return "";
    }

private:
    int fd_;
    std::string name_;
};

std::string read_whole(int fd, const std::string& path) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = platform::read_some(fd, buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, seconds < 10 ? "%.2f s" : "%.0f s", seconds);
    return text;
}

std::string plural(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The line that continues an export: the same command with --resume.
std::string continue_command(const ExportOptions& options) {
    std::string line;
    bool has_resume = false;
    for (const std::string& argument : options.command) {
        if (!line.empty()) line += ' ';
        line += shell_quote(argument);
        has_resume = has_resume || argument == "--resume";
    }
    if (!has_resume) line += " --resume";
    return line;
}

}  // namespace

int run_export(const ExportOptions& options, const platform::Config& config) {
    const ranking::RankingParser parser(config.image_host);
    const std::string forum_gbk = text::utf8_to_gbk(options.forum);

    // The output, and what an earlier run left in it.
    int fd = STDOUT_FILENO;
    std::string output_name = "stdout";
    NameSet names;
    ExportRun run;
    std::int32_t next_page = options.from;
    off_t output_end = -1;  // where the output file ends (-1 for stdout)
    bool write_preamble = true;
    if (options.output) {
        output_name = *options.output;
        fd = ::open(output_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) throw std::runtime_error("cannot open " + output_name + ": " + std::strerror(errno));
        struct stat status {};
        if (::fstat(fd, &status) != 0) throw std::runtime_error("cannot read " + output_name + ": " + std::strerror(errno));
        if (S_ISREG(status.st_mode) && status.st_size > 0) {
            if (!options.resume) {
                ::close(fd);
                throw std::runtime_error(output_name + " exists and is not empty; give --resume to continue it");
            }
            const std::string content = read_whole(fd, output_name);
            ResumePoint point;
            try {
                point = resume_point(content, options.format, [&](const ExportRow& row) {
                    names.insert(row.name);
                    std::int32_t page = 0;
                    std::from_chars(row.page.data(), row.page.data() + row.page.size(), page);
                    run.ranks.add(row.rank, static_cast<std::int64_t>(page) * ranking::MEMBERS_PER_PAGE);
                });
            } catch (const std::runtime_error& error) {
                throw std::runtime_error("cannot resume " + output_name + ": " + error.what());
            }
            if (::ftruncate(fd, static_cast<off_t>(point.keep_bytes)) != 0) {
                throw std::runtime_error("cannot cut " + output_name + ": " + std::strerror(errno));
            }
            if (point.dropped_bytes > 0) {
                std::fprintf(stderr,
                             "korvel-ranvik-cli: %s ends in an incomplete line: its last page (%zu bytes) is "
                             "asked for again\n",
                             output_name.c_str(), point.dropped_bytes);
            }
            write_preamble = !point.has_preamble;
            run.resumed_rows = point.rows;
            if (point.last_page) next_page = std::max(options.from, *point.last_page + 1);
        }
        output_end = ::lseek(fd, 0, SEEK_END);
    }
    Output output(fd, output_name);

    run.progress = ::isatty(STDERR_FILENO) == 1;
    run.to_file = options.output.has_value();
    run.continue_line = continue_command(options);
    run.from = options.from;
    run.started = Clock::now();
    run.last_done_page = next_page - 1;
    std::optional<std::int32_t> last = options.to;
    std::string stop_reason;
    int status = kExportComplete;

    std::optional<StopSignals> stop_signals(std::in_place, run);
    const auto pause = [](std::chrono::milliseconds duration) {
        if (duration.count() > 0) {
            interruptible([&] {
                std::this_thread::sleep_for(duration);
                return 0;
            });
        }
    };

    if (write_preamble) {
        const std::string preamble = export_preamble(options.format, options.byte_order_mark);
        const std::string error = output.write(preamble);
        output_end += static_cast<off_t>(preamble.size());
        if (!error.empty()) {
            stop_reason = error;
            status = kExportStopped;
        }
    }

    const platform::HttpLimits limits = download_limits(config);
    std::string rows_text;
    std::vector<ExportRow> exported;
    bool first_request = true;
    for (std::int32_t page = next_page; status == kExportComplete && (!last || page <= *last); ++page) {
        if (!first_request) pause(std::chrono::milliseconds(options.delay_ms));
        first_request = false;

        const ranking::RankingRequest request{config.web_host, forum_gbk, page};
        platform::HttpResult result;
        ranking::RankingPage parsed;
        ranking::RefreshOutcome outcome;
        for (std::int32_t attempt = 0;; ++attempt) {
            result = interruptible([&] { return download::fetch_ranking_page(request, limits); });
            parsed = result.ok ? ranking::parse_ranking_page(parser, result.body) : ranking::RankingPage{};
            // The rows own their texts: the body is not needed any more.
            outcome = ranking::refresh_outcome(config.web_host, download::page_download(std::move(result)), parsed);
            if (outcome.kind != ranking::RefreshKind::download_failed || attempt >= options.retries) break;
            pause(std::chrono::milliseconds(options.retry_wait_ms << std::min(attempt, 20)));
        }
        if (outcome.kind == ranking::RefreshKind::download_failed) {
            stop_reason = "export stopped at page " + std::to_string(page) + ": download failed after " +
                          plural(options.retries + 1, "attempt", "attempts") + ": " + outcome.cause;
            status = kExportStopped;
            break;
        }
        if (outcome.kind == ranking::RefreshKind::no_ranking) {
            // Without a stated count, a page without rows is where the ranking ends; a page that
            // came from another host is the service's verification page all the same.
            if (run.member_count || !outcome.other_host.empty()) {
                stop_reason = "export stopped at page " + std::to_string(page) + ": the page holds no ranking";
                if (!outcome.other_host.empty()) {
                    stop_reason += " (redirected to " + outcome.other_host + ", which may ask for verification)";
                }
                status = kExportStopped;
            }
            break;
        }
        if (!run.member_count && parsed.member_count) {
            run.member_count = member_count_value(text::gbk_to_utf8(*parsed.member_count));
            if (run.member_count) last = last_page(run.member_count, options.to);
        }
        if (parsed.rows.empty()) break;  // past the last page

        rows_text.clear();
        const std::int64_t rank_limit = static_cast<std::int64_t>(page) * ranking::MEMBERS_PER_PAGE;
        page_rows(std::to_string(page), parsed.rows, exported);
        for (const ExportRow& row : exported) {
            if (!names.insert(row.name)) {
                ++run.repeats_dropped;
                continue;
            }
            run.ranks.add(row.rank, rank_limit);
            append_row(rows_text, options.format, row);
            ++run.members_written;
        }
        const std::string error = output.write(rows_text);
        if (!error.empty()) {
            // A write cut short (a full disk) must not leave a part of the page behind.
            if (output_end >= 0) static_cast<void>(::ftruncate(fd, output_end));
            stop_reason = error;
            status = kExportStopped;
            break;
        }
        if (output_end >= 0) output_end += static_cast<off_t>(rows_text.size());
        ++run.pages_done;
        run.last_done_page = page;

        if (run.progress) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - run.started).count();
            const double rate = elapsed > 0 ? static_cast<double>(run.pages_done) / elapsed : 0.0;
            // Appended piece by piece: GCC 12 at -O3 warns falsely on "literal" + temporary.
            std::string line = "\r\x1b[Kpage ";
            line += std::to_string(page);
            if (last) {
                line += '/';
                line += std::to_string(*last);
            }
            char figures[128];
            std::snprintf(figures, sizeof figures, ", %lld members written, %.1f pages/s",
                          static_cast<long long>(run.members_written), rate);
            line += figures;
            if (last && rate > 0) {
                line += ", ";
                line += seconds_text((*last - page) / rate);
                line += " left";
            }
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
        }
    }

    stop_signals.reset();
    write_end_lines(run, status, stop_reason);
    if (options.output) ::close(fd);
    return status;
}

}  // namespace cli
