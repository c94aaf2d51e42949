#include "cli/export_run.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "cli/command.h"
#include "cli/output_lines.h"
#include "cli/say.h"
#include "cli/stop_signals.h"

namespace cli {

namespace {

// What the figures count when the output holds nothing of the export.
const walk::RankTally kNoRanks;

// What the signal handler needs of an export that a signal interrupted while it waited.
struct InterruptedExport {
    ExportRun* run = nullptr;
    export_job::ExportOutput* output = nullptr;
};

// The lines at the end of an export that a signal interrupted while it waited; runs in the signal
// handler, so writes through MessageWriter, which never allocates. A workbook is closed first, with
// the pages written so far; when it could not be written, that is said first and nothing counted.
void interrupted_lines(int status, const void* context) {
    const InterruptedExport& interrupted = *static_cast<const InterruptedExport*>(context);
    ExportRun& run = *interrupted.run;
    platform::MessageWriter out(STDERR_FILENO);
    if (!interrupted.output->finish_in_signal_handler()) {
        run.output_lost = true;
        if (run.progress) out << kClearLine;
        said(out) << "the workbook " << interrupted.output->name()
                  << " could not be written: " << interrupted.output->failure_once_finished() << "\n";
    }
    write_closing_lines(out, run, status, "", seconds_since(run.started));
}

// The job ended by the stop signals, caught from the moment the output is open (its preamble's
// write included) until the control goes.
class SignalControl : public export_job::JobControl {
public:
    explicit SignalControl(ExportRun& run) { interrupted_.run = &run; }

    void opened(export_job::ExportOutput& output) override {
        interrupted_.output = &output;
        signals_ = std::make_unique<StopSignals>(interrupted_lines, &interrupted_);
        // A write that a stop signal interrupts gives up, and ends the export as interrupted.
        output.give_up_on(signals_->stop_signal());
    }
    walk::WalkServices services(const platform::Config& config) override { return signals_->services(config); }
    int failed_write_status() const override { return signals_->failed_write_status(); }
    void release() { signals_.reset(); }

private:
    InterruptedExport interrupted_;
    std::unique_ptr<StopSignals> signals_;
};

// The job's events on stderr: the line for an incomplete end cut off, the progress line, the
// retries (on the progress line) and the warnings.
export_job::JobEvents terminal_events(const ExportRun& run) {
    export_job::JobEvents events;
    events.started = [](const export_job::JobStart& start) {
        if (start.dropped_bytes == 0) return;
        platform::MessageWriter out(STDERR_FILENO);
        said(out) << start.output_name << " ends in an incomplete line: its last page ("
                  << static_cast<std::int64_t>(start.dropped_bytes) << " bytes) is asked for again\n";
    };
    events.page_written = [&run](const export_job::JobProgress& progress) {
        if (!run.progress) return;
        platform::MessageWriter line(STDERR_FILENO);
        write_progress_line(line, run, progress.page, progress.last, seconds_since(run.started));
    };
    events.retrying = [&run](std::int32_t page, const walk::RetryPause& retry) {
        if (!run.progress) return;
        platform::MessageWriter line(STDERR_FILENO);
        write_retry_line(line, page, retry);
    };
    events.warning = [&run](std::int32_t page, const walk::PageWarning& warning) {
        platform::MessageWriter line(STDERR_FILENO);
        write_page_warning(line, run.progress, page, warning, "export");
    };
    events.workbook_warning = terminal_workbook_warnings();
    return events;
}

// The run's settings that the lines on stderr follow.
void describe_run(ExportRun& run, const ExportOptions& options) {
    run.progress = !options.quiet && ::isatty(STDERR_FILENO) == 1;
    // A workbook cannot be continued: the lines at the end say how to write the rest into another.
    const bool workbook = options.format == exports::ExportFormat::xlsx;
    run.to_file = options.output.has_value() && !workbook;
    run.continue_line = options.continue_line.empty() ? continue_command(options.command) : options.continue_line;
    if (workbook) run.other_workbook = other_workbook_command(options.command, *options.output);
    run.from = options.from;
    run.to = options.to;
    run.started = RunClock::now();
}

}  // namespace

export_job::JobRequest job_request(const ExportOptions& options) {
    export_job::JobRequest request;
    request.forum = options.forum;
    request.path = options.output;
    request.format = options.format;
    request.start = options.resume ? export_job::StartFrom::continued : export_job::StartFrom::empty_file;
    request.from = options.from;
    request.to = options.to;
    request.delay_ms = options.delay_ms;
    request.retries = options.retries;
    request.retry_wait_ms = options.retry_wait_ms;
    request.byte_order_mark = options.byte_order_mark;
    request.raw_cells = options.raw_cells;
    request.regular_file_only = options.regular_file_only;
    return request;
}

exports::WorkbookWarned terminal_workbook_warnings() {
    // The workbook's writer says its warnings from its own thread, over the progress line.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    return [terminal](const exports::WorkbookWarning& warning) {
        platform::MessageWriter out(STDERR_FILENO);
        if (terminal) out << kClearLine;
        warned(out) << workbook_warning_text(warning) << "\n";
    };
}

int run_export(const ExportOptions& options, const platform::Config& config) {
    std::optional<std::int64_t> stated;
    return run_export(options, config, stated);
}

int run_export(const ExportOptions& options, const platform::Config& config, std::optional<std::int64_t>& stated) {
    ExportRun run;
    describe_run(run, options);
    SignalControl control(run);
    const export_job::JobEnd end =
        export_job::run_job(job_request(options), config, terminal_events(run), control, run);
    if (end.kind == export_job::JobEndKind::refused)
        throw CommandError{kUsageError, output_problem_text(end.output_problem)};
    // A signal while the output finished was only noted, as after the last page, and is now ignored.
    control.release();
    stated = run.walked.member_count;
    run.output_lost = end.output_lost;
    if (options.quiet && end.status == kComplete) return end.status;
    platform::MessageWriter out(STDERR_FILENO);
    const std::string reason =
        end.output_problem ? output_problem_text(end.output_problem) : stop_text(end.stop, "export");
    write_closing_lines(out, run, end.status, reason, seconds_since(run.started));
    return end.status;
}

void write_closing_lines(platform::MessageWriter& out, const ExportRun& run, int status, std::string_view reason,
                         double elapsed_seconds) {
    const bool lost = run.output_lost;
    const std::int32_t last_done_page = lost ? run.from - 1 : run.last_done_page;
    const walk::RankTally& ranks = lost ? kNoRanks : run.ranks;
    if (run.progress) out << kClearLine;
    if (status != kComplete) {
        said(out);
        if (status > kInterrupted) {
            out << "export interrupted by " << signal_name(status - kInterrupted) << " after page "
                << std::int64_t{run.last_done_page};
        } else {
            out << reason;
        }
        out << "\n";
        if (run.to_file) {
            said(out) << "to continue, run: " << run.continue_line << "\n";
        } else if (run.other_workbook && !lost) {
            // The workbook is at its name, whole: the rest goes into another.
            said(out) << "to continue, write the rest into another workbook: ";
            write_other_workbook_command(out, *run.other_workbook, std::int64_t{last_done_page} + 1);
            out << "\n";
        } else {
            said(out) << "to continue, run it again with --from " << std::int64_t{last_done_page} + 1 << "\n";
        }
    }
    const std::optional<std::int64_t>& member_count = run.walked.member_count;
    if (run.walked.list_ended && !lost) {
        said(out) << "the service lists ranks up to " << ranks.highest();
        if (member_count) out << " of " << *member_count << " members";
        out << ": the export ends there\n";
    }
    const std::int64_t first_rank = static_cast<std::int64_t>(run.from - 1) * ranking::PAGE_SIZE + 1;
    std::int64_t end_rank = static_cast<std::int64_t>(last_done_page) * ranking::PAGE_SIZE;
    if (status != kComplete && member_count) {
        // Stopped: the ranks still to come count as missing, up to the count's last or --to's.
        end_rank = *member_count;
        if (run.to) end_rank = std::min(end_rank, static_cast<std::int64_t>(*run.to) * ranking::PAGE_SIZE);
        end_rank = std::max(end_rank, std::int64_t{0});
    } else {
        end_rank = member_count ? std::min(end_rank, *member_count) : std::min(end_rank, ranks.highest());
    }
    said(out) << "export " << (status == kComplete ? "complete" : "stopped") << ": ";
    out.count(lost ? 0 : run.pages_done, "page", "pages") << ", ";
    out.count(lost ? 0 : run.members_written, "member", "members") << " written, ";
    out.count(lost ? 0 : run.repeats_dropped, "repeat", "repeats") << " dropped, ";
    out.count(ranks.missing(first_rank, end_rank), "rank", "ranks") << " missing, ";
    write_time_and_retries(out, elapsed_seconds, run.walked.retried);
    if (run.resumed_rows > 0) {
        out << " (continued after ";
        out.count(static_cast<std::int64_t>(run.resumed_rows), "row", "rows") << ")";
    }
    out << "\n";
}

void write_progress_line(platform::MessageWriter& out, const ExportRun& run, std::int32_t page,
                         std::optional<std::int32_t> last, double elapsed_seconds) {
    write_walk_progress(out, page, last, run.pages_done, elapsed_seconds, "", [&run](platform::MessageWriter& figures) {
        figures << run.members_written << " members written";
    });
}

}  // namespace cli
