/*
 * Runs the track subcommand. TrackCommand lets CLI11 fill raw option fields, checks them into
 * TrackOptions, then either tries the hook and notification on a made-up change or calls
 * run_track. run_track locks the forum's folder through TrackFolder and lets TrackRecord put the
 * folder in order with its record. It then sets aside the leftovers the plan rejects and exports
 * into a .part file with run_export. A completed part is read back by check_whole, recorded under
 * its complete name and followed by compression of older snapshots; the lock is let go before
 * after_snapshot compares with the previous snapshot. Refusals leave as CommandError carrying the
 * exit status.
 */
#include "cli/track_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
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
#include "cli/track_changes.h"
#include "cli/track_folder.h"
#include "cli/track_lines.h"
#include "cli/track_notice.h"
#include "cli/track_record.h"
#include "exports/display_width.h"
#include "platform/config.h"
#include "platform/descriptor.h"
#include "platform/file_in_place.h"
#include "platform/folder.h"

// Passed to platform::unknown_settings with the names track reads, so that a setting it does not
// read can be named in a warning.
extern char** environ;

namespace cli {

// Set as the footer in TrackCommand::add_to; when run_track, part_to_write, check_whole or
// after_snapshot change what they do, this text has to change with them.
const char* const kTrackHelp =
    R"(Takes today's snapshot of FORUM's ranking: an export (as `export` writes it) into the forum's
folder DIR/FORUM/, named for the local date it started: YYYY-MM-DD.csv (or .jsonl). DIR is
--dir, else $XDG_DATA_HOME/korvel-ranvik, else ~/.local/share/korvel-ranvik. The folder is named
for the forum as typed, with "%" written %25, "/" %2F, a leading "." %2E and each control
character %XX (its byte in two hex digits), so every forum has a folder of its own.
While it runs it writes .YYYY-MM-DD.csv.part; once complete, it is recorded in the folder's
record, DIR/FORUM/record.jsonl (one line a snapshot: file, date, start and end, pages, members,
the count the service stated, members per level, experience median, joined and left, the file's
size and time), then synced and renamed into place (the folder synced too): a recorded snapshot is
always whole, every page from 1 to the last in it. Nothing is written through a link, and a FIFO
or device in a snapshot's place is never opened.
Only a file the record holds is a snapshot: a file named for a date that it does not hold (made by
hand, or by export) is set aside as .YYYY-MM-DD.csv.aside, never taken as complete nor replaced.
A folder without a record (made by an earlier version) is recorded from its files on the first run.
Once a snapshot is in place, the older ones are compressed with zstd (YYYY-MM-DD.csv.zst, about
a fifth of the bytes; every command reads them as they are); the newest stays plain, for a
spreadsheet. --keep-plain (or KORVEL_RANVIK_KEEP_PLAIN=1) keeps them all plain.
Run it as often as you like:
  - today's snapshot is complete already (the record holds it): one line says so, nothing is
    sent, exit 0;
  - an unfinished snapshot is there (a run that broke off): it is continued after its last whole
    page, as export --resume does, and keeps its own date (the oldest first, one per run), if it
    is today's or was last written within the last 6 hours (a run that broke off near midnight);
    one holding no whole page yet becomes today's;
  - a leftover that cannot be a whole snapshot of its day is set aside, renamed to
    .YYYY-MM-DD.csv.aside (-2, -3, ...), never deleted, and one line says so: one older than that,
    of the other format or of another forum, not a regular file, not an export, whose pages do not
    run from 1 without a gap, or of a day whose snapshot is complete;
  - another track of the forum is running: refused with exit 2, naming its process.
Every rule of export holds: the pace, the retries and Retry-After waits, the end of the list, the
column checks, the spreadsheet guard (CSV), the progress line and the stop signals (a stop keeps
the whole pages and prints the command that continues: the same track command).
Once complete it prints on stdout what changed since the previous snapshot in the folder (as
diff's text report opens: the members of each and the counts; who joined and who left, the first
10 of each by rank; the three biggest climbers and level-ups; and every watched member: old and
new rank and level, "-" where absent); the first snapshot prints its members. --quiet prints
neither these nor the progress line and the closing summary: only warnings and failures.
Watched members are --watch's names and those of the file DIR/FORUM/watch, one name a line.
When somebody joined or left, or a watched member moved:
  - --on-change CMD (or the setting KORVEL_RANVIK_ON_CHANGE) runs CMD with the shell, the change
    as one JSON object on its stdin (forum, old and new: date, file, members; joined and left:
    name, rank, level, experience; climbers, level_ups, watched, counts), its output on stderr.
    One that fails, or runs longer than KORVEL_RANVIK_ON_CHANGE_TIMEOUT seconds (default 120),
    is a warning: the snapshot stands, exit 0;
  - --notify (or KORVEL_RANVIK_NOTIFY=1) shows a desktop notification through the session bus;
    none there, or nothing showing notifications: one warning, exit 0.
--test-notify tells of a made-up change of FORUM through both as they are set, with no request to
the service (exit 1 when one of them failed). A KORVEL_RANVIK_ setting the program does not read
(a name spelt wrong in the timer's settings file) is named in a warning.
See `history` for the forum over all its snapshots; `diff` compares any two.

Exit status:
  0    the snapshot is complete (now, or already)
  1    stopped as export stops (a failed download, a page without a ranking, columns that do
       not line up, a full disk); run track again to continue
  2    bad arguments, a folder that cannot be made or written (or whose .lock is not a regular
       file), another track of the forum running; nothing is sent
  129, 130, 143   interrupted by SIGHUP, SIGINT or SIGTERM, as export
With --test-notify: 0 told as set, 1 the hook or the notification failed, 2 neither is set.
)";

namespace {

// Every refusal in this file leaves through here. The CommandError carries the exit status
// (kUsageError or kFailed) to whatever runs the command. [[noreturn]] lets a caller stop after it
// without a return.
[[noreturn]] void fail(int status, std::string message) { throw CommandError{status, std::move(message)}; }

// The checked options. TrackCommand::run fills them from what CLI11 parsed and hands them by const
// reference to run_track or test_notify.
struct TrackOptions {
    std::string forum;
    // Unset lets tracking_folder choose the XDG or home default; an empty value is refused there
    // with status 2.
    std::optional<std::string> dir;
    exports::ExportFormat format = exports::ExportFormat::csv;
    bool quiet = false;
    // Filled by read_paging_options. --from and --to are refused before that, so it always covers
    // the whole ranking.
    PagingValues paging;
    std::vector<std::string> watch;  // --watch, each checked
    // The hook command and the notify switch built by notice_settings, read by tell_of.
    NoticeSettings notice;
    bool test_notify = false;
    bool keep_plain = false;  // --keep-plain, KORVEL_RANVIK_KEEP_PLAIN: no snapshot compressed
};

// The members of a snapshot with none before it, on stdout: there is nothing to compare it with.
// `newest`: the newest snapshot's date when it is a later day's (an earlier day's snapshot finished
// late, or, for today's, a clock set back since the newest was taken).
void first_snapshot(const std::string& complete, const std::string& date, const std::string& newest) {
    // Any failure to read the snapshot propagates to after_snapshot's catch, because
    // first_snapshot is only called inside its try.
    analysis::DiffSide side(complete);
    analysis::read_diff_side(side);
    // The line is built whole in output.out and written once by flush.
    StdoutOutput output;
    const std::string members =
        exports::grouped(side.members().size()) + " members (" + exports::printable(complete) + ")";
    // Dates in YYYY-MM-DD order correctly as strings. A newest not later than `date` gives the
    // plain first-snapshot line. A newest dated even one day after `date` picks one of the two
    // lines below.
    if (newest <= date) {
        output.out = "first snapshot: " + members + "\n";
    } else if (date == platform::local_date_today()) {
        output.out = "the newest snapshot is of " + newest +
                     ", after today: has the clock been set back? nothing "
                     "before today's to compare with: " +
                     members + "\n";
    } else {
        output.out = "no snapshot before it to compare with: " + members + "\n";
    }
    output.flush();
}

// What changed since the snapshot before: the report on stdout (unless --quiet), then the hook and
// the notification when somebody joined or left or a watched member moved.
void after_snapshot(const TrackOptions& options, const TrackFolder& folder, const std::string& date,
                    const std::string& complete, const std::vector<std::string>& watched) {
    // The newest complete snapshot dated strictly before `date`. None means there is nothing
    // earlier to compare with, even when later-dated snapshots exist.
    const std::optional<analysis::SnapshotFile> previous = folder.previous(date);
    try {
        if (!previous) {
            // The newest complete date lets first_snapshot tell a clock set back from an earlier
            // day's snapshot that finished late.
            if (!options.quiet) first_snapshot(complete, date, folder.complete_dates().back());
            return;
        }
        // Both files are read here. One that cannot be read throws ExportReadError, caught below;
        // by then the new snapshot is already in place.
        const SnapshotChange change(options.forum, {previous->label, previous->path}, {date, complete}, watched);
        const std::optional<std::string>& old_forum = change.old_side().forum();
        const std::optional<std::string>& new_forum = change.new_side().forum();
        // The comparison is refused only when both sides name their forum and the names differ. A
        // side without a name lets it go on.
        if (old_forum && new_forum && *old_forum != *new_forum) {
            say("the snapshot before, " + previous->path + ", is of the forum \"" + exports::printable(*old_forum) +
                "\": nothing to compare with");
            return;
        }
        // --quiet only silences the report: tell_of still runs when something changed.
        if (!options.quiet) change.write_report();
        if (change.something_changed()) tell_of(change, options.notice);
    } catch (const exports::ExportReadError& error) {
        // The snapshot is in place; only the comparison could not be made.
        say(std::string("the snapshot is complete, but what changed cannot be told: ") + error.what());
    } catch (const ReaderWentAway&) {
    }
}

// --test-notify: a made-up change of the forum through the hook and the notification as set, so
// that the settings can be tried before the day they matter. Nothing is sent to the service.
int test_notify(const TrackOptions& options) {
    // With neither a hook nor a notification set there is nothing to try, so the run exits 2, as
    // the help states.
    if (!options.notice.on_change && !options.notice.notify) {
        fail(kUsageError,
             "--test-notify: nothing to try: give --on-change CMD or --notify (or set KORVEL_RANVIK_ON_CHANGE or "
             "KORVEL_RANVIK_NOTIFY=1)");
    }
    // Only the path is built. No TrackFolder is made, so no lock is taken and the folder need not
    // exist; watched_names reads a missing watch file as holding no names.
    const std::string folder = tracking_folder(options.dir) + "/" + analysis::tracked_folder_name(options.forum);
    const SnapshotChange change =
        SnapshotChange::made_up(options.forum, platform::local_date_today(), watched_names(options.watch, folder));
    if (!options.quiet) {
        say("a made-up change of " + exports::printable(options.forum) +
            ", told as a real one would be (nothing was asked of the forum service):");
        // A reader that went away ends the report but not the trial of the hook and the
        // notification.
        try {
            change.write_report();
        } catch (const ReaderWentAway&) {
        }
    }
    // Unlike after_snapshot, tell_of is called with an extra true. Its boolean result chooses
    // between kComplete and kFailed.
    return tell_of(change, options.notice, true) ? kComplete : kFailed;
}

// The export of the snapshot into `part`: continued when it holds something.
ExportOptions export_options(const TrackOptions& options, const Invocation& invocation, const std::string& part) {
    ExportOptions exporting;
    exporting.forum = options.forum;
    exporting.output = part;
    exporting.format = options.format;
    // Asks the export to write only into a regular file, as the help promises for anything found
    // in the part's place.
    exporting.regular_file_only = true;
    apply_paging(options.paging, exporting);
    // A part holding at least one byte is resumed after its last whole page. Zero bytes, as a
    // fresh start or an empty renamed leftover leaves, starts from page 1.
    exporting.resume = platform::file_size_here(part).bytes > 0;
    exporting.command = invocation.arguments;
    // Running the same track again continues it.
    for (const std::string& argument : invocation.arguments) {
        if (!exporting.continue_line.empty()) exporting.continue_line += ' ';
        exporting.continue_line += shell_quote(argument);
    }
    exporting.quiet = options.quiet;
    return exporting;
}

// Sets aside what the plan says, one line each: nothing of an earlier run is deleted.
void set_aside(const TrackFolder& folder, const std::vector<analysis::LeftoverPart>& parts,
               const analysis::LeftoverPlan& plan, exports::ExportFormat wanted) {
    // Each SetAside names a leftover by its index into `parts`, so `parts` must be the very vector
    // plan_leftovers was given.
    for (const analysis::SetAside& aside : plan.set_aside) {
        const analysis::LeftoverPart& part = parts[aside.part];
        // set_aside returns the free .aside name it found, so the line names the file as it now
        // is.
        const std::string name = folder.set_aside(part.file_name);
        say(aside_text(folder.path(), part, aside.reason, name, wanted));
    }
}

// The unfinished snapshot this run writes: the leftover the plan continues, else today's. A
// leftover with no whole page holds nothing of its own day: it takes today's name (so that a run
// that breaks off again leaves a part of the right date), or goes when today's empty one is there.
std::string part_to_write(const TrackFolder& folder, const std::vector<analysis::LeftoverPart>& parts,
                          const analysis::LeftoverPlan& plan, exports::ExportFormat format) {
    // plan.date is the date the plan settled on: today, or a continued leftover's own day.
    const std::string todays = analysis::partial_snapshot_file_name(plan.date, format);
    // Nothing to continue, so today's part is written and the export creates it.
    if (!plan.continued) return folder.file(todays);
    const analysis::LeftoverPart& part = parts[*plan.continued];
    // Only a leftover with no whole page is renamed. One holding pages keeps its own date, so a
    // part begun before midnight still becomes that day's snapshot.
    if (part.judgement.state == analysis::PartState::no_whole_page && part.file_name != todays) {
        // rename_no_replace never overwrites. On EEXIST the pageless leftover is removed instead,
        // and today's part already there is the one written.
        int error = platform::rename_no_replace(folder.file(part.file_name), folder.file(todays));
        if (error == EEXIST) error = platform::remove_file(folder.file(part.file_name));
        // A failed rename or removal exits 2 before anything is asked of the service.
        if (error != 0) {
            fail(kUsageError,
                 "cannot rename " + folder.file(part.file_name) + " to " + todays + ": " + std::strerror(error));
        }
        return folder.file(todays);
    }
    return folder.file(part.file_name);
}

// A finished part is named complete only when its pages run from 1 to the last without a gap;
// else it is set aside and the run fails (the next one takes the day anew).
void check_whole(const TrackFolder& folder, const std::string& part, const std::string& forum,
                 exports::ExportFormat format) {
    // Opened only as a regular file, so the part is not followed through a link nor opened as a
    // FIFO.
    platform::RegularFile file = platform::open_regular_file(part, O_RDONLY);
    std::string content;
    if (!file.file || platform::read_whole(file.file.get(), content) != 0) {
        fail(kFailed, "cannot read " + part + " back: the snapshot stays there and the next track looks at it");
    }
    // judge_part reads the bytes as a snapshot of `forum` in `format`; only the usable state
    // passes.
    const analysis::PartJudgement judged = analysis::judge_part(content, format, forum);
    if (judged.state == analysis::PartState::usable) return;
    // part_to_write always builds the part with folder.file, so there is a slash; the text after
    // the last one is the bare file name set_aside expects.
    const std::string file_name = part.substr(part.rfind('/') + 1);
    const std::string aside = folder.set_aside(file_name);
    // pages_out_of_order is worded by not_whole_text; every other state that is not usable is
    // worded as holding no page. Exit status 1 lets the next run take the day anew.
    fail(kFailed, part + " is not a whole snapshot: " +
                      (judged.state == analysis::PartState::pages_out_of_order ? not_whole_text(judged)
                                                                               : std::string("it holds no page")) +
                      "; set aside as " + aside + ", run track again");
}

// The order matters. First the lock, then the record and the leftover plan with its set-asides,
// then the watch list and the early exit. After that come the refusal to replace, the export, the
// check, the record, compression, the unlock and the report.
int run_track(const TrackOptions& options, const Invocation& invocation) {
    const std::string base = tracking_folder(options.dir);
    TrackFolder folder(base + "/" + analysis::tracked_folder_name(options.forum), options.forum);

    // Taken before the record is set in order and the export runs; record.add keeps it as the
    // snapshot's start.
    const std::int64_t started = std::time(nullptr);
    // What the folder holds is first set in order with its record: only a recorded file is a
    // snapshot.
    TrackRecord record(folder, options.quiet);
    const std::string today = platform::local_date_today();
    // The time is read again, not taken from `started`: leftovers turns each part's modification
    // time into an age for the plan's limit on continuing.
    const std::vector<analysis::LeftoverPart> parts = folder.leftovers(options.forum, std::time(nullptr));
    // The plan holds at most one leftover to continue (plan.continued), the date to write
    // (plan.date) and what to set aside, given the dates already complete.
    const analysis::LeftoverPlan plan = analysis::plan_leftovers(parts, today, options.format, folder.complete_dates());
    set_aside(folder, parts, plan, options.format);
    // Read before anything is asked of the service, so that a line it skips is said at once.
    const std::vector<std::string> watched = watched_names(options.watch, folder.path());
    // Today's complete snapshot ends the run only when no leftover is continued: a continued
    // leftover is of its own date.
    if (!plan.continued) {
        if (std::optional<std::string> complete = folder.complete(today)) {
            if (!options.quiet) say("today's snapshot of " + options.forum + " is complete: " + *complete);
            return kComplete;
        }
    }
    const std::string part = part_to_write(folder, parts, plan, options.format);
    // The name the part takes once recorded.
    const std::string complete = folder.file(analysis::snapshot_file_name(plan.date, options.format));
    // A complete snapshot is never replaced.
    if (platform::file_size_here(complete).error != ENOENT) {
        fail(kUsageError, complete + " is there already: " + part + " would replace it; move one of them away");
    }

    std::optional<std::int64_t> stated;
    // `stated` receives the member count the service stated, if any, for the record.
    const int status = run_export(export_options(options, invocation, part), *invocation.config, stated);
    // A stopped or failed export returns its own status (1, 129, 130 or 143) and leaves the part
    // for the next run.
    if (status != kComplete) return status;

    // check_whole fails the run on a part that is not whole, so record.add is only reached with a
    // whole one.
    check_whole(folder, part, options.forum, options.format);
    // The previous complete snapshot is passed so the record can hold who joined and left.
    record.add(part, complete, plan.date, folder.previous(plan.date), started, stated);
    // The new snapshot is named so that it stays plain while the older ones are compressed.
    if (!options.keep_plain) record.compress_older(complete);
    // The snapshot is whole: a hook may run track (or anything) on the forum's folder.
    folder.unlock();
    // plan.date, not today: a continued leftover is compared with the snapshot before its own
    // date.
    after_snapshot(options, folder, plan.date, complete, watched);
    return kComplete;
}

// CLI11 writes the raw values into these members while parsing; run turns them into options_ and
// picks the path to take.
class TrackCommand : public Command {
public:
    std::string_view name() const override { return "track"; }
    std::string_view usage() const override { return "track FORUM [OPTIONS]"; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* command =
            app.add_subcommand("track", "Take today's snapshot of a forum into its folder, for history and diff");
        command->footer(kTrackHelp);
        // TakeLast: an option given twice keeps its last value. --watch overrides this below to
        // collect all.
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
        command
            ->add_option("--watch", options_.watch, "a member whose move the change report always shows (repeatable)")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->type_name("NAME");
        command->add_option("--on-change", on_change_, "run the shell command CMD with the change as JSON on stdin")
            ->type_name("CMD");
        command->add_flag("--notify", notify_, "a desktop notification when somebody joined or left");
        command->add_flag("--keep-plain", keep_plain_,
                          "keep every snapshot plain (older ones are compressed with zstd)");
        command->add_flag("--test-notify", options_.test_notify,
                          "tell of a made-up change through --on-change and --notify, without a request");
        return command;
    }

    int run(const Invocation& invocation) override {
        check_forum(options_.forum);
        // count() above zero means the option was given on the command line.
        if (paging_.from->count() > 0 || paging_.to->count() > 0) {
            fail(kUsageError, "track takes the whole ranking: --from and --to are for export");
        }
        // IsMember limits format_ to csv or jsonl, so anything but jsonl is csv.
        options_.format = format_ == "jsonl" ? exports::ExportFormat::jsonl : exports::ExportFormat::csv;
        options_.paging = read_paging_options(paging_, paging_defaults(invocation));
        // Each name is checked before anything is locked or downloaded; a bad one exits 2.
        for (const std::string& name : options_.watch) check_watched_name("--watch", name);
        options_.notice = notice_settings(on_change_, notify_);
        // The flag or KORVEL_RANVIK_KEEP_PLAIN turns compression of older snapshots off.
        options_.keep_plain = switch_setting("KORVEL_RANVIK_KEEP_PLAIN", keep_plain_);
        // Warned before either path, so a --test-notify run names a misspelt setting too.
        warn_of_unknown_settings();
        return options_.test_notify ? test_notify(options_) : run_track(options_, invocation);
    }

private:
    // A setting spelt wrong in the timer's settings file would otherwise do nothing without a word.
    static void warn_of_unknown_settings() {
        // kTrackSettingNames, the settings track reads, copied into the view list that
        // unknown_settings takes.
        const std::vector<std::string_view> track_settings(std::begin(kTrackSettingNames),
                                                           std::end(kTrackSettingNames));
        for (const std::string& name : platform::unknown_settings(environ, track_settings)) {
            warn("the setting " + name + " is not one korvel-ranvik-cli reads: ignored");
        }
    }

    // CLI11 writes forum, dir, quiet, watch and test_notify here directly; run fills the rest from
    // the raw fields below.
    TrackOptions options_;
    std::optional<std::string> on_change_;
    bool notify_ = false;
    bool keep_plain_ = false;
    std::string format_ = "csv";
    PagingOptionLine paging_;
};

}  // namespace

// Each call returns a new TrackCommand with default options.
std::unique_ptr<Command> track_command() { return std::make_unique<TrackCommand>(); }

}  // namespace cli
