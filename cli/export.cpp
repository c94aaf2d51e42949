#include "cli/export.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "cli/export_state.h"
#include "ranking/ranking_download.h"
#include "ranking/ranking_parser.h"
#include "text/character_references.h"
#include "text/gbk.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// SIGINT and SIGTERM: the handler notes the signal and wakes whatever the export waits for.

volatile sig_atomic_t g_signal = 0;
int g_signal_pipe[2] = {-1, -1};

void on_signal(int signal_number) {
    if (g_signal == 0) g_signal = signal_number;
    const int saved = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(g_signal_pipe[1], "s", 1);
    errno = saved;
}

void catch_stop_signals() {
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe");
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Waits `duration`, or less when a stop signal comes: false then.
bool pause_unless_stopped(std::chrono::milliseconds duration) {
    const Clock::time_point deadline = Clock::now() + duration;
    for (;;) {
        if (g_signal != 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return true;
        pollfd fd{g_signal_pipe[0], POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
}

// ---------------------------------------------------------------------------------------------
// The downloads run on one worker thread, so that a stop signal ends the export at once instead
// of after the transfer: the transfer is then abandoned and the process ends.

class PageFetcher {
public:
    explicit PageFetcher(const platform::HttpLimits& limits)
        : limits_(limits), done_fd_(::eventfd(0, EFD_CLOEXEC)), thread_([this] { work(); }) {}

    ~PageFetcher() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
        ::close(done_fd_);
    }

    // The download's result, or std::nullopt when a stop signal came first.
    std::optional<platform::HttpResult> fetch(const RankingRequest& request) {
        {
            std::lock_guard lock(mutex_);
            request_ = request;
            pending_ = true;
        }
        wake_.notify_one();
        pollfd fds[2] = {{done_fd_, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
        for (;;) {
            if (g_signal != 0) return std::nullopt;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return std::nullopt;
            if (fds[0].revents != 0) break;
        }
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(done_fd_, &value, sizeof value);
        std::lock_guard lock(mutex_);
        return std::move(result_);
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_ || quit_; });
            if (quit_) return;
            pending_ = false;
            const RankingRequest request = request_;
            lock.unlock();
            platform::HttpResult result = fetch_ranking_page(request, limits_);
            lock.lock();
            result_ = std::move(result);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t ignored = ::write(done_fd_, &one, sizeof one);
        }
    }

    platform::HttpLimits limits_;
    int done_fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    RankingRequest request_;
    platform::HttpResult result_;
    bool pending_ = false;
    bool quit_ = false;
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
        ::lseek(fd, 0, SEEK_END);
    }
    Output output(fd, output_name);
    catch_stop_signals();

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
    bool abandoned = false;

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

    if (write_preamble) {
        const std::string error = output.write(export_preamble(options.format, options.byte_order_mark));
        if (!error.empty()) {
            stop_reason = error;
            status = kExportStopped;
        }
    }

    {
        auto fetcher = std::make_unique<PageFetcher>(download_limits(config));
        std::string rows_text;
        bool first_request = true;
        for (std::int32_t page = next_page; status == kExportComplete && (!last || page <= *last); ++page) {
            if (!first_request && !pause_unless_stopped(std::chrono::milliseconds(options.delay_ms))) break;
            first_request = false;

            const RankingRequest request{config.web_host, forum_gbk, page};
            std::optional<platform::HttpResult> result;
            RankingPage parsed;
            RefreshOutcome outcome;
            for (std::int32_t attempt = 0;; ++attempt) {
                result = fetcher->fetch(request);
                if (!result) break;
                parsed = result->ok ? parse_ranking_page(parser, result->body) : RankingPage{};
                outcome = refresh_outcome(config.web_host, page_download(*result), parsed);
                if (outcome.kind != RefreshKind::download_failed || attempt >= options.retries) break;
                const auto wait = std::chrono::milliseconds(options.retry_wait_ms << std::min(attempt, 20));
                if (!pause_unless_stopped(wait)) {
                    result.reset();
                    break;
                }
            }
            if (!result) {
                abandoned = g_signal != 0;
                break;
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
            const std::string page_text = std::to_string(page);
            const std::int64_t rank_limit = static_cast<std::int64_t>(page) * kMembersPerPage;
            for (const RankingRow& row : parsed.rows) {
                ExportRow exported{page_text,
                                   platform::gbk_to_utf8(row.rank),
                                   decode_character_references(platform::gbk_to_utf8(row.member_name)),
                                   platform::gbk_to_utf8(row.level),
                                   platform::gbk_to_utf8(row.experience),
                                   platform::gbk_to_utf8(row.rank_change)};
                if (!names.insert(exported.name)) {
                    ++repeats_dropped;
                    continue;
                }
                ranks.add(exported.rank, rank_limit);
                append_row(rows_text, options.format, exported);
                ++members_written;
            }
            const off_t page_start = options.output ? ::lseek(fd, 0, SEEK_CUR) : -1;
            const std::string error = output.write(rows_text);
            if (!error.empty()) {
                // A write cut short (a full disk) must not leave a part of the page behind.
                if (page_start >= 0) static_cast<void>(::ftruncate(fd, page_start));
                stop_reason = error;
                status = kExportStopped;
                break;
            }
            ++pages_done;
            last_done_page = page;

            if (progress) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
                const double rate = elapsed > 0 ? static_cast<double>(pages_done) / elapsed : 0.0;
                // Appended piece by piece: GCC 12 at -O3 warns falsely on "literal" + temporary.
                std::string line = "\r\x1b[Kpage ";
                line += std::to_string(page);
                if (last) {
                    line += '/';
                    line += std::to_string(*last);
                }
                char figures[128];
                std::snprintf(figures, sizeof figures, ", %lld members written, %.1f pages/s",
                              static_cast<long long>(members_written), rate);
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
        // A fetcher whose thread may still be in a transfer is left to the process's end.
        if (abandoned) static_cast<void>(fetcher.release());
    }
    if (progress) std::fputs("\r\x1b[K", stderr);

    if (g_signal != 0) {
        status = kExportInterrupted + g_signal;
        stop_reason = std::string("export interrupted by ") + (g_signal == SIGINT ? "SIGINT" : "SIGTERM") +
                      " after page " + std::to_string(last_done_page);
    }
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
    if (options.output) ::close(fd);
    if (status >= kExportInterrupted) std::_Exit(status);  // a transfer may still run on its thread
    return status;
}

}  // namespace cli
