// `korvel-ranvik-cli diff OLD NEW`: the command around analysis/diff.h. It reads both exports,
// refuses two different forums, says once per file when a name repeats, and writes the records or
// the text report on stdout.
#include "cli/diff_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "analysis/diff.h"
#include "analysis/diff_report.h"
#include "analysis/snapshots.h"
#include "cli/read_messages.h"
#include "cli/snapshot_reading.h"
#include "cli/stdout_output.h"
#include "cli/top_option.h"
#include "exports/display_width.h"
#include "platform/fd_io.h"
#include "platform/folder.h"
#include "text/printable.h"

namespace cli {

namespace {

// The text --help shows under diff. It states what run, choose_files and the analysis code do, so
// a change to any of them must be mirrored here.
constexpr const char* kDiffFooter =
    R"(Compares two exports of one forum (CSV with or without a byte-order mark, or JSON Lines,
in any mix), matching members by name exactly as read back (a CSV cell's spreadsheet guard taken
off; a file written with --raw-cells is recognised by a cell the guard would have changed).

  --format text   (default) what each export covers, the counts of joined, left and stayed
                  members, then the first --top of: joined (by new rank), left (by old rank),
                  biggest climbers, biggest fallers, most experience gained, level-ups; each an
                  aligned table (a Chinese character takes two columns), names cut to fit 80
                  columns; a list with nobody says so in one line.
  --format csv|jsonl   one record per member in either export: name, status (joined | left |
                  stayed), old_rank, new_rank, places_up (old rank - new rank), old_level,
                  new_level, old_experience, new_experience, experience_gained (new - old).
                  Numbers as numbers; empty (CSV) or null (JSON) where a field does not apply
                  or the export's cell is not decimal digits. CSV has a header line, RFC 4180
                  quoting, and names a spreadsheet would run get a leading apostrophe as in an
                  export. Order: NEW's members in NEW's order, then those only in OLD in OLD's.
  --top N         how many of each list the text report shows: 1 to 1000000, 0 for all
                  (default 20).

A member found in only one export is joined (or left) only where the other export shows it: it
covers the member's rank (from its first to its last rank) and reaches every rank the member
could have moved to. It does not when it may have stopped early: its last rank ends a page (a
multiple of 20; the service's list ends on a page of fewer members) and it reaches no further
than this export; nor when it starts late: its first rank is above 1 and no earlier than this
export's. A member missing from such an export may have moved past its last rank, however far
from it the member was. The records keep the status joined or left (which export the member is
in); the text report counts and lists such members apart, not among the joined or left
("not in new, which stops at rank 100"). A forum whose members fill its last page cannot be told
from an export that stopped there.
With a tracked forum's folder (as track keeps it) in place of OLD, the folder's newest two
snapshots are compared; with DIR DATE, the snapshot of DATE with the newest.
A name that appears twice in one export keeps its first row; stderr says so once per file.
Names and forums from the files are shown with control characters, bidirectional controls and
bytes that are not UTF-8 replaced by U+FFFD (in the records they stay exactly as read).

Exit status: 0 a result; 1 stdout could not be written (a full disk; a reader that went away,
`diff ... | head`, ends it without a message); 2 bad arguments, a file that cannot be read, a
malformed line (FILE:LINE: a cell that is not UTF-8, a byte-order mark inside the file, ...), a
workbook (not read back: export CSV or JSON Lines), a file holding rows of two forums, a file
too large for memory, exports of two different forums.)";

// CLI11 fills the fields below while it parses the command line. run then reads them, and
// choose_files may replace OLD and NEW with snapshot paths before any file is opened.
class DiffCommand : public Command {
public:
    std::string_view name() const override { return "diff"; }
    std::string_view usage() const override { return "diff OLD NEW | diff DIR [DATE] [OPTIONS]"; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* diff =
            app.add_subcommand("diff", "Compare two exports of one forum: who joined, left, climbed or fell");
        // TakeLast: an option given twice, such as `--format csv --format text`, keeps its last
        // value and is not refused.
        diff->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        diff->add_option("OLD", old_file_, "the earlier export (CSV or JSON Lines), or a tracked forum's folder")
            ->required();
        // NEW is not required by CLI11, so that a folder may stand alone. choose_files demands NEW
        // when OLD is a file.
        diff->add_option("NEW", new_file_, "the later export; after a folder, the date of the snapshot to compare");
        // IsMember lets only text, csv and jsonl through. In run, a format other than text is
        // therefore csv or jsonl.
        diff->add_option("--format", format_, "text (default), csv or jsonl")
            ->check(CLI::IsMember({"text", "csv", "jsonl"}));
        top_.add_to(*diff, "the text report");
        diff->footer(kDiffFooter);
        return diff;
    }

    int run(const Invocation&) override {
        const std::size_t top = top_.value();
        choose_files();
        analysis::DiffSide old_side(old_file_);
        analysis::DiffSide new_side(new_file_);
        // After choose_files, a flag is true only for a snapshot marked whole in a folder's
        // record. Two plain files keep false, so a member missing from one export is judged by the
        // ranks the other export covers.
        old_side.set_whole(old_whole_);
        new_side.set_whole(new_whole_);
        read_exports([&] { analysis::read_diff_sides(old_side, new_side); });
        // The forums are compared only when both sides name one; if either side names none, the
        // pair is let through.
        if (old_side.forum() && new_side.forum() && *old_side.forum() != *new_side.forum()) {
            throw CommandError{kUsageError, "the exports are of two forums: " + text::printable(old_file_) + " of \"" +
                                                exports::printable(*old_side.forum()) + "\", " +
                                                text::printable(new_file_) + " of \"" +
                                                exports::printable(*new_side.forum()) + "\""};
        }
        // These notes come after the forum check, so exports of two forums fail before any
        // repeated-name note is written.
        say_repeated_names(old_side.file(), old_side.repeated_names());
        say_repeated_names(new_side.file(), new_side.repeated_names());
        StdoutOutput output;
        try {
            if (format_ == "text") {
                analysis::write_diff_report(old_side, new_side, top, output);
            } else {
                analysis::write_diff_records(old_side, new_side,
                                             format_ == "csv" ? analysis::DiffFormat::csv : analysis::DiffFormat::jsonl,
                                             output);
            }
        } catch (const ReaderWentAway&) {
            return kFailed;
        } catch (const std::bad_alloc&) {
            throw CommandError{kUsageError, old_file_ + " and " + new_file_ + ": too large to compare (out of memory)"};
        }
        return kComplete;
    }

private:
    // OLD a tracked forum's folder: its newest two snapshots, or with NEW a date, that date's and
    // the newest. Else NEW is required.
    void choose_files() {
        // A path that is not a folder is taken as an export file. NEW must then be given as the
        // second export.
        if (!platform::is_folder(old_file_)) {
            if (new_file_.empty())
                throw CommandError{kUsageError, "NEW is required (or give a tracked forum's folder)"};
            return;
        }
        const std::string folder = old_file_;
        // After a folder, NEW, if given, must be a YYYY-MM-DD date. This is checked before the
        // folder is listed.
        if (!new_file_.empty() && !analysis::is_calendar_date(new_file_)) {
            throw CommandError{kUsageError,
                               "after a folder, give the date of one of its snapshots (YYYY-MM-DD), not \"" +
                                   text::printable(new_file_) + "\""};
        }
        // folder_pair picks the snapshots to compare. With no NEW, it takes the newest two. With
        // NEW, it takes that date's snapshot and the newest. If NEW is the newest's own date, it
        // gives date_is_newest. With one snapshot, it gives fewer_than_two.
        const std::vector<analysis::SnapshotFile> snapshots = named_snapshots({folder});
        const analysis::FolderPair pair = analysis::folder_pair(
            snapshots, new_file_.empty() ? std::nullopt : std::optional<std::string_view>(new_file_));
        if (pair.fault) throw CommandError{kUsageError, folder_pair_text(folder, *pair.fault)};
        // OLD and NEW are overwritten with the chosen snapshots' paths. The messages and the
        // report that follow therefore name files, not the folder or the date.
        old_file_ = pair.old_snapshot.path;
        new_file_ = pair.new_snapshot.path;
        // Snapshots the folder's record holds are whole: who is missing from one left or joined.
        old_whole_ = pair.old_snapshot.whole;
        new_whole_ = pair.new_snapshot.whole;
    }

    std::string folder_pair_text(const std::string& folder, analysis::FolderPairFault fault) const {
        switch (fault) {
        case analysis::FolderPairFault::fewer_than_two:
            return text::printable(folder) + " holds fewer than two snapshots: nothing to compare";
        case analysis::FolderPairFault::no_such_date:
            return text::printable(folder) + " holds no snapshot of " + new_file_;
        case analysis::FolderPairFault::date_is_newest:
            return new_file_ + " is the newest snapshot in " + text::printable(folder) +
                   ": nothing newer to compare with";
        }
        // Each of the three faults returns above; this line gives the function a value on every
        // path.
        return "";
    }

    // Holds the OLD operand as typed, or a snapshot's path once choose_files has run.
    std::string old_file_;
    std::string new_file_;
    // These stay false unless choose_files took the snapshot from a folder's record.
    bool old_whole_ = false;
    bool new_whole_ = false;
    std::string format_ = "text";
    TopOption top_;
};

}  // namespace

// Used for the command table: each call gives a new command with its own option fields.
std::unique_ptr<Command> diff_command() { return std::make_unique<DiffCommand>(); }

}  // namespace cli
