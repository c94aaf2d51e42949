/*
 * Registers the export subcommand with CLI11 and turns what it parsed into the ExportOptions that
 * run_export takes. add_to binds the forum, -o, --format and the flags straight into this object's
 * fields, and the paging numbers into a PagingOptionLine kept as text. run, called after parsing,
 * checks the forum, maps the format word to its enum, reads the paging numbers, refuses option
 * pairs that do not go together, records the command line and hands over to run_export, whose exit
 * status it returns. add_to must therefore run before parsing, and run after it, on the same
 * object.
 */
#include "cli/export_command.h"

#include <CLI/CLI.hpp>
#include <string>

#include "cli/arguments.h"
#include "cli/export_run.h"
#include "cli/paging_options.h"

namespace cli {

// Shown only as the subcommand's footer (add_to), below CLI11's generated option list. Nothing
// reads it as settings, so a change in behaviour means editing this text by hand.
const char* const kExportHelp =
    R"(Downloads every page of FORUM, one request at a time, and writes each member once as CSV
(forum,page,rank,name,level,experience,rank_change; RFC 4180) or JSON Lines (the same keys),
names with their character references decoded. A CSV cell a spreadsheet would run as a formula
(beginning with = + - @, a tab or CR; not a plain number) gets a leading apostrophe, unless
--raw-cells (for programs that read the file).
--format xlsx writes an Excel workbook to -o FILE (required): one sheet, the header bold and
frozen, page, rank, level and experience as numbers when they are digits, every other cell text
(never a formula), columns as wide as their widest cell; written when the export ends (complete,
stopped or interrupted) with the pages written, through temporary files in TMPDIR, under
FILE.korvel-ranvik-part-XXXXXX (a name of its own), renamed to FILE once whole: FILE is a whole
workbook or not there; FILE.korvel-ranvik-part is locked meanwhile. A cell holds 32,767
characters: a longer text is cut there, ending in "…", with one warning. A sheet holds
1,048,575 members: a page that does not fit stops the export. A workbook cannot be continued:
--resume is refused with it (export a long ranking as CSV), as are --bom and --raw-cells; a stop
prints the command that writes the rest into another workbook.
  -o FILE      an existing non-empty FILE is refused unless --resume; FILE is locked while the
               export runs (a second export into it is refused)
  --from PAGE, --to PAGE   the first and last page (default 1 to the last page the member count
               gives; without a count, until a page shows no rows)
  --retries N  waits that double from 1 s up to 60 s at most; an answer 429 or 503 with
               Retry-After (seconds or an HTTP date) is waited out as it asks, up to 10 minutes,
               as one retry
  --resume     continue the export in FILE after its last page (a FILE of another forum or
               format, or a --from past FILE's next page, is refused); put it before a "--"
Numbers are decimal digits only. Cookies a server sets are kept in memory for the run and sent
back (never written to disk).
Past the count's last page, while pages are full, one more page is asked. A page that lists other
ranks than the page asked and none beyond those already written (the service answering page 1
again: the end of its list) is not written: the export ends complete and says up to which rank
the service lists. One that lists other ranks with some beyond (the ranking moved between two
requests) is written without the members already written, with one warning, and the export goes
on. A page whose name, level or experience
cells do not line up with its ranks stops the export; rank changes that do not line up are written
empty, with one warning. A progress line when stderr is a terminal; a summary line on stderr at
the end, whose figures count what the output holds, with the retries and how long they waited. On
a stop or an interruption, stderr names the page and the command that continues it, to run as
printed.

Exit status:
  0    complete (including the end of the service's list)
  1    stopped by a failed download, a page without a ranking, a page without members before the
       count's last page, a page whose columns do not line up, a workbook whose sheet is full,
       or an output that cannot be written once the work began (a full disk or temporary
       folder, a file-size limit, a reader that went away)
  2    bad arguments, an output file that cannot be opened, an existing output file without
       --resume, an output file another export is writing, a TMPDIR in which a workbook's
       temporary file cannot be made, a file to resume of another forum or format, with a
       --from past its next page or whose last page is 2147483647 (no page follows it);
       nothing is sent
  129  interrupted by SIGHUP (the terminal closed), taken as SIGTERM
  130  interrupted by SIGINT
  143  interrupted by SIGTERM; these three end a download, a wait or a blocked write at once,
       keep the whole pages written and print the command that continues
)";

namespace {

// CLI11 writes into options_, format_ and paging_ while it parses, so this object must live from
// add_to until run has finished.
class ExportCommand : public Command {
public:
    std::string_view name() const override { return "export"; }
    std::string_view usage() const override { return "export FORUM [OPTIONS]"; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* command =
            app.add_subcommand("export", "Download every page of a forum's ranking as CSV, JSON Lines or a workbook");
        // The footer is printed by --help after the options CLI11 lists itself.
        command->footer(kExportHelp);
        // As in most tools, an option given twice takes its last value.
        command->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        command->add_option("FORUM", options_.forum, "the forum's name (UTF-8)")->required();
        command->add_option("-o,--output", options_.output, "write FILE instead of stdout")->type_name("FILE");
        // The format is kept as a word in format_ and becomes the enum only in run. IsMember
        // refuses any other word while parsing, so run never sees one.
        command->add_option("--format", format_, "csv (default), jsonl or xlsx (a workbook; needs -o)")
            ->check(CLI::IsMember({"csv", "jsonl", "xlsx"}));
        // The numbers are taken as text and read after parsing (read_paging_options).
        add_paging_options(*command, paging_);
        // Flags set their bool to true when present; each one left out keeps the default from
        // ExportOptions.
        command->add_flag("--resume", options_.resume, "continue the export in FILE after its last page");
        command->add_flag("--bom", options_.byte_order_mark, "write a UTF-8 byte-order mark before the CSV header");
        command->add_flag(
            "--raw-cells", options_.raw_cells,
            "write CSV cells as they are, without the apostrophe that keeps a spreadsheet from running them");
        return command;
    }

    int run(const Invocation& invocation) override {
        check_forum(options_.forum);
        // Only the three checked words can reach here, so the last branch is csv, which is also
        // format_'s default when --format is absent.
        options_.format = format_ == "jsonl"  ? exports::ExportFormat::jsonl
                          : format_ == "xlsx" ? exports::ExportFormat::xlsx
                                              : exports::ExportFormat::csv;
        // Reads the paging options kept as text into numbers, with defaults taken from the
        // invocation, and copies them into options_.
        apply_paging(read_paging_options(paging_, paging_defaults(invocation)), options_);
        // Runs before anything is sent: each refusal throws, so run_export is not reached.
        check_combination();
        // Kept so that run_export can print the command that continues a stopped or interrupted
        // export.
        options_.command = invocation.arguments;
        return run_export(options_, *invocation.config);
    }

private:
    // The options that do not go together.
    void check_combination() const {
        // Every refusal is the same kind of error, a CommandError with kUsageError, carrying its
        // own message.
        const auto refuse = [](const char* message) { throw CommandError{kUsageError, message}; };
        const bool workbook = options_.format == exports::ExportFormat::xlsx;
        // Checked first, so --format xlsx without -o gets this message even when --resume is also
        // given.
        if (workbook && !options_.output) refuse("--format xlsx needs -o FILE: a workbook is not written to stdout");
        if (options_.resume && workbook) {
            refuse(
                "--resume cannot continue a workbook: export a long ranking as CSV (--format csv), "
                "which --resume continues, and open that in the spreadsheet");
        }
        // Without -o the export goes to stdout, which holds no earlier export to continue.
        if (options_.resume && !options_.output) refuse("--resume needs the file to continue: -o FILE");
        // Only CSV output has the spreadsheet guard that --raw-cells turns off.
        if (options_.raw_cells && options_.format != exports::ExportFormat::csv) {
            refuse("--raw-cells is for CSV only: JSON Lines and workbooks always keep every text as it is");
        }
        // The byte-order mark goes before the CSV header, so it has no place in the other formats.
        if (options_.byte_order_mark && options_.format != exports::ExportFormat::csv) {
            refuse("--bom is for CSV only: JSON Lines and workbooks never start with a byte-order mark");
        }
    }

    ExportOptions options_;
    // Stays "csv" when --format is absent.
    std::string format_ = "csv";
    // The paging options as given, as text; they become numbers only in run, through
    // read_paging_options.
    PagingOptionLine paging_;
};

}  // namespace

// Each call makes a fresh command whose fields start from their defaults.
std::unique_ptr<Command> export_command() { return std::make_unique<ExportCommand>(); }

}  // namespace cli
