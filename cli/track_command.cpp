#include "cli/track_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "analysis/diff.h"
#include "analysis/diff_report.h"
#include "analysis/snapshots.h"
#include "cli/arguments.h"
#include "cli/export_run.h"
#include "cli/paging_options.h"
#include "cli/run_lines.h"
#include "cli/say.h"
#include "cli/stdout_output.h"
#include "cli/track_folder.h"
#include "exports/display_width.h"
#include "platform/descriptor.h"
#include "platform/file_in_place.h"
#include "platform/folder.h"

namespace cli {

const char* const kTrackHelp =
    R"(Takes today's snapshot of FORUM's ranking: an export (as `export` writes it) into the forum's
folder DIR/FORUM/, named for the local date it started: YYYY-MM-DD.csv (or .jsonl). DIR is
--dir, else $XDG_DATA_HOME/korvel-ranvik, else ~/.local/share/korvel-ranvik. The folder is named
for the forum as typed, with "%" written %25, "/" %2F, a leading "." %2E and each control
character %XX (its byte in two hex digits), so every forum has a folder of its own.
While it runs it writes .YYYY-MM-DD.csv.part; once complete, that is synced and renamed into
place (the folder synced too): a snapshot named for a date is always whole.
Run it as often as you like:
  - today's snapshot is complete already: one line says so, nothing is sent, exit 0;
  - an unfinished snapshot is there (a run that broke off, on any day): it is continued after its
    last whole page, as export --resume does, and keeps its own date (the oldest first, one per
    run); a snapshot of another format is not mixed in: continue it with its --format;
  - another track of the forum is running: refused with exit 2, naming its process.
Every rule of export holds: the pace, the retries and Retry-After waits, the end of the list, the
column checks, the spreadsheet guard (CSV), the progress line and the stop signals (a stop keeps
the whole pages and prints the command that continues: the same track command).
Once complete it prints on stdout what changed since the previous snapshot in the folder (as
diff's text report opens: the members of each, joined, left, the three biggest climbers and
level-ups); the first snapshot prints its members. --quiet prints neither these nor the progress
line and the closing summary: only warnings and failures.
See `history` for the forum over all its snapshots; `diff` compares any two.

Exit status:
  0    the snapshot is complete (now, or already)
  1    stopped as export stops (a failed download, a page without a ranking, columns that do
       not line up, a full disk); run track again to continue
  2    bad arguments, a folder that cannot be made or written, another track of the forum
       running, an unfinished snapshot of another format or forum; nothing is sent
  129, 130, 143   interrupted by SIGHUP, SIGINT or SIGTERM, as export
)";

namespace {

[[noreturn]] void fail(int status, std::string message) { throw CommandError{status, std::move(message)}; }

struct TrackOptions {
    std::string forum;
    std::optional<std::string> dir;
    exports::ExportFormat format = exports::ExportFormat::csv;
    bool quiet = false;
    PagingValues paging;
};

std::string format_word(exports::ExportFormat format) {
    return format == exports::ExportFormat::jsonl ? "jsonl" : "csv";
}

// The complete snapshot whole on disk under its name: the file synced, renamed, the folder synced.
void put_in_place(const TrackFolder& folder, const std::string& part, const std::string& complete) {
    const platform::PlaceError placed = platform::put_in_place(part, complete);
    if (!placed) return;
    if (placed.step == platform::PlaceStep::sync_folder) {
        fail(kFailed, "cannot sync " + folder.path() + ": " + std::strerror(placed.error));
    }
    const std::string what = placed.step == platform::PlaceStep::open   ? "open " + part
                             : placed.step == platform::PlaceStep::sync ? "sync " + part
                                                                        : "rename it to " + complete;
    fail(kFailed, "cannot " + what + ": " + std::strerror(placed.error) + "; the snapshot stays in " + part +
                      " and the next track finishes it");
}

// What changed since the snapshot before, on stdout.
void report_changes(const TrackFolder& folder, const std::string& date, const std::string& complete) {
    analysis::DiffSide new_side(complete);
    std::optional<analysis::SnapshotFile> previous = folder.previous(date);
    StdoutOutput output;
    try {
        analysis::read_diff_side(new_side);
        if (!previous) {
            output.out = "first snapshot: " + exports::grouped(new_side.members().size()) + " members (" +
                         exports::printable(complete) + ")\n";
            output.flush();
            return;
        }
        analysis::DiffSide old_side(previous->path);
        analysis::read_diff_side(old_side);
        if (old_side.forum() && new_side.forum() && *old_side.forum() != *new_side.forum()) {
            say("the snapshot before, " + previous->path + ", is of the forum \"" +
                exports::printable(*old_side.forum()) + "\": nothing to compare with");
            return;
        }
        analysis::write_change_summary(old_side, new_side, 3, output);
    } catch (const exports::ExportReadError& error) {
        // The snapshot is in place; only the comparison could not be made.
        say(std::string("the snapshot is complete, but what changed cannot be told: ") + error.what());
    } catch (const ReaderWentAway&) {
    }
}

int run_track(const TrackOptions& options, const Invocation& invocation) {
    const std::string base = tracking_folder(options.dir);
    TrackFolder folder(base + "/" + analysis::tracked_folder_name(options.forum), options.forum);

    std::string date;
    exports::ExportFormat format = options.format;
    const std::vector<analysis::SnapshotName> unfinished = folder.unfinished();
    if (!unfinished.empty()) {
        date = unfinished.front().date;
        if (unfinished.front().format != options.format) {
            const std::string word = format_word(unfinished.front().format);
            fail(kUsageError, folder.file(analysis::partial_snapshot_file_name(date, unfinished.front().format)) +
                                  " is an unfinished " + word + " snapshot: continue it with --format " + word +
                                  ", or remove it");
        }
    } else {
        date = platform::local_date_today();
        if (std::optional<std::string> complete = folder.complete(date)) {
            if (!options.quiet) say("today's snapshot of " + options.forum + " is complete: " + *complete);
            return kComplete;
        }
    }
    const std::string part = folder.file(analysis::partial_snapshot_file_name(date, format));
    const std::string complete = folder.file(analysis::snapshot_file_name(date, format));
    // A complete snapshot is never replaced.
    if (platform::file_size(complete).error != ENOENT) {
        fail(kUsageError, complete + " is there already: " + part + " would replace it; move one of them away");
    }

    ExportOptions exporting;
    exporting.forum = options.forum;
    exporting.output = part;
    exporting.format = format;
    apply_paging(options.paging, exporting);
    exporting.resume = platform::file_size(part).bytes > 0;
    exporting.command = invocation.arguments;
    // Running the same track again continues it.
    for (const std::string& argument : invocation.arguments) {
        if (!exporting.continue_line.empty()) exporting.continue_line += ' ';
        exporting.continue_line += shell_quote(argument);
    }
    exporting.quiet = options.quiet;
    const int status = run_export(exporting, *invocation.config);
    if (status != kComplete) return status;

    put_in_place(folder, part, complete);
    if (!options.quiet) report_changes(folder, date, complete);
    return kComplete;
}

class TrackCommand : public Command {
public:
    std::string_view name() const override { return "track"; }
    std::string_view usage() const override { return "track FORUM [OPTIONS]"; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* command =
            app.add_subcommand("track", "Take today's snapshot of a forum into its folder, for history and diff");
        command->footer(kTrackHelp);
        command->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        command->add_option("FORUM", options_.forum, "the forum's name (UTF-8)")->required();
        command
            ->add_option("--dir", options_.dir, "the folder of tracked forums (default ~/.local/share/korvel-ranvik)")
            ->type_name("DIR");
        command->add_option("--format", format_, "csv (default) or jsonl")->check(CLI::IsMember({"csv", "jsonl"}));
        add_paging_options(*command, paging_);
        // A snapshot is the whole ranking: --from and --to are export's.
        paging_.from->group("");
        paging_.to->group("");
        command->add_flag("-q,--quiet", options_.quiet, "print only warnings and failures");
        return command;
    }

    int run(const Invocation& invocation) override {
        check_forum(options_.forum);
        if (paging_.from->count() > 0 || paging_.to->count() > 0) {
            fail(kUsageError, "track takes the whole ranking: --from and --to are for export");
        }
        options_.format = format_ == "jsonl" ? exports::ExportFormat::jsonl : exports::ExportFormat::csv;
        options_.paging = read_paging_options(paging_, paging_defaults(invocation));
        return run_track(options_, invocation);
    }

private:
    TrackOptions options_;
    std::string format_ = "csv";
    PagingOptionLine paging_;
};

}  // namespace

std::unique_ptr<Command> track_command() { return std::make_unique<TrackCommand>(); }

}  // namespace cli
