#include "cli/export_run.h"

#include <algorithm>

#include "cli/command.h"
#include "cli/say.h"
#include "cli/stop_signals.h"

namespace cli {

namespace {

// What the figures count when the output holds nothing of the export.
const walk::RankTally kNoRanks;

}  // namespace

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
    const double rate = walk::pages_per_second(run.pages_done, elapsed_seconds);
    out << kClearLine << "page " << std::int64_t{page};
    if (last) out << "/" << std::int64_t{*last};
    out << ", " << run.members_written << " members written, ";
    out.fixed(rate, 1) << " pages/s";
    if (last && rate > 0) {
        out << ", ";
        out.seconds(walk::seconds_left(page, *last, rate)) << " left";
    }
    out.flush();
}

}  // namespace cli
