/*
 * Counts a forum's members at each level by letting walk::walk_levels search the ranking, then
 * prints the tally as text, CSV or one JSON line. LevelsCommand parses FORUM, --format and the
 * paging options, rejects --from and --to, and hands the result to run_levels. run_levels installs
 * StopSignals with interrupted_lines and a LevelsRun, walks, and removes the signals. It then lets
 * closing write the stderr lines and choose the status. Only a complete walk reaches levels_output
 * and stdout. The walk fills the LevelsRun's figures, while the event lambdas and the signal
 * handler read that same object.
 */
#include "cli/levels_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "analysis/summary.h"
#include "cli/arguments.h"
#include "cli/paging_options.h"
#include "cli/report_width.h"
#include "cli/run_lines.h"
#include "cli/say.h"
#include "cli/stdout_output.h"
#include "cli/stop_signals.h"
#include "exports/display_width.h"
#include "exports/format.h"
#include "platform/message_writer.h"
#include "text/gbk.h"
#include "walk/level_walk.h"

namespace cli {

namespace {

// The --help footer for levels. It states what run_levels, closing and levels_output print and
// which statuses they return.
const char* const kLevelsFooter =
    R"(Counts FORUM's members at each level 1 to 18 without reading every page of its ranking. The
service lists members by experience, highest first, and a level follows from experience, so each
level's members stand together: levels reads page 1 (the member count), the last page, and then
for each boundary between two levels the pages a search over the pages asks for, about
18 x log2(pages) in all (some 230 of a 100,000-member forum's 5,000 pages). The pages between
two read pages of one level are counted as full pages of that level, so the counts are exact for
a ranking in level order; each page read is checked for that order, within itself and against
the pages read above and below it. A page out of order: one warning, and every page is then read
(the counts stay exact; the record says "method": "read").

Output (stdout):
  text    the member count and the pages read, then a table: level, members, share, bar
  csv     level,members: one record per level from 18 to 1, then "other" (cells that are no
          level) when there are such
  jsonl   one record: {"forum", "members", "levels": {"1": n, ..., "18": n}, "level_other",
          "pages_read", "pages", "method"}

The pace, the retries and the page checks are export's: --delay MS (default 1000), --retries N
(default 3; an answer 429 or 503 with Retry-After is waited out as it asks). A page past the end
of the service's list (answered with page 1 again) ends the list there: the counts are of the
pages it lists, and a warning says so. A member seen on two pages, or a page that lists other
ranks than its own, means the ranking moved while it was read: a warning says that a boundary may
be off by the members who moved. A progress line when stderr is a terminal.

Exit status:
  0    the counts are complete
  1    stopped as export stops (a failed download, a page without a ranking or without members,
       columns that do not line up), or page 1 states no member count; stdout could not be written
  2    bad arguments
  129, 130, 143   interrupted by SIGHUP, SIGINT or SIGTERM: the counts of the pages read so far
       are printed on stderr, marked incomplete
)";

using platform::MessageWriter;

enum class LevelsFormat { text, csv, jsonl };

// The forum is kept as typed (UTF-8) and is converted to GBK only when the walk plan is built.
struct LevelsOptions {
    std::string forum;
    LevelsFormat format = LevelsFormat::text;
    PagingValues paging;
};

// What the count has done so far; read by the signal handler while the walk waits.
struct LevelsRun {
    // True when stderr is a terminal. It enables the progress and retry lines and the clearing of
    // the progress line before other messages.
    bool progress = false;
    // Start of the run, used by closing for the elapsed time.
    RunClock::time_point started;
    // Filled by walk_levels as it goes. Its tally is what interrupted_lines and closing print when
    // the walk does not finish.
    walk::LevelFigures figures;
};

// The counts of the pages read so far, as a stop leaves them.
void write_partial_counts(MessageWriter& out, const walk::LevelTally& tally) {
    said(out) << "the counts of the " << std::int64_t{tally.pages_read} << " pages read so far (incomplete):";
    // Goes from kTopLevel down to index 0, which holds the cells that are no level. Empty levels
    // are skipped, so members[12]=40 and members[0]=3 print " level 12 40 other 3".
    for (std::int32_t level = walk::kTopLevel; level >= 0; --level) {
        if (tally.members[static_cast<std::size_t>(level)] == 0) continue;
        out << " ";
        if (level == 0) {
            out << "other";
        } else {
            out << "level " << std::int64_t{level};
        }
        out << " " << tally.members[static_cast<std::size_t>(level)];
    }
    out << "\n";
}

// StopSignals calls this with kInterrupted + N. Subtracting kInterrupted gives N for the signal's
// name, and context is the &run passed in run_levels.
void interrupted_lines(int status, const void* context) {
    const LevelsRun& run = *static_cast<const LevelsRun*>(context);
    MessageWriter out(STDERR_FILENO);
    // Clears the progress line first, so the message does not run into it.
    if (run.progress) out << kClearLine;
    said(out) << "levels interrupted by " << signal_name(status - kInterrupted) << "\n";
    write_partial_counts(out, run.figures.tally);
}

// The lambdas capture run by reference, so the LevelsRun must outlive the walk, which it does in
// run_levels. Progress and retry lines appear only on a terminal. The two warnings are always
// written, with run.progress passed along so the progress line can be handled.
walk::LevelEvents level_events(const LevelsRun& run) {
    walk::LevelEvents events;
    events.page_read = [&run](std::int32_t pages_read, std::int32_t pages) {
        if (!run.progress) return;
        MessageWriter line(STDERR_FILENO);
        line << kClearLine << "pages read " << std::int64_t{pages_read} << " (of " << std::int64_t{pages} << ")";
    };
    events.retrying = [&run](std::int32_t page, const walk::RetryPause& retry) {
        if (!run.progress) return;
        MessageWriter line(STDERR_FILENO);
        write_retry_line(line, page, retry);
    };
    events.out_of_order = [&run](std::int32_t page) {
        MessageWriter line(STDERR_FILENO);
        write_page_warning(line, run.progress, page,
                           "its levels are out of the ranking's order: every page is read instead (the counts "
                           "stay exact)");
    };
    events.moved = [&run](std::int32_t page) {
        MessageWriter line(STDERR_FILENO);
        write_page_warning(line, run.progress, page,
                           "the ranking moved while it was read: a boundary between levels may be off by the "
                           "members who moved");
    };
    return events;
}

// Lists every level from kTopLevel down to 1, empty ones included, then an "other" entry with no
// level only when some cells were no level. This is the order and content of the CSV records.
std::vector<analysis::LevelCount> level_counts(const walk::LevelTally& tally) {
    std::vector<analysis::LevelCount> counts;
    for (std::int32_t level = walk::kTopLevel; level >= 1; --level) {
        counts.push_back({static_cast<std::uint32_t>(level), static_cast<std::uint64_t>(tally.members[level])});
    }
    if (tally.members[0] > 0) counts.push_back({std::nullopt, static_cast<std::uint64_t>(tally.members[0])});
    return counts;
}

std::string method_name(walk::LevelMethod method) { return method == walk::LevelMethod::search ? "search" : "read"; }

std::string levels_output(const LevelsOptions& options, const walk::LevelTally& tally) {
    const std::vector<analysis::LevelCount> counts = level_counts(tally);
    if (options.format == LevelsFormat::csv) {
        std::string out = "level,members\n";
        for (const analysis::LevelCount& count : counts) {
            // An entry without a level is the "other" count.
            out += count.level ? std::to_string(*count.level) : std::string("other");
            out += ',' + std::to_string(count.members) + '\n';
        }
        return out;
    }
    if (options.format == LevelsFormat::jsonl) {
        std::string out = "{\"forum\":";
        exports::append_json_string(out, options.forum);
        // "levels" always has every key from 1 to kTopLevel in ascending order, and level_other is
        // written even when it is 0, so each record has the same keys.
        out += ",\"members\":" + std::to_string(tally.total) + ",\"levels\":{";
        for (std::int32_t level = 1; level <= walk::kTopLevel; ++level) {
            if (level > 1) out += ',';
            out += '"' + std::to_string(level) + "\":" + std::to_string(tally.members[level]);
        }
        out += "},\"level_other\":" + std::to_string(tally.members[0]);
        out += ",\"pages_read\":" + std::to_string(tally.pages_read) + ",\"pages\":" + std::to_string(tally.pages);
        // "search" when the boundary search held, and "read" once a page out of order made the
        // walk read every page.
        out += ",\"method\":\"" + method_name(tally.method) + "\"}\n";
        return out;
    }
    // A header such as "<forum>: N members, R of P pages read (…)" with the numbers grouped, then
    // a blank line before the table.
    std::string out = exports::printable(options.forum) + ": " +
                      exports::grouped(static_cast<std::uint64_t>(tally.total)) + " members, " +
                      exports::grouped(static_cast<std::uint64_t>(tally.pages_read)) + " of " +
                      exports::grouped(static_cast<std::uint64_t>(tally.pages)) + " pages read (" +
                      (tally.method == walk::LevelMethod::search ? "a search over the boundaries between levels"
                                                                 : "every page: one was out of order") +
                      ")\n\n";
    // A person reads the levels that have members, as summary shows them.
    std::vector<analysis::LevelCount> present;
    // Shares in the table are taken against tally.total even though empty levels are dropped here.
    for (const analysis::LevelCount& count : counts) {
        if (count.members > 0) present.push_back(count);
    }
    out += analysis::level_table(present, static_cast<std::uint64_t>(tally.total), report_width(STDOUT_FILENO));
    return out;
}

// The lines on stderr once the walk has ended; its status.
int closing(const LevelsRun& run, const walk::LevelEnd& end) {
    MessageWriter out(STDERR_FILENO);
    if (run.progress) out << kClearLine;
    // Checked before the status: no member count means there is no last page to search, and the
    // run fails with kFailed.
    if (end.no_member_count) {
        said(out) << "levels stopped: page 1 states no member count, so there is no last page to search to; "
                     "export the forum and run summary instead\n";
        return kFailed;
    }
    // A stop or an interruption passes the walk's own status on, after the counts gathered so far.
    // Nothing goes to stdout.
    if (end.status != kComplete) {
        said(out) << stop_text(end.stop, "levels") << "\n";
        write_partial_counts(out, run.figures.tally);
        return end.status;
    }
    // A short list still counts as complete. The warning says the counts cover only the pages the
    // service lists.
    if (end.list_ends_at) {
        said(out) << "warning: the service lists pages up to " << std::int64_t{*end.list_ends_at}
                  << " only, fewer than its member count says: the counts are of those pages\n";
    }
    said(out) << "levels complete: " << std::int64_t{run.figures.tally.pages_read} << " of "
              << std::int64_t{run.figures.tally.pages} << " pages read, ";
    write_time_and_retries(out, seconds_since(run.started), run.figures.walk.retried);
    out << "\n";
    return kComplete;
}

int run_levels(const LevelsOptions& options, const platform::Config& config) {
    LevelsRun run;
    run.progress = ::isatty(STDERR_FILENO) == 1;
    run.started = RunClock::now();
    // Held in an optional so it can be destroyed right after the walk. &run is the context that
    // interrupted_lines reads.
    std::optional<StopSignals> signals(std::in_place, interrupted_lines, &run);
    // The GBK forum name, starting at page 1 with no last page, with the pace and retries from the
    // paging options.
    const walk::WalkPlan plan{
        text::utf8_to_gbk(options.forum), 1, std::nullopt, options.paging.delay_ms, options.paging.retries,
        options.paging.retry_wait_ms};
    const walk::LevelEnd end =
        walk::walk_levels(plan, config, signals->services(config), level_events(run), run.figures);
    // Destroys the StopSignals, which holds &run for interrupted_lines, before closing writes its
    // own lines.
    signals.reset();
    const int status = closing(run, end);
    // Any status other than complete returns here, so stdout gets nothing for a failed or stopped
    // count.
    if (status != kComplete) return status;
    StdoutOutput output;
    output.out = levels_output(options, run.figures.tally);
    try {
        output.flush();
    } catch (const ReaderWentAway&) {
    }
    return kComplete;
}

class LevelsCommand : public Command {
public:
    std::string_view name() const override { return "levels"; }
    std::string_view usage() const override { return "levels FORUM [OPTIONS]"; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* levels = app.add_subcommand("levels", "Count a forum's members at each level from a few pages");
        levels->footer(kLevelsFooter);
        // A repeated option keeps its last value.
        levels->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        levels->add_option("FORUM", options_.forum, "the forum's name (UTF-8)")->required();
        levels->add_option("--format", format_, "text (default), csv or jsonl")
            ->check(CLI::IsMember({"text", "csv", "jsonl"}));
        // The paging options include --from and --to. An empty group hides them from help, but
        // CLI11 still parses them so run can reject them with a message.
        add_paging_options(*levels, paging_);
        // The whole ranking is searched: --from and --to are export's.
        paging_.from->group("");
        paging_.to->group("");
        return levels;
    }

    int run(const Invocation& invocation) override {
        check_forum(options_.forum);
        // count() is above 0 whenever the option was given at all, even with the default value.
        if (paging_.from->count() > 0 || paging_.to->count() > 0) {
            throw CommandError{kUsageError, "levels searches the whole ranking: --from and --to are for export"};
        }
        options_.format = format_ == "csv"     ? LevelsFormat::csv
                          : format_ == "jsonl" ? LevelsFormat::jsonl
                                               : LevelsFormat::text;
        // Reads --delay and --retries against the defaults taken from the invocation.
        options_.paging = read_paging_options(paging_, paging_defaults(invocation));
        return run_levels(options_, *invocation.config);
    }

private:
    LevelsOptions options_;
    std::string format_ = "text";
    PagingOptionLine paging_;
};

}  // namespace

std::unique_ptr<Command> levels_command() { return std::make_unique<LevelsCommand>(); }

}  // namespace cli
