#include "exports/workbook.h"

#include <pthread.h>
#include <signal.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/fd_io.h"

namespace exports {

namespace {

// The columns written as numbers when they hold one: page, rank, level, experience.
constexpr bool kNumberColumn[kColumnCount] = {false, true, true, false, true, true, false};
// Excel's widest column, in characters.
constexpr double kWidestColumn = 255;
// The last row a sheet has (1,048,576 rows, counted from 0).
constexpr lxw_row_t kLastRow = 1'048'575;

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
    Workbook(const std::string& path, const char* temporary_folder) : path_(path) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        // libxlsxwriter takes a char*, and only reads it.
        options.tmpdir = const_cast<char*>(temporary_folder);
        workbook_ = workbook_new_opt(path.c_str(), &options);
        if (workbook_ == nullptr) throw std::runtime_error("cannot start the workbook " + path);
        sheet_ = workbook_add_worksheet(workbook_, "ranking");
        if (sheet_ == nullptr) throw std::runtime_error("cannot start the workbook " + path);
        lxw_format* bold = workbook_add_format(workbook_);
        format_set_bold(bold);
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(column), std::string(kColumns[column]).c_str(),
                                   bold);
            widths_[column] = display_width(kColumns[column]);
        }
        worksheet_freeze_panes(sheet_, 1, 0);
    }
    ~Workbook() {
        // A workbook that was never closed still holds its memory and temporary file.
        if (workbook_ != nullptr) static_cast<void>(close());
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Writes one row below the last; false (and nothing written) when the sheet is full.
    bool add(const std::array<std::string, kColumnCount>& cells) {
        if (row_ == kLastRow) return false;
        ++row_;
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            const std::string& cell = cells[column];
            const auto col = static_cast<lxw_col_t>(column);
            if (kNumberColumn[column] && workbook_number(cell)) {
                worksheet_write_number(sheet_, row_, col, std::strtod(cell.c_str(), nullptr), nullptr);
            } else if (!cell.empty()) {
                // A text cell always, whatever it begins with: worksheet_write_string never makes a
                // formula of "=1+1".
                worksheet_write_string(sheet_, row_, col, cell.c_str(), nullptr);
            }
            widths_[column] = std::max(widths_[column], display_width(cell));
        }
        return true;
    }

    // Sets the widths and writes the file: "" when written, else what went wrong.
    std::string close() {
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            // A character's width of margin, as a spreadsheet's own "fit to contents" leaves.
            const double width = std::min(kWidestColumn, static_cast<double>(widths_[column]) + 2);
            const auto col = static_cast<lxw_col_t>(column);
            worksheet_set_column(sheet_, col, col, width, nullptr);
        }
        const lxw_error error = workbook_close(workbook_);
        workbook_ = nullptr;
        if (error != LXW_NO_ERROR) return "cannot write " + path_ + ": " + lxw_strerror(error);
        return "";
    }

private:
    std::string path_;
    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_row_t row_ = 0;
    std::size_t widths_[kColumnCount] = {};
};

}  // namespace

bool workbook_number(std::string_view cell) {
    // Fifteen digits: every number up to 10^15 is exact in a double.
    return !cell.empty() && cell.size() <= 15 && (cell.size() == 1 || cell.front() != '0') &&
           cell.find_first_not_of("0123456789") == std::string_view::npos;
}

int write_workbook(int input, const std::string& path, const char* temporary_folder, const WorkbookNotice& say) {
    try {
        Workbook workbook(path, temporary_folder);
        LineReader reader(input);
        std::vector<std::array<std::string, kColumnCount>> page;
        std::string line;
        bool full = false;
        while (reader.next(line)) {
            if (line.empty()) {
                // The page is whole: its rows go into the sheet.
                for (const auto& cells : page) {
                    if (!full && !workbook.add(cells)) {
                        full = true;
                        say("warning: the workbook's sheet is full (1,048,575 members): the members after it are "
                            "left out of it");
                    }
                }
                page.clear();
                continue;
            }
            const nlohmann::json object = nlohmann::json::parse(line);
            std::array<std::string, kColumnCount>& cells = page.emplace_back();
            for (std::size_t column = 0; column < kColumnCount; ++column)
                cells[column] = object.at(std::string(kColumns[column])).get<std::string>();
        }
        // A page without its empty line broke off (the export was stopped while writing it): left out.
        const std::string error = workbook.close();
        if (!error.empty()) {
            say(error);
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        say(error.what());
        return 1;
    }
}

WorkbookWriter::WorkbookWriter(const std::string& path, WorkbookNotice say) {
    std::optional<platform::Pipe> pages = platform::make_pipe();
    if (!pages) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::optional<platform::Pipe> done = platform::make_pipe();
    if (!done) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    const char* temporary = std::getenv("TMPDIR");
    std::string temporary_folder = temporary != nullptr ? temporary : "";
    // The thread starts with the stop signals blocked, and keeps them so.
    sigset_t stop_signals;
    sigset_t previous;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    try {
        thread_ = std::thread([this, path, temporary_folder, say = std::move(say), input = std::move(pages->read_end),
                               finished = std::move(done->write_end)]() mutable {
            status_.store(
                write_workbook(input.get(), path, temporary_folder.empty() ? nullptr : temporary_folder.c_str(), say));
            input.reset();
            finished.reset();  // the waiting end reads its end: the workbook is closed
        });
    } catch (const std::system_error& error) {
        // The pipes close as they go.
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw std::runtime_error(std::string("cannot start the workbook's writer: ") + error.what());
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    input_ = std::move(pages->write_end);
    done_ = std::move(done->read_end);
}

WorkbookWriter::~WorkbookWriter() { static_cast<void>(finish()); }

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
