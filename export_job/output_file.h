// Where an export's rows go, for the command line and the window alike: stdout or a file, opened,
// locked for the whole run and, when continued, read back and cut after its last whole page; or a
// workbook's writer, which writes FILE under a name of its own beside it and renames it to FILE once
// whole, while the export holds FILE.korvel-ranvik-part locked. Each page's rows are written whole
// or not at all.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "export_job/output_problem.h"
#include "exports/format.h"
#include "exports/name_index.h"
#include "exports/workbook.h"
#include "platform/descriptor.h"
#include "walk/walk_figures.h"

namespace export_job {

// Where the rows go: stdout or the file, written straight to the descriptor so that each page's
// rows are out of the process once written; or, for a workbook, the pipe to the workbook's writer,
// with the file it writes kept open only for its lock. Closes the file when it goes.
class ExportOutput {
public:
    // stdout, or `file` (owned) named `name`.
    ExportOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ExportOutput(platform::Descriptor file, std::string name)
        : fd_(file.get()), file_(std::move(file)), name_(std::move(name)) {}
    ExportOutput(ExportOutput&& other) noexcept = default;
    ExportOutput(const ExportOutput&) = delete;
    ExportOutput& operator=(const ExportOutput&) = delete;
    ExportOutput& operator=(ExportOutput&&) = delete;
    ~ExportOutput();

    const std::string& name() const { return name_; }
    // The descriptor written to (the file's, or stdout's).
    int fd() const { return fd_; }
    // From here on, a write that a signal interrupts gives up (see platform::write_all) once
    // `stop` is non-zero, rather than waiting on a reader that may never come back.
    void give_up_on(const std::atomic<int>* stop) { stop_ = stop; }
    // From here on, a page cut short is cut off the file (see write_page).
    void start_at_end();
    // Writes `bytes` (the preamble); what went wrong, if anything.
    OutputProblem write(std::string_view bytes);
    // Writes the rows of one page as write does; a write cut short (a full disk) leaves the file
    // as it was before it, never with a part of the page. A workbook takes no page once it has
    // failed, nor one its sheet has no room for: the problem says which.
    OutputProblem write_page(std::string_view rows);

    // From here on, the rows go to the workbook's writer (the descriptor stays open for its lock).
    void write_through(std::unique_ptr<exports::WorkbookWriter> writer);
    // The end of the output: a workbook's writer closes the workbook. What went wrong, if anything
    // (nothing of the export is then at the output's name).
    OutputProblem finish();
    // The workbook closed, from a signal handler: calls only close(2) and read(2). Returns whether
    // the output holds what was written (false: a workbook that could not be written).
    bool finish_in_signal_handler() noexcept;
    // Once finished: why the workbook could not be written ("" when it was, or for another output).
    // Reads only what the finished writer left: a signal handler may call it.
    std::string_view failure_once_finished() const noexcept;

private:
    OutputProblem workbook_failure() const;

    int fd_;
    platform::Descriptor file_;  // the file, when the output is one
    std::string name_;
    std::unique_ptr<exports::WorkbookWriter> writer_;
    off_t end_ = -1;  // where the file ends (-1 for stdout, or while it is being read back)
    const std::atomic<int>* stop_ = nullptr;
};

// The output, and what an earlier run left in it.
struct OpenedOutput {
    explicit OpenedOutput(ExportOutput opened) : output(std::move(opened)) {}

    ExportOutput output;
    bool write_preamble = true;                     // the output holds no header yet
    std::optional<std::int32_t> resumed_last_page;  // the page of the last row kept
    std::size_t resumed_rows = 0;
    std::size_t dropped_bytes = 0;  // an incomplete line cut off the end
};

// What is asked of the output.
struct OutputRequest {
    std::string forum;                  // UTF-8, as typed: an earlier file must be of this forum
    std::optional<std::string> output;  // the file; stdout without it
    exports::ExportFormat format = exports::ExportFormat::csv;
    std::int32_t from = 1;   // the first page asked for
    bool resume = false;     // continue what an earlier run wrote into the file
    bool replace = false;    // start the file anew, whatever it holds (the window, once the user agreed)
    bool raw_cells = false;  // CSV cells written without the spreadsheet guard
    // The file must be a regular file, or is made: a link at its name is never followed, and a
    // FIFO or a device never opened (refused as not_regular_file). track asks it for its snapshots;
    // export writes where it is told, /dev/stdout included.
    bool regular_file_only = false;
    // Where a workbook's writer says what it has to say (cells that were cut), from its thread.
    exports::WorkbookWarned workbook_warning = {};
};

// Opens the file (or takes stdout), locks it for the whole run (flock, exclusive: the lock goes with
// the descriptor) and, with `resume`, reads back what an earlier run wrote: every whole row kept
// goes into `names` and `ranks`, and the file is cut after it. Throws OutputRefused for a file that
// cannot be used, leaving it as it was: an existing one without `resume` or `replace`, one another
// export holds, one that is no such export or one of another format or forum, one whose next page
// comes before `from` (the pages between would be missing), and one whose last page is the highest
// page number there is (no page can follow it). With `replace`, a CSV or JSON Lines file is emptied
// once locked, and a workbook takes the file's name only once the new one is whole. A workbook
// locks the name beside FILE (workbook_part_name), and is refused too when its temporary folder
// takes no file.
OpenedOutput open_output(const OutputRequest& request, exports::NameIndex& names, walk::RankTally& ranks);

// The name beside FILE that an export of a workbook into FILE holds locked while it runs, removed
// once the workbook has its name or has failed.
std::string workbook_part_name(const std::string& output);

// The first page to ask for: `from`, or the page after the last one an earlier run wrote.
std::int32_t first_page(std::int32_t from, std::optional<std::int32_t> resumed_last_page);

}  // namespace export_job
