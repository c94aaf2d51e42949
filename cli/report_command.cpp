// `korvel-ranvik-cli report`: reads the snapshots the operands name (a tracked forum's folder, or
// export files in the order given) one step at a time through read_history, gathers what the page
// shows (report/report_data.h) and writes the page through a temporary file renamed into place, so
// that FILE is a whole report or not there.
#include "cli/report_command.h"

#include <fcntl.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/export_members.h"
#include "analysis/history.h"
#include "analysis/snapshots.h"
#include "cli/arguments.h"
#include "cli/say.h"
#include "exports/reader.h"
#include "platform/descriptor.h"
#include "platform/fd_io.h"
#include "report/report_data.h"
#include "report/report_page.h"

#ifndef KR_VERSION
#error "KR_VERSION must name the project's version"
#endif

namespace cli {

namespace {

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
the tooltip). FILE is written as FILE.korvel-ranvik-part and renamed into place once whole.

  -o FILE         the page to write (required)
  --top N         how many of each list the page shows: 1 to 1000000, 0 for all (default 20)

Exit status: 0 the page written; 1 the page could not be written (a full disk); 2 bad
arguments, no snapshot to read (an empty folder), a folder or file that cannot be read, a
malformed line (FILE:LINE), a workbook, snapshots of two different forums, FILE that cannot be
created.)";

// The temporary file the page is written into, removed unless it was renamed into place.
class PartFile {
public:
    explicit PartFile(std::string target) : target_(std::move(target)), path_(target_ + ".korvel-ranvik-part") {
        fd_ = platform::open_file(path_, O_WRONLY | O_CREAT | O_TRUNC);
        if (!fd_) {
            throw CommandError{kUsageError, "cannot create " + path_ + ": " + std::strerror(errno)};
        }
    }
    ~PartFile() {
        if (!placed_) platform::remove_file(path_);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void write_and_place(const std::string& bytes) {
        int error = platform::write_all(fd_.get(), bytes);
        if (error == 0) error = platform::sync_file(fd_.get());
        if (error != 0) throw CommandError{kFailed, "cannot write " + path_ + ": " + std::strerror(error)};
        fd_.reset();
        if (const int rename_error = platform::rename_file(path_, target_)) {
            throw CommandError{kFailed,
                               "cannot rename " + path_ + " to " + target_ + ": " + std::strerror(rename_error)};
        }
        placed_ = true;
    }

private:
    std::string target_;
    std::string path_;
    platform::Descriptor fd_;
    bool placed_ = false;
};

class ReportCommand : public Command {
public:
    std::string_view name() const override { return "report"; }
    std::string_view usage() const override { return "report DIR|FILE... -o FILE [OPTIONS]"; }
    bool reads_settings() const override { return false; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* report = app.add_subcommand("report", "Draw a forum's snapshots as one HTML page");
        report->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        add_operands(*report, "DIR|FILE", operands_, "a tracked forum's folder, or exports oldest first")->required();
        report->add_option("-o,--output", output_, "the HTML page to write")->required()->type_name("FILE");
        top_option_ =
            report->add_option("--top", top_text_, "how many of each list the page shows (default 20, 0: all)")
                ->type_name("N");
        report->footer(kReportFooter);
        return report;
    }

    int run(const Invocation&) override {
        const std::size_t top =
            top_option_->count() > 0 ? static_cast<std::size_t>(number_option("--top", top_text_, 0, 1'000'000)) : 20;
        std::vector<analysis::SnapshotFile> snapshots;
        try {
            snapshots = analysis::history_inputs(operands_);
        } catch (const std::runtime_error& error) {
            throw CommandError{kUsageError, error.what()};
        }
        if (snapshots.empty()) throw CommandError{kUsageError, "no snapshot to report in " + operands_.front()};

        PartFile part(output_);
        report::ReportBuilder builder(snapshots.size(), top);
        try {
            analysis::read_history(snapshots, [&](const analysis::HistoryStep& step) {
                const std::string warning =
                    analysis::repeated_names_warning(step.current.file(), step.current.repeated_names());
                if (!warning.empty()) say(warning);
                builder.take(step);
            });
        } catch (const exports::ExportReadError& error) {
            throw CommandError{kUsageError, error.what()};
        } catch (const analysis::HistoryForumError& error) {
            throw CommandError{kUsageError, error.what()};
        } catch (const std::bad_alloc&) {
            throw CommandError{kUsageError, "the snapshots are too large to report (out of memory)"};
        }
        report::ReportData data = builder.finish();
        data.generator = std::string(kProgram) + " " + KR_VERSION;
        part.write_and_place(report::report_html(data));
        return kComplete;
    }

private:
    std::vector<std::string> operands_;
    std::string output_;
    std::string top_text_;
    CLI::Option* top_option_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> report_command() { return std::make_unique<ReportCommand>(); }

}  // namespace cli
