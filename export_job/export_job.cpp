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

OutputRequest output_request(const JobRequest& request, exports::WorkbookWarned warned) {
    OutputRequest wanted;
    wanted.forum = request.forum;
    wanted.output = request.path;
    wanted.format = request.format;
    wanted.from = request.from;
    wanted.resume = request.start == StartFrom::continued;
    wanted.replace = request.start == StartFrom::replaced;
    wanted.raw_cells = request.raw_cells;
    wanted.regular_file_only = request.regular_file_only;
    wanted.workbook_warning = std::move(warned);
    return wanted;
}

namespace {

// The output stopped the job at the page under way (0: before the first).
walk::WalkStop output_stop(std::int32_t page) {
    walk::WalkStop stop;
    stop.kind = walk::WalkStop::Kind::taker;
    stop.page = page;
    return stop;
}

// A job under way: what its steps share.
struct RunningJob {
    RunningJob(const JobRequest& request, const platform::Config& config, const JobEvents& events, JobControl& control,
               JobFigures& figures, ExportOutput& output, exports::NameIndex names)
        : request(request),
          config(config),
          events(events),
          control(control),
          figures(figures),
          output(output),
          names(std::move(names)),
          started(std::chrono::steady_clock::now()) {}

    const JobRequest& request;
    const platform::Config& config;
    const JobEvents& events;
    JobControl& control;
    JobFigures& figures;
    ExportOutput& output;
    exports::NameIndex names;
    std::chrono::steady_clock::time_point started;
    // How the writing ended: the walk's status and why it stopped, and whether the output stopped it.
    int status = walk::kComplete;
    walk::WalkStop stop;
    bool output_stopped = false;
    OutputProblem output_problem;  // what stopped the output, when it did
    bool cancelled = false;
};

void tell_page_written(const RunningJob& job, std::int32_t page, std::optional<std::int32_t> last) {
    if (!job.events.page_written) return;
    JobProgress progress;
    progress.page = page;
    progress.last = last;
    progress.pages_done = job.figures.pages_done;
    progress.members_in_file = job.figures.members_written + static_cast<std::int64_t>(job.figures.resumed_rows);
    progress.pages_per_second = walk::pages_per_second(job.figures.pages_done, seconds_since(job.started));
    if (last && progress.pages_per_second > 0) {
        progress.seconds_left = walk::seconds_left(page, *last, progress.pages_per_second);
    }
    job.events.page_written(progress);
}

// Each page's rows written whole, or not at all: a page cut short stops the walk.
walk::PageTaker page_writer(RunningJob& job, PageText& text) {
    // A CSV is written with the spreadsheet guard unless asked for raw cells.
    const bool guard_cells = job.request.format == exports::ExportFormat::csv && !job.request.raw_cells;
    return [&job, &text, guard_cells](std::int32_t page, std::vector<ranking::RankingRow>& rows,
                                      std::optional<std::int32_t> last, std::string&) -> walk::PageTaken {
        page_text(job.names, job.request.format, guard_cells, job.request.forum, page, rows, text);
        job.output_problem = job.output.write_page(text.text);
        if (job.output_problem) {
            job.output_stopped = true;
            return {job.control.failed_write_status(), false};
        }
        count_written_page(job.figures, page, text);
        tell_page_written(job, page, last);
        return {};
    };
}

// The preamble, when the output has none yet, then the pages from `first`.
void write_pages(RunningJob& job, bool write_preamble, std::int32_t first) {
    if (write_preamble) {
        job.output_problem =
            job.output.write(exports::export_preamble(job.request.format, job.request.byte_order_mark));
        if (job.output_problem) {
            job.stop = output_stop(0);
            job.status = job.control.failed_write_status();
            job.output_stopped = true;
            return;
        }
    }
    PageText text;
    const walk::WalkPlan plan{text::utf8_to_gbk(job.request.forum),
                              first,
                              job.request.to,
                              job.request.delay_ms,
                              job.request.retries,
                              job.request.retry_wait_ms};
    const walk::WalkEvents walk_events{job.events.retrying, job.events.warning};
    try {
        walk::WalkEnd walk_end = walk::walk_pages(plan, job.config, job.control.services(job.config), walk_events,
                                                  job.figures.walked, page_writer(job, text));
        job.status = walk_end.status;
        job.stop = std::move(walk_end.stop);
    } catch (const Cancelled&) {
        job.cancelled = true;
    }
}

// The output finished (a workbook is closed with the pages written, however the job ended) and
// the job's end told from what it did.
JobEnd finish_job(RunningJob& job) {
    JobEnd end;
    OutputProblem finished = job.output.finish();
    end.output_lost = static_cast<bool>(finished);
    if (end.output_lost) {
        // Nothing reached the file: the figures, and the page to go on from, say so.
        job.output_problem = std::move(finished);
        job.stop = output_stop(0);
        job.status = walk::kStopped;
        job.output_stopped = true;
    }
    end.status = job.cancelled ? walk::kComplete : job.status;
    end.kind = end.output_lost                 ? JobEndKind::stopped
               : job.cancelled                 ? JobEndKind::cancelled
               : job.status == walk::kComplete ? JobEndKind::complete
                                               : JobEndKind::stopped;
    const JobFigures& figures = job.figures;
    if (end.kind == JobEndKind::stopped) {
        end.stop = job.stop;
        end.output_problem = job.output_problem;
        end.stopped_page = job.output_stopped ? 0 : figures.last_done_page + 1;
    }
    const bool lost = end.output_lost;
    end.continuable = job.request.format != exports::ExportFormat::xlsx && end.kind != JobEndKind::complete;
    end.pages_written = lost ? 0 : figures.pages_done;
    end.members_written = lost ? 0 : figures.members_written;
    end.resumed_rows = figures.resumed_rows;
    end.members_in_file = end.members_written + (lost ? 0 : static_cast<std::int64_t>(end.resumed_rows));
    end.last_page_in_file = lost ? 0 : figures.last_done_page;
    end.member_count = figures.walked.member_count;
    end.list_ended = figures.walked.list_ended;
    end.retries = figures.walked.retried.retries;
    end.seconds = seconds_since(job.started);
    return end;
}

}  // namespace

JobEnd run_job(const JobRequest& request, const platform::Config& config, const JobEvents& events, JobControl& control,
               JobFigures& figures) {
    exports::NameIndex names;
    std::optional<OpenedOutput> opened;
    try {
        opened.emplace(open_output(output_request(request, events.workbook_warning), names, figures.ranks));
    } catch (const OutputRefused& refused) {
        JobEnd end;
        end.kind = JobEndKind::refused;
        end.status = walk::kStopped;
        end.output_problem = refused.problem();
        return end;
    }
    RunningJob job(request, config, events, control, figures, opened->output, std::move(names));
    const std::int32_t first = first_page(request.from, opened->resumed_last_page);
    figures.last_done_page = first - 1;
    figures.resumed_rows = opened->resumed_rows;
    if (events.started) {
        events.started({first, opened->resumed_rows, opened->dropped_bytes, opened->output.name()});
    }
    control.opened(opened->output);
    write_pages(job, opened->write_preamble, first);
    return finish_job(job);
}

JobEnd run_job(const JobRequest& request, const platform::Config& config, const JobEvents& events, Cancel& cancel) {
    CancelControl control(cancel);
    JobFigures figures;
    return run_job(request, config, events, control, figures);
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
