#include "export_job/export_job.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "download/ranking_download.h"
#include "export_job/output_file.h"
#include "exports/name_index.h"
#include "exports/resume.h"
#include "platform/descriptor.h"
#include "platform/http_get.h"
#include "text/gbk.h"

namespace export_job {

void Cancel::request() {
    {
        const std::lock_guard lock(mutex_);
        flag_.store(true);
    }
    woken_.notify_all();
    // A download waiting on the network gives up now rather than at its next chunk.
    platform::wake_cancelled_transfers(flag_);
}

bool Cancel::wait_for(std::chrono::milliseconds duration) {
    // No pause between pages (a delay of 0) is no wait: a timed wait on the condition that has
    // already timed out still goes to the kernel, which may hand the core to another thread first,
    // for every page.
    if (duration.count() <= 0) return flag_.load();
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, duration, [this] { return flag_.load(); });
}

walk::WalkServices cancellable_services(const platform::Config& config, Cancel& cancel) {
    platform::HttpLimits limits = download_limits(config);
    // One cookie store for the job, in memory only.
    limits.cookies = std::make_shared<platform::CookieStore>();
    return {[limits, &cancel](const ranking::RankingRequest& request) {
                if (cancel.requested()) throw Cancelled{};
                platform::HttpResult result = download::fetch_ranking_page(request, limits, &cancel.flag());
                // A download the cancel ended is no failure of the page: it is not retried.
                if (cancel.requested()) throw Cancelled{};
                return result;
            },
            [&cancel](std::chrono::milliseconds duration) {
                if (cancel.wait_for(duration)) throw Cancelled{};
            }};
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

JobEnd run_job(const JobRequest& request, const platform::Config& config, const JobEvents& events, Cancel& cancel) {
    const auto started = std::chrono::steady_clock::now();
    const bool workbook = request.format == exports::ExportFormat::xlsx;
    JobEnd end;
    exports::NameIndex names;
    WrittenPages written;
    OutputRequest wanted;
    wanted.forum = request.forum;
    wanted.output = request.path;
    wanted.format = request.format;
    wanted.resume = request.start == StartFrom::continued;
    wanted.replace = request.start == StartFrom::replaced;
    wanted.workbook_warning = events.workbook_warning;
    std::optional<OpenedOutput> opened;
    try {
        opened.emplace(open_output(wanted, names, written.ranks));
    } catch (const OutputRefused& refused) {
        end.kind = JobEndKind::refused;
        end.reason = refused.what();
        return end;
    }
    ExportOutput& output = opened->output;
    const std::int32_t first = first_page(1, opened->resumed_last_page);
    written.last_done_page = first - 1;
    end.resumed_rows = opened->resumed_rows;
    if (events.started) events.started(first, end.resumed_rows);

    walk::WalkFigures walked;
    std::string reason;
    int status = walk::kComplete;
    bool output_stopped = false;
    if (opened->write_preamble) {
        reason = output.write(exports::export_preamble(request.format, false));
        if (!reason.empty()) status = walk::kStopped;
        output_stopped = status != walk::kComplete;
    }

    // The same page text as the command line's: a CSV is written with the spreadsheet guard.
    const bool guard_cells = request.format == exports::ExportFormat::csv;
    PageText text;
    const walk::PageTaker take = [&](std::int32_t page, std::vector<ranking::RankingRow>& rows,
                                     std::optional<std::int32_t> last, std::string& stop) -> walk::PageTaken {
        page_text(names, request.format, guard_cells, request.forum, page, rows, text);
        stop = output.write_page(text.text);
        if (!stop.empty()) {
            output_stopped = true;
            return {walk::kStopped, false};
        }
        count_written_page(written, page, text);
        if (events.page_written) {
            JobProgress progress;
            progress.page = page;
            progress.last = last;
            progress.pages_done = written.pages_done;
            progress.members_in_file = written.members_written + static_cast<std::int64_t>(end.resumed_rows);
            progress.pages_per_second = walk::pages_per_second(written.pages_done, seconds_since(started));
            if (last && progress.pages_per_second > 0) {
                progress.seconds_left = walk::seconds_left(page, *last, progress.pages_per_second);
            }
            events.page_written(progress);
        }
        return {};
    };
    bool cancelled = false;
    if (status == walk::kComplete) {
        const walk::WalkPlan plan{text::utf8_to_gbk(request.forum),
                                  first,
                                  std::nullopt,
                                  request.delay_ms,
                                  request.retries,
                                  request.retry_wait_ms,
                                  "export"};
        const walk::WalkEvents walk_events{events.retrying, events.warning};
        try {
            walk::WalkEnd walk_end =
                walk::walk_pages(plan, config, cancellable_services(config, cancel), walk_events, walked, take);
            status = walk_end.status;
            reason = std::move(walk_end.stop_reason);
        } catch (const Cancelled&) {
            cancelled = true;
        }
    }

    // A workbook is closed with the pages written, however the job ended.
    const std::string finished = output.finish();
    const bool lost = !finished.empty();
    if (lost) {
        reason = finished;
        output_stopped = true;
    }
    end.kind = lost                        ? JobEndKind::stopped
               : cancelled                 ? JobEndKind::cancelled
               : status == walk::kComplete ? JobEndKind::complete
                                           : JobEndKind::stopped;
    if (end.kind == JobEndKind::stopped) {
        end.reason = reason;
        end.stopped_page = output_stopped ? 0 : written.last_done_page + 1;
    }
    end.continuable = !workbook && end.kind != JobEndKind::complete;
    end.pages_written = lost ? 0 : written.pages_done;
    end.members_written = lost ? 0 : written.members_written;
    end.members_in_file = end.members_written + (lost ? 0 : static_cast<std::int64_t>(end.resumed_rows));
    end.last_page_in_file = lost ? 0 : written.last_done_page;
    end.member_count = walked.member_count;
    end.list_ended = walked.list_ended;
    end.retries = walked.retried.retries;
    end.seconds = seconds_since(started);
    return end;
}

FoundExport find_export(const std::string& path, std::string_view forum, exports::ExportFormat format) {
    FoundExport found;
    const platform::FileSize size = platform::file_size(path);
    if (size.error == ENOENT || (size.error == 0 && size.regular && size.bytes == 0)) return found;
    found.kind = FoundExport::other;
    if (size.error != 0 || !size.regular) {
        found.why = size.error != 0 ? std::strerror(size.error) : "not a regular file";
        return found;
    }
    // A workbook is only ever written whole, from its first page: it cannot be continued.
    if (format == exports::ExportFormat::xlsx) {
        found.why = "a workbook cannot be continued";
        return found;
    }
    const platform::Descriptor file = platform::open_file(path, O_RDONLY);
    std::string content;
    if (!file || platform::read_whole(file.get(), content) != 0) {
        found.why = std::strerror(errno);
        return found;
    }
    const std::optional<exports::ExportFormat> written = exports::written_format(content);
    if (written != format) {
        found.why = "another format, or no export";
        return found;
    }
    try {
        const exports::ResumePoint point = exports::resume_point(
            content, format, format == exports::ExportFormat::csv, [&](const exports::ExportRow& row) {
                if (row.forum != forum) throw std::runtime_error("an export of another forum");
            });
        found.kind = FoundExport::continuable;
        found.rows = point.rows;
        found.last_page = point.last_page;
    } catch (const std::runtime_error& error) {
        found.why = error.what();
    }
    return found;
}

}  // namespace export_job
