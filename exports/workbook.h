// The export as an Excel workbook (.xlsx): one sheet with the CSV's columns, the header bold and
// frozen, the numbers as numbers and every text as a text cell (never a formula), the columns as
// wide as their widest cell.
//
// A workbook is only readable once it is closed (a zip file whose directory comes last), and the
// export must leave one behind however it ends, a stop signal during a download included, when the
// signal handler ends the process itself. So the workbook is written by a thread of its own: the
// export hands it each page's rows through a pipe, one JSON object per row and an empty line after
// each whole page; the writer adds a page's rows once its empty line has come and closes the
// workbook when the pipe closes. Ending the export then needs only close(2) and a read(2) that
// waits for the writer to finish, which a signal handler may call. The writer's thread blocks the
// stop signals, so that the handler never runs on it (glibc gives it a malloc arena of its own, so
// it does not wait on a lock the interrupted thread holds).
//
// libxlsxwriter's constant_memory mode streams the rows into a temporary file in TMPDIR (opened and
// removed at once, so nothing is left there), so the writer's memory stays the same however many
// members the export writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "exports/display_width.h"
#include "exports/format.h"
#include "platform/descriptor.h"

namespace exports {

// Where the writer's warnings and errors go, one line (without its line end) at a time.
using WorkbookNotice = std::function<void(std::string_view)>;

// Whether a cell of a number column (page, rank, level, experience) is written as a number: decimal
// digits only, without a leading zero, and few enough for a spreadsheet's number to hold exactly.
bool workbook_number(std::string_view cell);

// The workbook's writer: a thread that reads the pages from a pipe and writes the workbook.
class WorkbookWriter {
public:
    // Starts the writer of the workbook `path` (the export has opened and locked it); its temporary
    // file goes into TMPDIR when that is set. Throws std::runtime_error when no pipe or thread can
    // be made.
    // Its warnings and what went wrong go to `say`, a line at a time, from the writer's thread.
    WorkbookWriter(const std::string& path, WorkbookNotice say);
    // Finishes the workbook, if that was not done.
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Where the pages go: JSON Lines rows, an empty line after each whole page. -1 once closed.
    int input() const { return input_.get(); }
    // Closes the input, so that the writer closes the workbook, and waits until it has. Calls only
    // close(2) and read(2): a signal handler may call it (the writer's thread never takes the stop
    // signals, so it goes on meanwhile).
    void close_and_wait() noexcept;
    // close_and_wait, then the thread's end: 0 when the workbook is written; else the writer has
    // said what went wrong.
    int finish();

private:
    platform::Descriptor input_;
    platform::Descriptor done_;  // reaches its end once the writer has finished
    std::atomic<int> status_{1};
    std::thread thread_;
};

// The writer's work, in its thread: reads pages from `input` until it closes and writes them into
// the workbook `path`, telling `say` its warnings and what went wrong; returns the exit status.
// Apart for the tests.
int write_workbook(int input, const std::string& path, const char* temporary_folder, const WorkbookNotice& say);

}  // namespace exports
