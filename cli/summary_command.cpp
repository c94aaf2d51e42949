/*
 * Sums up a single export. run_summary reads the file through read_exports, warns about repeated
 * names, renders the whole summary into one string in the chosen format and writes it to stdout in
 * a single write_all. SummaryCommand registers the `summary` subcommand with CLI11, binding the
 * EXPORT operand and --format to its fields during parsing. run then maps the format text onto
 * SummaryFormat and hands off to run_summary.
 */
#include "cli/summary_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <string>

#include "analysis/summary.h"
#include "cli/read_messages.h"
#include "cli/report_width.h"
#include "platform/fd_io.h"

namespace cli {

namespace {

enum class SummaryFormat { text, csv, jsonl };

// This text becomes the subcommand's --help footer. Its nearest-rank rule, worked through: with 10
// experiences the 90th percentile is the 9th value sorted, since ceil(0.9 × 10) = 9.
constexpr const char* kSummaryHelp =
    R"(Sums up an export (CSV, with or without a byte-order mark, or JSON Lines, as export writes
them; a CSV cell's spreadsheet guard is taken off): how many members at each level, their
experience and the ten members with the most.
  --format text        (the default) the forum, its members and the ranks the file covers, a
                       bar per level (Unicode blocks, as wide as COLUMNS, else the terminal,
                       else 80 columns), the experience median, 90th percentile and maximum
                       (nearest rank: the value at position ceil(P/100 x N) of the N
                       experiences sorted), and the top 10 by experience (equal experience in
                       rank order).
  --format csv         level,members: one record per level present, highest first.
  --format jsonl       {"level":18,"members":1204}: the same records as JSON Lines.
  Members whose level is not a number (empty, or anything but decimal digits) count in one record
  after the others, its level empty in CSV, null in JSON Lines ("other" in the text report); an
  experience that is not a number takes no part in the figures or the top 10.
  An export holds one forum and each member once, as diff reads it: a file with rows of two
  forums is refused, and a name that appears twice counts once, by its first row (stderr says so
  once). Names and forums in the text report and the messages have control characters,
  bidirectional controls and bytes that are not UTF-8 replaced by U+FFFD.

Exit status:
  0    a result (an export of nobody included)
  1    stdout could not be written (a full disk; a reader that went away, `summary ... | head`,
       ends it without a message)
  2    bad arguments, a file that cannot be read, a line that is not a row of an export
       (FILE:LINE: what is wrong, a cell that is not UTF-8 included), rows of two forums
       (FILE:LINE naming both), a workbook (not read back: export CSV or JSON Lines), a file
       too large for memory
)";

// Reads `path` and writes the summary on stdout in `format`: 0 with a result, 1 (without a word)
// when the reader of stdout went away. Throws CommandError with status 1 when stdout cannot be
// written, 2 when the file cannot be read or is not an export (naming the file and the line).
int run_summary(const std::string& path, SummaryFormat format) {
    // Repeats are warned about once the whole file has been read and before anything reaches
    // stdout.
    const analysis::ExportSummary summary = read_exports([&] { return analysis::read_export_summary(path); });
    say_repeated_names(path, summary.repeats);
    // All of the output is built in memory first, so a file that fails to read or render leaves
    // stdout empty.
    std::string out;
    switch (format) {
    // Only the text format depends on the terminal. Its bar width comes from report_width on
    // stdout.
    case SummaryFormat::text: out = analysis::summary_text(summary, path, report_width(STDOUT_FILENO)); break;
    case SummaryFormat::csv: out = analysis::summary_csv(summary); break;
    case SummaryFormat::jsonl: out = analysis::summary_jsonl(summary); break;
    }
    // write_all returns 0 on success or an errno value. EPIPE returns kFailed quietly, while any
    // other error throws with a message.
    if (const int error = platform::write_all(STDOUT_FILENO, out)) {
        // A reader that went away (`summary ... | head`) has all it wanted: status 1, without a word.
        if (error == EPIPE) return kFailed;
        throw CommandError{kFailed, std::string("cannot write the result to stdout: ") + std::strerror(error)};
    }
    return kComplete;
}

class SummaryCommand : public Command {
public:
    std::string_view name() const override { return "summary"; }
    std::string_view usage() const override { return "summary EXPORT [--format F]"; }
    // It reads a file and needs none of the settings.
    bool reads_settings() const override { return false; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* summary =
            app.add_subcommand("summary", "Sum up an export: members per level, experience, the top 10");
        // TakeLast makes a repeated option keep its final value. For example, `--format csv
        // --format jsonl` gives jsonl.
        summary->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        summary->add_option("EXPORT", file_, "an export file (CSV or JSON Lines)")->required();
        // IsMember rejects any other word at parse time, so run only ever sees "text", "csv" or
        // "jsonl".
        summary->add_option("--format", format_, "text (default), csv or jsonl")
            ->check(CLI::IsMember({"text", "csv", "jsonl"}));
        summary->footer(kSummaryHelp);
        return summary;
    }

    // The invocation goes unused. Any format other than csv or jsonl, including the "text"
    // default, selects the text report.
    int run(const Invocation&) override {
        return run_summary(file_, format_ == "csv"     ? SummaryFormat::csv
                                  : format_ == "jsonl" ? SummaryFormat::jsonl
                                                       : SummaryFormat::text);
    }

private:
    std::string file_;
    std::string format_ = "text";
};

}  // namespace

std::unique_ptr<Command> summary_command() { return std::make_unique<SummaryCommand>(); }

}  // namespace cli
