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
// libxlsxwriter's constant_memory mode streams the rows into a temporary file in TMPDIR, so the
// writer's memory stays the same however many members the export writes, and at the end it puts
// each part of the file together in further temporary files there. It checks none of the writes
// into them: a full temporary folder would give a workbook whose sheet is a fragment. So every
// temporary file it makes comes from here (libxlsxwriter makes each through lxw_tmpfile, which this
// file defines): made in the folder without a name, so that nothing is left there however the
// process ends, and every write, read and close of it checked. The first failure fails the
// workbook.
//
// A workbook is written under a name of its own beside the export's file and takes the file's name
// only once it is whole and on the disk (platform::FileInPlace), so that the export's file is a
// whole workbook or not there at all, also after SIGKILL or a full disk. A device or a pipe takes
// the workbook as it is written.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exports/display_width.h"
#include "exports/format.h"
#include "platform/descriptor.h"

namespace exports {

// The members a sheet holds below its header: a sheet has 1,048,576 rows.
inline constexpr std::size_t kSheetMembers = 1'048'575;
// The characters a cell holds, counted as a spreadsheet counts them: UTF-16 code units.
inline constexpr std::size_t kCellCharacters = 32'767;

// Where the writer's errors go, one line (without its line end) at a time.
using WorkbookNotice = std::function<void(std::string_view)>;

// What the writer has to warn about, as values; each front end words it.
struct WorkbookWarning {
    enum class Kind {
        cells_cut,   // `cut_rows` members had a cell longer than a cell holds: cut, ending in "…"
        sheet_full,  // the sheet holds `sheet_members` members: the pages after it are left out
    };
    Kind kind = Kind::cells_cut;
    std::size_t cut_rows = 0;
    std::vector<std::string> cut_ranks;  // the ranks of the first few of them, as written
    std::size_t sheet_members = 0;
};
using WorkbookWarned = std::function<void(const WorkbookWarning&)>;

// How many ranks a warning of cells cut names before it only counts the rest.
inline constexpr std::size_t kNamedInWarning = 5;

// Whether a cell of a number column (page, rank, level, experience) is written as a number: decimal
// digits only, without a leading zero, and few enough for a spreadsheet's number to hold exactly.
bool workbook_number(std::string_view cell);

// Cuts `cell` (UTF-8) to `limit` characters as a spreadsheet counts them (UTF-16 code units: two
// for a character past U+FFFF), the last of them "…" to show the cut, never in the middle of a
// character; true when it was cut. A cell that fits is left as it is. A spreadsheet leaves a longer
// cell empty, without a word.
bool fit_workbook_cell(std::string& cell, std::size_t limit = kCellCharacters);

// Where a workbook goes and what it may hold.
struct WorkbookTarget {
    std::string path;                           // its name: written beside it, renamed to it once whole
    std::string temporary_folder = {};          // libxlsxwriter's temporary files; "": /tmp
    std::size_t sheet_members = kSheetMembers;  // lower only where a test fills a sheet
    // A name the export holds locked while the workbook is written ("": none), removed once the
    // workbook has its name or has failed, while the export still holds it.
    std::string lock_path = {};
};

// What the writer has to say, from its thread.
struct WorkbookEvents {
    WorkbookWarned warning;  // cells that were cut, a sheet that is full
    WorkbookNotice failure;  // what went wrong, once, as soon as it is known
};

// The workbook's writer: a thread that reads the pages from a pipe and writes the workbook.
class WorkbookWriter {
public:
    // Starts the workbook (its first temporary file made at once) and the thread that writes it.
    // Throws std::runtime_error, saying why, when it cannot be started: a temporary folder that
    // takes no file, no pipe or thread. Its warnings go to `warn`, one at a time, from the
    // writer's thread.
    WorkbookWriter(const WorkbookTarget& target, WorkbookWarned warn);
    // Finishes the workbook, if that was not done.
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Where the pages go: JSON Lines rows, an empty line after each whole page. -1 once closed.
    int input() const { return input_.get(); }
    // Whether the sheet has room for `page` (its text as it is sent: a line a row and the empty
    // line); its rows are counted when it has. A page goes into the sheet whole or not at all.
    bool room_for(std::string_view page);
    std::size_t sheet_members() const { return sheet_members_; }
    // Whether the workbook has failed (it will not be written), and the line that says why.
    bool failed() const { return failed_.load(); }
    std::string failure() const;
    // Closes the input, so that the writer closes the workbook, and waits until it has. Calls only
    // close(2) and read(2): a signal handler may call it (the writer's thread never takes the stop
    // signals, so it goes on meanwhile).
    void close_and_wait() noexcept;
    // After close_and_wait: whether the workbook was written whole and has its name, and else why
    // not. Both read only what the finished writer left (a signal handler may call them).
    bool written() const noexcept { return status_.load() == 0; }
    const std::string& failure_once_finished() const noexcept { return failure_; }
    // close_and_wait, then the thread's end: 0 when the workbook is written; else failure() says why.
    int finish();

private:
    platform::Descriptor input_;
    platform::Descriptor done_;  // reaches its end once the writer has finished
    std::size_t sheet_members_ = kSheetMembers;
    std::size_t rows_sent_ = 0;
    mutable std::mutex failure_mutex_;
    std::string failure_;
    std::atomic<bool> failed_{false};
    std::atomic<int> status_{1};
    std::thread thread_;
};

// The writer's work, in one call: starts the workbook `target`, reads pages from `input` until it
// closes and writes them into it, telling `events` its warnings and what went wrong. Returns 0 when
// the workbook is written (and has its final name), else 1. Apart for the tests.
int write_workbook(int input, const WorkbookTarget& target, const WorkbookEvents& events);

}  // namespace exports
