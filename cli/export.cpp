#include "cli/export.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "cli/export_state.h"
#include "platform/gbk.h"
#include "ranking/ranking_download.h"
#include "ranking/ranking_parser.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// SIGINT and SIGTERM. They are blocked in the export's threads (and so in the threads the HTTP
// client may start) and read from a signalfd by one watching thread. The export holds its lock
// except while it waits for a download or between requests; the watcher takes the lock, so that
// a stop between pages never leaves half a page, reports and ends the process at once, whatever
// transfer is under way. A signal thus costs the pages nothing: no handoff between threads per
// page, no wake-up in the downloads.

class StopSignals {
public:
    // `on_signal` runs on the watching thread with the signal number.
    explicit StopSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
        sigemptyset(&stop_set_);
        sigaddset(&stop_set_, SIGINT);
        sigaddset(&stop_set_, SIGTERM);
        if (::pthread_sigmask(SIG_BLOCK, &stop_set_, &previous_) != 0) throw std::runtime_error("cannot block signals");
        signal_fd_ = ::signalfd(-1, &stop_set_, SFD_CLOEXEC);
        quit_fd_ = ::eventfd(0, EFD_CLOEXEC);
        if (signal_fd_ < 0 || quit_fd_ < 0) throw std::runtime_error("cannot watch for signals");
        thread_ = std::thread([this] { watch(); });
    }

    // Stops watching (the caller must not hold what `on_signal` locks); a stop signal that came
    // meanwhile is then delivered as usual.
    ~StopSignals() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(quit_fd_, &one, sizeof one);
        thread_.join();
        ::close(signal_fd_);
        ::close(quit_fd_);
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void watch() {
        pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {quit_fd_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            signalfd_siginfo info{};
            if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                on_signal_(static_cast<int>(info.ssi_signo));
            }
        }
    }

    std::function<void(int)> on_signal_;
    sigset_t stop_set_{};
    sigset_t previous_{};
    int signal_fd_ = -1;
    int quit_fd_ = -1;
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------------

// Where the rows go: stdout or the file, written straight to the descriptor so that each page's
// rows are out of the process once written.
class Output {
public:
    Output(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    // "" when written, else the line that says why not.
    std::string write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return "cannot write " + name_ + ": " + std::strerror(errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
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
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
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
    const RankingParser parser(config.image_host);
    const std::string forum_gbk = platform::utf8_to_gbk(options.forum);

    // The output, and what an earlier run left in it.
    int fd = STDOUT_FILENO;
    std::string output_name = "stdout";
    NameSet names;
    RankTally ranks;
    std::int32_t next_page = options.from;
    std::size_t resumed_rows = 0;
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
                    ranks.add(row.rank, static_cast<std::int64_t>(page) * kMembersPerPage);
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
            resumed_rows = point.rows;
            if (point.last_page) next_page = std::max(options.from, *point.last_page + 1);
        }
        output_end = ::lseek(fd, 0, SEEK_END);
    }
    Output output(fd, output_name);

    const bool progress = ::isatty(STDERR_FILENO) == 1;
    const Clock::time_point started = Clock::now();
    std::int64_t pages_done = 0;
    std::int64_t members_written = 0;
    std::int64_t repeats_dropped = 0;
    std::optional<std::int64_t> member_count;
    std::optional<std::int32_t> last = options.to;
    std::int32_t last_done_page = next_page - 1;  // the last page whose rows are in the output
    std::string stop_reason;
    int status = kExportComplete;

    const auto finish_line = [&](const char* how) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const std::int64_t first_rank = static_cast<std::int64_t>(options.from - 1) * kMembersPerPage + 1;
        std::int64_t end_rank = static_cast<std::int64_t>(last_done_page) * kMembersPerPage;
        end_rank = member_count ? std::min(end_rank, *member_count) : std::min(end_rank, ranks.highest());
        std::string line = std::string("korvel-ranvik-cli: export ") + how + ": " +
                           plural(pages_done, "page", "pages") + ", " +
                           plural(members_written, "member", "members") + " written, " +
                           plural(repeats_dropped, "repeat", "repeats") + " dropped, " +
                           plural(ranks.missing(first_rank, end_rank), "rank", "ranks") + " missing, " +
                           seconds_text(elapsed);
        if (resumed_rows > 0) line += " (continued after " + plural(static_cast<std::int64_t>(resumed_rows), "row", "rows") + ")";
        return line;
    };
    // The lines on stderr at the end: what stopped the export and how to continue it, then the summary.
    const auto report_end = [&] {
        if (progress) std::fputs("\r\x1b[K", stderr);
        if (status != kExportComplete) {
            std::fprintf(stderr, "korvel-ranvik-cli: %s\n", stop_reason.c_str());
            if (options.output) {
                std::fprintf(stderr, "korvel-ranvik-cli: to continue, run: %s\n", continue_command(options).c_str());
            } else {
                std::fprintf(stderr, "korvel-ranvik-cli: to continue, run it again with --from %d\n", last_done_page + 1);
            }
        }
        std::fprintf(stderr, "%s\n", finish_line(status == kExportComplete ? "complete" : "stopped").c_str());
        std::fflush(stderr);
    };

    // Everything above is the export's state: the loop below holds `state` except while it waits
    // for a download or between requests, and a stop signal reads the state only under it.
    std::mutex state_mutex;
    bool finished = false;
    std::optional<StopSignals> stop_signals;
    stop_signals.emplace([&](int signal_number) {
        std::lock_guard lock(state_mutex);
        if (finished) return;
        status = kExportInterrupted + signal_number;
        stop_reason = std::string("export interrupted by ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                      " after page " + std::to_string(last_done_page);
        report_end();
        std::_Exit(status);  // the transfer under way, if any, is abandoned with the process
    });
    std::unique_lock state(state_mutex);
    // Waits `duration` without holding the state.
    const auto pause = [&](std::chrono::milliseconds duration) {
        if (duration.count() <= 0) return;
        state.unlock();
        std::this_thread::sleep_for(duration);
        state.lock();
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

    std::string rows_text;
    std::vector<ExportRow> exported;
    bool first_request = true;
    for (std::int32_t page = next_page; status == kExportComplete && (!last || page <= *last); ++page) {
        if (!first_request) pause(std::chrono::milliseconds(options.delay_ms));
        first_request = false;

        const RankingRequest request{config.web_host, forum_gbk, page};
        platform::HttpResult result;
        RankingPage parsed;
        RefreshOutcome outcome;
        for (std::int32_t attempt = 0;; ++attempt) {
            state.unlock();
            result = fetch_ranking_page(request, config.http);
            state.lock();
            parsed = result.ok ? parse_ranking_page(parser, result.body) : RankingPage{};
            // The rows own their texts: the body is not needed any more.
            outcome = refresh_outcome(config.web_host,
                                      PageDownload{result.ok, std::move(result.body), std::move(result.error),
                                                   std::move(result.effective_url)},
                                      parsed);
            if (outcome.kind != RefreshKind::download_failed || attempt >= options.retries) break;
            pause(std::chrono::milliseconds(options.retry_wait_ms << std::min(attempt, 20)));
        }
        if (outcome.kind == RefreshKind::download_failed) {
            stop_reason = "export stopped at page " + std::to_string(page) + ": download failed after " +
                          plural(options.retries + 1, "attempt", "attempts") + ": " + outcome.cause;
            status = kExportStopped;
            break;
        }
        if (outcome.kind == RefreshKind::no_ranking) {
            // Without a stated count, a page without rows is where the ranking ends; a page that
            // came from another host is the service's verification page all the same.
            if (member_count || !outcome.other_host.empty()) {
                stop_reason = "export stopped at page " + std::to_string(page) + ": the page holds no ranking";
                if (!outcome.other_host.empty()) {
                    stop_reason += " (redirected to " + outcome.other_host + ", which may ask for verification)";
                }
                status = kExportStopped;
            }
            break;
        }
        if (!member_count && parsed.member_count) {
            member_count = member_count_value(platform::gbk_to_utf8(*parsed.member_count));
            if (member_count) last = last_page(member_count, options.to);
        }
        if (parsed.rows.empty()) break;  // past the last page

        rows_text.clear();
        const std::int64_t rank_limit = static_cast<std::int64_t>(page) * kMembersPerPage;
        page_rows(std::to_string(page), parsed.rows, exported);
        for (const ExportRow& row : exported) {
            if (!names.insert(row.name)) {
                ++repeats_dropped;
                continue;
            }
            ranks.add(row.rank, rank_limit);
            append_row(rows_text, options.format, row);
            ++members_written;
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
        ++pages_done;
        last_done_page = page;

        if (progress) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
            const double rate = elapsed > 0 ? static_cast<double>(pages_done) / elapsed : 0.0;
            std::string line = "\r\x1b[Kpage " + std::to_string(page);
            if (last) line += "/" + std::to_string(*last);
            char figures[128];
            std::snprintf(figures, sizeof figures, ", %lld members written, %.1f pages/s",
                          static_cast<long long>(members_written), rate);
            line += figures;
            if (last && rate > 0) line += ", " + seconds_text((*last - page) / rate) + " left";
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
        }
    }

    finished = true;
    state.unlock();
    stop_signals.reset();
    report_end();
    if (options.output) ::close(fd);
    return status;
}

}  // namespace cli
