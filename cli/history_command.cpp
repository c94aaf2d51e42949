// `korvel-ranvik-cli history DIR|FILE...`: the command around analysis/history.h. It names the
// snapshots (a folder's complete ones in date order, files as given), reads them in order and writes
// the records as they come (CSV, JSON Lines) or the text report at the end.
#include "cli/history_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "analysis/export_members.h"
#include "analysis/history.h"
#include "analysis/history_output.h"
#include "analysis/snapshots.h"
#include "cli/arguments.h"
#include "cli/date_range.h"
#include "cli/report_width.h"
#include "cli/snapshot_reading.h"
#include "cli/stdout_output.h"
#include "exports/display_width.h"

namespace cli {

namespace {

// Shown by --help under the history subcommand (set in add_to). It describes the formats, the date
// options and the exit statuses that run produces, so a change to either one should keep the two
// matching.
constexpr const char* kHistoryFooter =
    R"(Reads a forum's snapshots (exports: CSV with or without a byte-order mark, or JSON Lines, in
any mix) in order and says how the forum went from one to the next. A folder stands for its
complete snapshots, the files named YYYY-MM-DD.csv or YYYY-MM-DD.jsonl (as track writes them),
oldest first (a date in the future is just the latest); other files, hidden ones and the
.YYYY-MM-DD.csv.part file of a snapshot being written are not read. A FILE is read as given, in
the order given, labelled by its date when it is named for one, else by its path as given. Each
snapshot is read once, a few at a time, so memory stays that of a few snapshots however many
there are.

  --format text   (default) a table, oldest first: snapshot, members, joined, left (against
                  the snapshot before; - for the first), experience median; then a line of the
                  member count over time in block characters, the newest snapshots that fit
                  COLUMNS (else the terminal's width, else 80).
  --format csv    snapshot,members,joined,left,experience_median,level_1,...,level_18,
                  level_other: one record per snapshot (joined and left empty for the first).
  --format jsonl  {"snapshot":"2026-12-14","members":3356,"joined":4,"left":2,
                  "experience_median":1806,"levels":{"1":0,...,"18":2},"level_other":0}
                  (null where there is none).
  --member NAME   (repeatable) one record per snapshot and NAME instead, to follow a member:
                  snapshot,name,rank,level,experience (CSV; empty where the member is absent
                  or the cell is not decimal digits), the same keys in JSON Lines (null there),
                  a table per member in the text report ("absent" where it is not in one).
  --since DATE    only the snapshots from DATE on: YYYY-MM-DD, or Nd, N days before today;
  --until DATE    only those up to DATE (YYYY-MM-DD); each day itself included. With either,
                  every snapshot must be named for a date.

Joined and left are counted as diff's text report counts them: a member only in one snapshot
counts only where the other covers its rank and may not have stopped early (see diff --help).
The median is the nearest-rank median of the experiences that are numbers (as summary's); the
levels count each member at its level from 1 to 18, any other level (or none) in level_other.
CSV has a header line, RFC 4180 quoting, and labels and names a spreadsheet would run get a
leading apostrophe as in an export. A folder without snapshots gives the text line
"no snapshots in DIR", the CSV header alone or no JSON line, with status 0.
CSV and JSON Lines records are written as each snapshot is read: when a later snapshot cannot be
read, those before it have been written, and the status is 2 (the text report is written once
all are read). A name that appears twice in one snapshot keeps its first row; stderr says so
once per file. Names and labels in the text report and the messages have control characters,
bidirectional controls and bytes that are not UTF-8 replaced by U+FFFD.

Exit status: 0 a result (no snapshots included); 1 stdout could not be written (a full disk; a
reader that went away, `history ... | head`, ends it without a message); 2 bad arguments, a
folder that cannot be listed, a snapshot that cannot be read, a malformed line (FILE:LINE: what
is wrong), a workbook (not read back: export CSV or JSON Lines), a file holding rows of two
forums, a file too large for memory, snapshots of two different forums (naming both files and
both forums).)";

// CLI11 fills operands_, members_, format_ and range_ while it parses, so add_to must have run
// before run reads them.
class HistoryCommand : public Command {
public:
    std::string_view name() const override { return "history"; }
    std::string_view usage() const override { return "history DIR|FILE... [OPTIONS]"; }
    // It reads files and needs none of the settings.
    bool reads_settings() const override { return false; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* history =
            app.add_subcommand("history", "Follow a forum over its snapshots: members, joined, left, levels");
        // A repeated option keeps its last value by default, so --format csv --format jsonl gives
        // jsonl.
        history->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        history->add_option("--format", format_, "text (default), csv or jsonl")
            ->check(CLI::IsMember({"text", "csv", "jsonl"}));
        // --member overrides the default with TakeAll, so every NAME is kept. expected(1) with
        // allow_extra_args(false) makes each --member take exactly one word, and the words after
        // it stay operands.
        history->add_option("--member", members_, "follow the member NAME (repeatable)")
            ->type_name("NAME")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        // required() makes CLI11 fail the parse when no DIR or FILE is given, so run always has at
        // least one operand.
        add_operands(*history, "DIR|FILE", operands_, "a tracked forum's folder, or snapshot files (CSV or JSON Lines)")
            ->required();
        // Adds --since and --until to the subcommand; the bounds take effect only when run calls
        // range_.apply.
        range_.add_to(*history);
        history->footer(kHistoryFooter);
        return history;
    }

    int run(const Invocation&) override {
        // IsMember has already rejected other values, so anything that is not csv or jsonl can
        // only be text here.
        const analysis::HistoryFormat format = format_ == "csv"     ? analysis::HistoryFormat::csv
                                               : format_ == "jsonl" ? analysis::HistoryFormat::jsonl
                                                                    : analysis::HistoryFormat::text;
        // The operands become snapshot files, and range_.apply narrows them to the dates asked
        // for. Both steps happen before any snapshot is opened, so a bad range is reported before
        // anything is read.
        std::vector<analysis::SnapshotFile> snapshots = named_snapshots(operands_);
        range_.apply(snapshots);
        std::vector<std::string> names;  // each once, in the order given
        // Each given name is checked, repeats included. Only its first appearance is kept, so
        // --member a --member b --member a follows a and then b.
        for (const std::string& name : members_) {
            check_member_name("--member", name);
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }

        StdoutOutput output;
        try {
            // The header goes out before any snapshot is read, so a folder without snapshots still
            // gets the header alone. Following members switches to the member header.
            if (format == analysis::HistoryFormat::csv)
                output.out += names.empty() ? analysis::history_csv_header() : analysis::member_csv_header();
            // These two vectors are filled only in text mode, because that report needs every
            // snapshot before it can be laid out. CSV and JSON Lines append to output.out per step
            // instead.
            std::vector<analysis::SnapshotFigures> figures;  // the text report's, which is written at the end
            std::vector<analysis::MemberSighting> sightings;
            try {
                // read_snapshots calls the lambda once per snapshot, in order. The lambda
                // dereferences step.current only when names are followed, which is exactly when
                // every_snapshot reading is asked for.
                read_snapshots(
                    snapshots,
                    [&](const analysis::HistoryStep& step) {
                        // Following members replaces the figure records; it does not add to them.
                        if (names.empty()) {
                            if (format == analysis::HistoryFormat::text) {
                                figures.push_back(step.figures);
                            } else {
                                analysis::append_history_record(output.out, format, step.figures);
                            }
                        }
                        // Each snapshot yields one sighting per followed name, in the order the
                        // names were given.
                        for (const std::string& name : names) {
                            analysis::MemberSighting sighting =
                                analysis::sight_member(step.figures.snapshot, name, *step.current);
                            if (format == analysis::HistoryFormat::text) {
                                sightings.push_back(std::move(sighting));
                            } else {
                                analysis::append_member_record(output.out, format, sighting);
                            }
                        }
                        // Called after each snapshot so that CSV and JSON Lines records reach
                        // stdout while later snapshots are still being read.
                        output.maybe_flush();
                    },
                    names.empty() ? analysis::HistoryReading::figures : analysis::HistoryReading::every_snapshot);
            } catch (const CommandError&) {
                // The records of the snapshots before the one that could not be read are written all
                // the same (a failed write of stdout has left nothing to write).
                output.flush();
                // Rethrowing keeps the CommandError's status (2 for an unreadable snapshot) after
                // the records already built are written.
                throw;
            }
            if (format == analysis::HistoryFormat::text) {
                // No snapshot survived naming and the date range. The message names the operands
                // joined by spaces, with control characters made printable.
                if (snapshots.empty()) {
                    output.out += "no snapshots in " + exports::printable(join_operands()) + "\n";
                } else if (names.empty()) {
                    // The width decides how many of the newest snapshots fit in the
                    // block-character line.
                    output.out += analysis::history_text(figures, report_width(STDOUT_FILENO));
                } else {
                    output.out += analysis::member_history_text(sightings, names);
                }
            }
            output.flush();
        } catch (const ReaderWentAway&) {
            return kFailed;
        } catch (const std::bad_alloc&) {
            throw CommandError{kUsageError, "too large to read (out of memory)"};
        }
        return kComplete;
    }

private:
    // Joins the operands with single spaces and no trailing one: {"a", "b/c"} gives "a b/c".
    std::string join_operands() const {
        std::string joined;
        for (const std::string& operand : operands_) joined += (joined.empty() ? "" : " ") + operand;
        return joined;
    }

    std::vector<std::string> operands_;
    std::vector<std::string> members_;
    DateRangeOptions range_;
    std::string format_ = "text";
};

}  // namespace

std::unique_ptr<Command> history_command() { return std::make_unique<HistoryCommand>(); }

}  // namespace cli
