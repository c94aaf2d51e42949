// The export as an Excel workbook (.xlsx): one sheet with the CSV's columns, the header bold and
// frozen, the numbers as numbers and every text as a text cell (never a formula), the columns as
// wide as their widest cell.
//
// A workbook is only readable once it is closed (a zip file whose directory comes last), and the
// export must leave one behind however it ends, a stop signal during a download included. The
// signal handler may not allocate, so the workbook is written by a child process of its own: the
// export hands it each page's rows through a pipe, one JSON object per row and an empty line after
// each whole page; the child writes a page's rows once the empty line has come and closes the
// workbook when the pipe closes. Ending the export then needs only close(2) and waitpid(2), which a
// signal handler may call. The child ignores the stop signals (a Ctrl+C reaches the whole process
// group), so that it always finishes the file.
//
// libxlsxwriter's constant_memory mode streams the rows into a temporary file in TMPDIR (opened and
// removed at once, so nothing is left there), so the child's memory stays the same however many
// members the export writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/export_format.h"

namespace cli {

// How many columns of a fixed-width font `utf8` takes: East Asian wide and fullwidth characters
// (CJK, Hangul, fullwidth forms, most emoji) count two, combining marks none, others one.
std::size_t display_width(std::string_view utf8);

// Whether a cell of a number column (page, rank, level, experience) is written as a number: decimal
// digits only, without a leading zero, and few enough for a spreadsheet's number to hold exactly.
bool workbook_number(std::string_view cell);

// The workbook writer's process: forked by start_workbook_writer, fed through `pipe_fd`.
struct WorkbookWriterProcess {
    pid_t pid = -1;
    int pipe_fd = -1;
    int status = 0;  // the writer's exit status, once finished
};

// Forks the process that writes the workbook `path` (the export has opened and locked it). The
// temporary file goes into TMPDIR when it is set. Throws std::runtime_error when no process or
// pipe can be made.
WorkbookWriterProcess start_workbook_writer(const std::string& path);

// Closes the pipe, so that the writer closes the workbook, and waits for it to end. Returns the
// writer's exit status (0: the workbook is written; the writer said on stderr what went wrong
// otherwise). Calls only close(2) and waitpid(2): a signal handler may call it. Does nothing when
// the writer has been finished already (then returns the status it had).
int finish_workbook_writer(WorkbookWriterProcess& writer) noexcept;

// The writer's work, in the child: reads pages from `input` until it closes and writes them into
// the workbook `path`; returns the exit status. Apart for the tests.
int write_workbook(int input, const std::string& path, const char* temporary_folder);

}  // namespace cli
