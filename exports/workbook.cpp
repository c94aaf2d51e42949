#include "exports/workbook.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/fd_io.h"
#include "platform/file_in_place.h"

namespace exports {

namespace {

// The columns written as numbers when they hold one: page, rank, level, experience.
constexpr bool kNumberColumn[kColumnCount] = {false, true, true, false, true, true, false};
// The column that names a member in a warning.
constexpr std::size_t kRankColumn = 2;
// Excel's widest column, in characters.
constexpr double kWidestColumn = 255;

using Cells = std::array<std::string, kColumnCount>;

// ---------------------------------------------------------------------------------------------
// libxlsxwriter's temporary files.

// The temporary files of the workbook being started or closed on this thread, and the first thing
// that went wrong with one of them.
class TemporaryFiles {
public:
    explicit TemporaryFiles(std::string folder) : folder_(folder.empty() ? "/tmp" : std::move(folder)) {}

    const std::string& folder() const { return folder_; }
    std::size_t made() const { return made_; }
    void count_made() { ++made_; }
    void note(int error, bool making) {
        if (error_ != 0) return;
        error_ = error;
        making_ = making;
    }
    bool failed() const { return error_ != 0; }
    std::string message() const {
        return std::string(making_ ? "cannot make a temporary file in " : "cannot write a temporary file in ") +
               folder_ + ": " + std::strerror(error_);
    }

private:
    std::string folder_;
    std::size_t made_ = 0;
    int error_ = 0;
    bool making_ = false;
};

// Whose temporary files libxlsxwriter makes on this thread just now (nullptr: nobody watches).
thread_local TemporaryFiles* watched_files = nullptr;

// Makes `files` watch the temporary files libxlsxwriter makes on this thread while it lives.
class Watching {
public:
    explicit Watching(TemporaryFiles& files) : previous_(watched_files) { watched_files = &files; }
    ~Watching() { watched_files = previous_; }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

private:
    TemporaryFiles* previous_;
};

// One temporary file behind a stdio stream: its descriptor (-1 when it could not be made) and who
// hears of a failure.
struct TemporaryFile {
    int fd;
    TemporaryFiles* files;
};

void note_failure(const TemporaryFile& file, int error) {
    if (file.files != nullptr) file.files->note(error, false);
}

ssize_t temporary_read(void* cookie, char* buffer, std::size_t size) {
    auto& file = *static_cast<TemporaryFile*>(cookie);
    if (file.fd < 0) return 0;
    const ssize_t n = platform::read_some(file.fd, buffer, size);
    if (n < 0) note_failure(file, errno);
    return n;
}

ssize_t temporary_write(void* cookie, const char* bytes, std::size_t size) {
    auto& file = *static_cast<TemporaryFile*>(cookie);
    if (file.fd < 0) return -1;  // its making failed, which is what the message says
    if (const int error = platform::write_all(file.fd, std::string_view(bytes, size))) {
        note_failure(file, error);
        return -1;
    }
    return static_cast<ssize_t>(size);
}

int temporary_seek(void* cookie, off64_t* offset, int whence) {
    auto& file = *static_cast<TemporaryFile*>(cookie);
    if (file.fd < 0) {
        *offset = 0;
        return 0;
    }
    const off64_t at = ::lseek64(file.fd, *offset, whence);
    if (at < 0) {
        note_failure(file, errno);
        return -1;
    }
    *offset = at;
    return 0;
}

int temporary_close(void* cookie) {
    auto* file = static_cast<TemporaryFile*>(cookie);
    // A file system may say only now that a write did not reach the disk.
    if (file->fd >= 0 && ::close(file->fd) != 0 && errno != EINTR) note_failure(*file, errno);
    delete file;
    return 0;
}

// A file in `folder` without a name: O_TMPFILE, or where the file system has none, a name removed
// at once. -1 with errno set when none can be made.
int nameless_file(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = folder + "/korvel-ranvik-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

}  // namespace

}  // namespace exports

// libxlsxwriter makes every temporary file through this function, which it declares for a program
// to replace. Made here, each is checked (see workbook.h); a file that cannot be made is a stream
// whose writes fail, so that libxlsxwriter goes on without a word of its own and the workbook
// fails with the one message noted.
FILE* lxw_tmpfile(char* tmpdir) {
    exports::TemporaryFiles* files = exports::watched_files;
    const std::string folder = files != nullptr ? files->folder() : tmpdir != nullptr ? tmpdir : "/tmp";
    const int fd = exports::nameless_file(folder);
    if (files != nullptr) {
        files->count_made();
        if (fd < 0) files->note(errno, true);
    }
    auto* file = new exports::TemporaryFile{fd, files};
    const cookie_io_functions_t functions{exports::temporary_read, exports::temporary_write, exports::temporary_seek,
                                          exports::temporary_close};
    FILE* stream = ::fopencookie(file, "w+", functions);
    if (stream == nullptr) {
        if (files != nullptr) files->note(errno, true);
        if (fd >= 0) ::close(fd);
        delete file;
    }
    return stream;
}

namespace exports {

namespace {

// ---------------------------------------------------------------------------------------------
// The workbook.

// Reads lines from a descriptor, a buffer at a time.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next whole line without its line end; false at the end of the input (an incomplete last
    // line is dropped).
    bool next(std::string& line) {
        for (;;) {
            const std::size_t end = buffered_.find('\n', start_);
            if (end != std::string::npos) {
                line.assign(buffered_, start_, end - start_);
                start_ = end + 1;
                return true;
            }
            buffered_.erase(0, start_);
            start_ = 0;
            char buffer[65536];
            const ssize_t n = platform::read_some(fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            buffered_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffered_;
    std::size_t start_ = 0;
};

class Workbook {
public:
    // Starts the workbook and its sheet, whose rows go into a temporary file made at once. Throws
    // std::runtime_error when it cannot be started.
    explicit Workbook(const WorkbookTarget& target)
        : path_(target.path), sheet_members_(target.sheet_members), temporary_(target.temporary_folder) {
        try {
            start();
        } catch (...) {
            // Nothing written yet, and no file made.
            abandon();
            throw;
        }
    }
    ~Workbook() {
        // A workbook that was never closed still holds its memory and temporary file.
        if (workbook_ != nullptr) static_cast<void>(close());
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Whether `rows` more members fit below the last.
    bool room_for(std::size_t rows) const { return written_ + rows <= sheet_members_; }

    // Writes a page's rows below the last: "" when written, else what went wrong.
    std::string add_page(std::vector<Cells>& page) {
        for (Cells& cells : page) {
            const auto row = static_cast<lxw_row_t>(++written_);
            bool cut = false;
            for (std::size_t column = 0; column < kColumnCount; ++column) {
                std::string& cell = cells[column];
                const auto col = static_cast<lxw_col_t>(column);
                if (kNumberColumn[column] && workbook_number(cell)) {
                    check(worksheet_write_number(sheet_, row, col, std::strtod(cell.c_str(), nullptr), nullptr));
                } else if (!cell.empty()) {
                    cut = fit_workbook_cell(cell) || cut;
                    // A text cell always, whatever it begins with: worksheet_write_string never makes a
                    // formula of "=1+1".
                    check(worksheet_write_string(sheet_, row, col, cell.c_str(), nullptr));
                }
                widths_[column] = std::max(widths_[column], display_width(cell));
            }
            if (cut) {
                if (cut_ranks_.size() < kNamedInWarning) cut_ranks_.push_back(cells[kRankColumn]);
                ++cut_rows_;
            }
        }
        if (failure_.empty() && temporary_.failed()) failure_ = temporary_.message();
        return failure_;
    }

    // Sets the widths and writes the file: "" when written, else what went wrong.
    std::string close() {
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            // A character's width of margin, as a spreadsheet's own "fit to contents" leaves.
            const double width = std::min(kWidestColumn, static_cast<double>(widths_[column]) + 2);
            const auto col = static_cast<lxw_col_t>(column);
            check(worksheet_set_column(sheet_, col, col, width, nullptr));
        }
        // The file is made only now, so that a process killed before its end leaves none behind.
        if (std::string error = make_file(); !error.empty()) {
            abandon();
            return error;
        }
        lxw_error error = LXW_NO_ERROR;
        {
            const Watching watching(temporary_);
            errno = 0;
            error = workbook_close(workbook_);
        }
        // libxlsxwriter's own words for a failed write into the zip file name no cause; errno has it.
        const int cause = errno;
        workbook_ = nullptr;
        if (temporary_.failed()) return temporary_.message();
        if (!failure_.empty()) return failure_;
        if (error != LXW_NO_ERROR) {
            if (error == LXW_ERROR_ZIP_FILE_OPERATION && cause != 0) {
                return "cannot write " + path_ + ": " + std::strerror(cause);
            }
            return "cannot write " + path_ + ": " + lxw_strerror(error);
        }
        return "";
    }

    // Gives the closed workbook its name once it is on the disk: "" when done, else what went wrong.
    std::string place() {
        if (!file_) return "";
        const platform::PlaceError error = file_->commit();
        if (!error) return "";
        const std::string cause = std::strerror(error.error);
        if (error.step == platform::PlaceStep::rename) {
            return "cannot rename " + path_ + " to " + file_->target() + ": " + cause;
        }
        if (error.step == platform::PlaceStep::sync_folder) {
            return "cannot sync " + platform::folder_of(file_->target()) + ": " + cause;
        }
        return "cannot write " + path_ + ": " + cause;
    }

    // Removes what was written, unless it has its name.
    void discard() noexcept {
        if (file_) file_->discard();
    }

    // The warning about cells that were cut, when any was.
    std::optional<WorkbookWarning> cut_warning() const {
        if (cut_rows_ == 0) return std::nullopt;
        WorkbookWarning warning;
        warning.kind = WorkbookWarning::Kind::cells_cut;
        warning.cut_rows = cut_rows_;
        warning.cut_ranks = cut_ranks_;
        return warning;
    }

private:
    void start() {
        const Watching watching(temporary_);
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        // libxlsxwriter takes a char*, and only reads it (and hands it to lxw_tmpfile above).
        options.tmpdir = const_cast<char*>(temporary_.folder().c_str());
        workbook_ = workbook_new_opt(path_.c_str(), &options);
        if (workbook_ == nullptr) throw std::runtime_error("cannot start the workbook " + path_);
        sheet_ = workbook_add_worksheet(workbook_, "ranking");
        if (temporary_.failed()) throw std::runtime_error(temporary_.message());
        if (sheet_ == nullptr) throw std::runtime_error("cannot start the workbook " + path_);
        // Without its temporary file made here, nothing would check the writes into it.
        if (temporary_.made() == 0) {
            throw std::runtime_error(
                "cannot start the workbook: libxlsxwriter does not make its temporary files through lxw_tmpfile, so "
                "their writes could not be checked");
        }
        lxw_format* bold = workbook_add_format(workbook_);
        format_set_bold(bold);
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            check(worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(column),
                                         std::string(kColumns[column]).c_str(), bold));
            widths_[column] = display_width(kColumns[column]);
        }
        worksheet_freeze_panes(sheet_, 1, 0);
        if (!failure_.empty()) throw std::runtime_error(failure_);
    }

    // Makes the file the workbook is written into (platform::FileInPlace: beside its name, made
    // exclusively, or a device or a pipe itself) and hands its name to libxlsxwriter, which opens
    // the file by that name as it closes the workbook: "" when made, else what went wrong.
    std::string make_file() {
        file_.emplace(path_);
        if (const platform::PlaceError error = file_->error()) {
            return "cannot create " + file_->path() + ": " + std::strerror(error.error);
        }
        char* name = ::strdup(file_->path().c_str());
        if (name == nullptr) return "cannot write " + path_ + ": " + std::strerror(ENOMEM);
        // libxlsxwriter keeps the name it was started with, and frees it with free(3).
        std::free(workbook_->filename);
        workbook_->filename = name;
        path_ = file_->path();
        return "";
    }

    // The workbook given up unwritten: its memory and the sheet's temporary file go (freeing the
    // workbook leaves that file open).
    void abandon() noexcept {
        if (sheet_ != nullptr && sheet_->optimize_tmpfile != nullptr) {
            std::fclose(sheet_->optimize_tmpfile);
            sheet_->optimize_tmpfile = nullptr;
        }
        if (workbook_ != nullptr) lxw_workbook_free(workbook_);
        workbook_ = nullptr;
    }

    // Notes the first call into libxlsxwriter that failed.
    void check(lxw_error error) {
        if (error != LXW_NO_ERROR && failure_.empty())
            failure_ = "cannot write a cell: " + std::string(lxw_strerror(error));
    }

    std::string path_;  // the workbook's name, then (once made) the file's it is written into
    std::optional<platform::FileInPlace> file_;
    std::size_t sheet_members_;
    TemporaryFiles temporary_;
    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    std::size_t written_ = 0;  // members below the header
    std::size_t widths_[kColumnCount] = {};
    std::string failure_;
    std::vector<std::string> cut_ranks_;
    std::size_t cut_rows_ = 0;
};

// The name the export held locked while the workbook was written goes once the workbook is done.
void release_lock_name(const WorkbookTarget& target) {
    if (!target.lock_path.empty()) static_cast<void>(platform::remove_file(target.lock_path));
}

// Reads the pages from `input` into `workbook` until the input closes, then closes the workbook and
// gives it its name. Returns 0 when it is written, else 1 after telling events.failure.
int write_pages(int input, Workbook& workbook, const WorkbookTarget& target, const WorkbookEvents& events) {
    std::string failure;
    const auto fail = [&](std::string why) {
        if (!failure.empty()) return;
        failure = std::move(why);
        events.failure(failure);
    };
    bool full = false;
    try {
        LineReader reader(input);
        std::vector<Cells> page;
        std::string line;
        while (reader.next(line)) {
            // After a failure the pages are read and dropped, so that the export never waits on a
            // full pipe; it hears of the failure before its next page.
            if (!failure.empty()) continue;
            if (line.empty()) {
                // The page is whole: its rows go into the sheet, all of them or, when they do not
                // fit (the export asks before it sends a page), none.
                if (!workbook.room_for(page.size())) {
                    if (!full) {
                        WorkbookWarning warning;
                        warning.kind = WorkbookWarning::Kind::sheet_full;
                        warning.sheet_members = target.sheet_members;
                        events.warning(warning);
                    }
                    full = true;
                } else if (std::string error = workbook.add_page(page); !error.empty()) {
                    fail(std::move(error));
                }
                page.clear();
                continue;
            }
            const nlohmann::json object = nlohmann::json::parse(line);
            Cells& cells = page.emplace_back();
            for (std::size_t column = 0; column < kColumnCount; ++column)
                cells[column] = object.at(std::string(kColumns[column])).get<std::string>();
        }
        // A page without its empty line broke off (the export was stopped while writing it): left out.
    } catch (const std::exception& error) {
        fail(error.what());
    }
    if (std::string error = workbook.close(); !error.empty()) fail(std::move(error));
    if (failure.empty()) {
        if (std::string error = workbook.place(); !error.empty()) fail(std::move(error));
    }
    if (!failure.empty()) {
        // Never a broken workbook under a name of its own: what was written goes.
        workbook.discard();
        release_lock_name(target);
        return 1;
    }
    release_lock_name(target);
    if (const std::optional<WorkbookWarning> warning = workbook.cut_warning()) events.warning(*warning);
    return 0;
}

}  // namespace

bool workbook_number(std::string_view cell) {
    // Fifteen digits: every number up to 10^15 is exact in a double.
    return !cell.empty() && cell.size() <= 15 && (cell.size() == 1 || cell.front() != '0') &&
           cell.find_first_not_of("0123456789") == std::string_view::npos;
}

bool fit_workbook_cell(std::string& cell, std::size_t limit) {
    constexpr std::string_view kEllipsis = "…";  // one UTF-16 code unit
    std::size_t units = 0;
    std::size_t keep = 0;  // the bytes that stay when the cell is cut: room is left for the ellipsis
    for (std::size_t at = 0; at < cell.size();) {
        const auto lead = static_cast<unsigned char>(cell[at]);
        // A byte that begins no character (which valid UTF-8 never holds) counts as one.
        const std::size_t length = lead >= 0xF0 && lead < 0xF8   ? 4
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xC0 && lead < 0xE0 ? 2
                                                                 : 1;
        const std::size_t step = std::min(length, cell.size() - at);
        units += length == 4 ? 2 : 1;
        at += step;
        if (units + 1 <= limit) keep = at;
        if (units > limit) {
            cell.resize(keep);
            cell += kEllipsis;
            return true;
        }
    }
    return false;
}

int write_workbook(int input, const WorkbookTarget& target, const WorkbookEvents& events) {
    std::optional<Workbook> workbook;
    try {
        workbook.emplace(target);
    } catch (const std::exception& error) {
        events.failure(error.what());
        release_lock_name(target);
        return 1;
    }
    return write_pages(input, *workbook, target, events);
}

WorkbookWriter::WorkbookWriter(const WorkbookTarget& target, WorkbookWarned warn)
    : sheet_members_(target.sheet_members) {
    // Started here, so that a folder that takes no temporary file refuses the export at once.
    auto workbook = std::make_unique<Workbook>(target);
    std::optional<platform::Pipe> pages = platform::make_pipe();
    if (!pages) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::optional<platform::Pipe> done = platform::make_pipe();
    if (!done) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    WorkbookEvents events{std::move(warn), [this](std::string_view why) {
                              {
                                  const std::lock_guard lock(failure_mutex_);
                                  failure_ = why;
                              }
                              failed_.store(true);
                          }};
    // The thread starts with the stop signals blocked, and keeps them so.
    sigset_t stop_signals;
    sigset_t previous;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    try {
        thread_ = std::thread([this, target, events = std::move(events), workbook = std::move(workbook),
                               input = std::move(pages->read_end), finished = std::move(done->write_end)]() mutable {
            const int status = write_pages(input.get(), *workbook, target, events);
            workbook.reset();
            status_.store(status);
            input.reset();
            finished.reset();  // the waiting end reads its end: the workbook is closed
        });
    } catch (const std::system_error& error) {
        // The pipes close as they go; the workbook, never written, is closed into its file.
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw std::runtime_error(std::string("cannot start the workbook's writer: ") + error.what());
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    input_ = std::move(pages->write_end);
    done_ = std::move(done->read_end);
}

WorkbookWriter::~WorkbookWriter() { static_cast<void>(finish()); }

bool WorkbookWriter::room_for(std::string_view page) {
    // A line a row, then the empty line that ends the page.
    const auto lines = static_cast<std::size_t>(std::count(page.begin(), page.end(), '\n'));
    const std::size_t rows = lines > 0 ? lines - 1 : 0;
    if (rows_sent_ + rows > sheet_members_) return false;
    rows_sent_ += rows;
    return true;
}

std::string WorkbookWriter::failure() const {
    const std::lock_guard lock(failure_mutex_);
    return failure_;
}

void WorkbookWriter::close_and_wait() noexcept {
    input_.reset();
    if (done_) {
        char byte;
        // The writer never writes to it: the read returns at its end, when the writer has finished.
        static_cast<void>(platform::read_some(done_.get(), &byte, 1));
        done_.reset();
    }
}

int WorkbookWriter::finish() {
    close_and_wait();
    if (thread_.joinable()) thread_.join();
    return status_.load();
}

}  // namespace exports
