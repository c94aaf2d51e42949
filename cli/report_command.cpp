// `korvel-ranvik-cli report`: reads the snapshots the operands name (a tracked forum's folder, or
// export files in the order given) one step at a time through read_history, gathers what the page
// shows (report/report_data.h) and writes the page through a temporary file renamed into place, so
// that FILE is a whole report or not there.
#include "cli/report_command.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "analysis/export_members.h"
#include "analysis/history.h"
#include "analysis/snapshots.h"
#include "cli/arguments.h"
#include "cli/date_range.h"
#include "cli/say.h"
#include "cli/snapshot_reading.h"
#include "cli/stdout_output.h"
#include "cli/top_option.h"
#include "platform/descriptor.h"
#include "platform/file_in_place.h"
#include "platform/folder.h"
#include "report/report_data.h"
#include "report/report_page.h"
#include "text/printable.h"

#ifndef KR_VERSION
#error "KR_VERSION must name the project's version"
#endif

namespace cli {

namespace {

// Shown after report's --help; the exit statuses it lists are those thrown below, kUsageError for
// bad input and kFailed for a page that could not be written.
constexpr const char* kReportFooter =
    R"(Draws a forum's snapshots as one HTML page: a tracked forum's folder (its complete
snapshots, YYYY-MM-DD.csv or .jsonl, oldest first) or export files (CSV or JSON Lines) in the
order given, read as history reads them; one file makes a report of one snapshot.

The page shows the forum, the period and the files; the members in each snapshot (a line
chart) with who joined and left in each interval (bars and a table); members per level in the
newest snapshot against the one before; the spread of the newest snapshot's experience (a
histogram on a logarithmic scale); and, from the newest two snapshots, the lists diff shows
(joined, left, biggest climbers, biggest fallers, most experience gained, level-ups), the first
--top of each with the count of all. Every bar and point names its figure in a tooltip.

The page is one file: UTF-8, no script, nothing fetched (its Content-Security-Policy allows only
its own style), light and dark, for a phone's width and for printing on A4; it can be mailed or
opened offline. Names from the files are text, never markup: escaped, with control and
bidirectional characters as U+FFFD, names over 40 columns cut in the tables (the whole name in
the tooltip). FILE is written as FILE.korvel-ranvik-part-XXXXXX (a name of its own) and renamed
into place once whole; a device or a named pipe (/dev/null, a FIFO) is written straight into,
and "-" is stdout. Two reports into one FILE never mix: the last one renamed wins. FILE is never
one of the snapshots read.

  -o FILE         the page to write (required; - for stdout)
  --top N         how many of each list the page shows: 1 to 1000000, 0 for all (default 20)
  --since DATE    only the snapshots from DATE on (YYYY-MM-DD, or Nd: N days before today)
  --until DATE    only those up to DATE (YYYY-MM-DD)

Exit status: 0 the page written; 1 the page could not be written (a full disk); 2 bad
arguments, no snapshot to read (an empty folder), a folder or file that cannot be read, a
malformed line (FILE:LINE), a workbook, snapshots of two different forums, FILE that cannot be
created or is one of the snapshots.)";

// The page, written beside FILE and renamed into place (or straight into a device or a pipe); the
// temporary file goes unless it was renamed.
class PageFile {
public:
    // FileInPlace opens its temporary file on construction, and a failure there is a usage error;
    // run constructs PageFile before reading any snapshot, so an uncreatable FILE fails before
    // that work is done.
    explicit PageFile(std::string target) : file_(std::move(target)) {
        if (const platform::PlaceError error = file_.error()) {
            throw CommandError{kUsageError, "cannot create " + file_.path() + ": " + std::strerror(error.error)};
        }
    }

    // Write and commit share one error value: commit runs only after a successful write, and the
    // first failing step chooses the message.
    void write_and_place(const std::string& bytes) {
        platform::PlaceError error = file_.write(bytes);
        if (!error) error = file_.commit();
        if (!error) return;
        // The failing step decides which path is named: a rename names both the temporary path and
        // the target, a folder sync names the target's folder, and any other step names the
        // temporary path.
        switch (error.step) {
        case platform::PlaceStep::rename:
            throw CommandError{
                kFailed, "cannot rename " + file_.path() + " to " + file_.target() + ": " + std::strerror(error.error)};
        case platform::PlaceStep::sync_folder:
            throw CommandError{
                kFailed, "cannot sync " + platform::folder_of(file_.target()) + ": " + std::strerror(error.error)};
        default: throw CommandError{kFailed, "cannot write " + file_.path() + ": " + std::strerror(error.error)};
        }
    }

private:
    platform::FileInPlace file_;
};

class ReportCommand : public Command {
public:
    std::string_view name() const override { return "report"; }
    std::string_view usage() const override { return "report DIR|FILE... -o FILE [OPTIONS]"; }
    // report takes no settings, which is why run ignores its Invocation.
    bool reads_settings() const override { return false; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* report = app.add_subcommand("report", "Draw a forum's snapshots as one HTML page");
        // With TakeLast an option given twice keeps its last value, so -o a.html -o b.html writes
        // b.html.
        report->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        add_operands(*report, "DIR|FILE", operands_, "a tracked forum's folder, or exports oldest first")->required();
        report->add_option("-o,--output", output_, "the HTML page to write (- for stdout)")
            ->required()
            ->type_name("FILE");
        top_.add_to(*report, "the page");
        range_.add_to(*report);
        report->footer(kReportFooter);
        return report;
    }

    // The order matters: the snapshot list is filtered by date and checked against FILE before
    // anything is created, FILE is opened before the long read, and the page is rendered only
    // after the builder has taken every step.
    int run(const Invocation&) override {
        const std::size_t top = top_.value();
        std::vector<analysis::SnapshotFile> snapshots = named_snapshots(operands_);
        range_.apply(snapshots);
        // CLI11 requires at least one operand, so front() exists; an empty list here means an
        // empty folder or a date range that left nothing.
        if (snapshots.empty()) {
            throw CommandError{kUsageError, "no snapshot to report in " + text::printable(operands_.front())};
        }

        refuse_own_inputs(snapshots);
        std::optional<PageFile> part;
        // "-" means stdout: no PageFile is made, and a vanished reader ends as status 1 rather
        // than as an error message.
        if (output_ != "-") part.emplace(output_);
        report::ReportBuilder builder(snapshots.size(), top);
        try {
            // Each HistoryStep reaches the builder as read_snapshots produces it; newest_two is
            // the reading mode passed to it.
            read_snapshots(
                snapshots, [&](const analysis::HistoryStep& step) { builder.take(step); },
                analysis::HistoryReading::newest_two);
        } catch (const std::bad_alloc&) {
            throw CommandError{kUsageError, "the snapshots are too large to report (out of memory)"};
        }
        report::ReportData data = builder.finish();
        // The #error above makes KR_VERSION required at build time, so the generator line always
        // carries a version.
        data.generator = std::string(kProgram) + " " + KR_VERSION;
        if (part) {
            part->write_and_place(report::report_html(data));
            return kComplete;
        }
        StdoutOutput output;
        output.out = report::report_html(data);
        try {
            // flush throws ReaderWentAway when stdout's reader has gone, and that becomes status 1
            // with no message.
            output.flush();
        } catch (const ReaderWentAway&) {
            return kFailed;
        }
        return kComplete;
    }

private:
    // The page would replace what it is drawn from, or, named for a date in a folder it reads,
    // become a snapshot there that history and report would then take for one.
    void refuse_own_inputs(const std::vector<analysis::SnapshotFile>& snapshots) const {
        // The page is refused in two cases: its path is the same file as a snapshot (same_file
        // compares files, not spellings), or its base name has a snapshot's dated form and it
        // would land in a folder given as an operand.
        bool own = false;
        for (const analysis::SnapshotFile& snapshot : snapshots)
            own = own || platform::same_file(snapshot.path, output_);
        // With no slash, rfind gives npos and npos + 1 wraps to 0, so a bare name such as
        // page.html is taken whole.
        const std::string name = output_.substr(output_.rfind('/') + 1);
        const bool dated = analysis::snapshot_name(name) || analysis::partial_snapshot_name(name);
        for (const std::string& operand : operands_) {
            own = own ||
                  (dated && platform::is_folder(operand) && platform::same_file(operand, platform::folder_of(output_)));
        }
        if (own) {
            throw CommandError{kUsageError,
                               output_ + " is one of the snapshots the report reads: write the page elsewhere"};
        }
    }

    // Filled by CLI11 during parsing and read only afterwards, in run.
    std::vector<std::string> operands_;
    std::string output_;
    TopOption top_;
    DateRangeOptions range_;
};

}  // namespace

std::unique_ptr<Command> report_command() { return std::make_unique<ReportCommand>(); }

}  // namespace cli
