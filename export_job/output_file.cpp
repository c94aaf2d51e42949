#include "export_job/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "exports/display_width.h"
#include "exports/resume.h"
#include "platform/fd_io.h"
#include "ranking/ranking_page.h"
#include "text/decimal.h"

namespace export_job {

ExportOutput::~ExportOutput() {
    // The writer, if any, finishes (with what it was given) before the file's lock goes.
    writer_.reset();
}

void ExportOutput::write_through(std::unique_ptr<exports::WorkbookWriter> writer) { writer_ = std::move(writer); }

OutputProblem ExportOutput::finish() {
    if (writer_ == nullptr || writer_->finish() == 0) return {};
    return workbook_failure();
}

bool ExportOutput::finish_in_signal_handler() noexcept {
    if (writer_ == nullptr) return true;
    writer_->close_and_wait();
    return writer_->written();
}

std::string_view ExportOutput::failure_once_finished() const noexcept {
    if (writer_ == nullptr || writer_->written()) return "";
    return writer_->failure_once_finished();
}

OutputProblem ExportOutput::workbook_failure() const {
    OutputProblem problem;
    problem.kind = OutputProblem::Kind::workbook_failed;
    problem.name = name_;
    problem.detail = writer_->failure();
    return problem;
}

namespace {

OutputProblem write_failed(const std::string& name, int error) {
    OutputProblem problem;
    problem.kind = OutputProblem::Kind::write_failed;
    problem.name = name;
    problem.error = error;
    return problem;
}

}  // namespace

void ExportOutput::start_at_end() { end_ = platform::seek_end(fd_); }

OutputProblem ExportOutput::write(std::string_view bytes) {
    const int error = platform::write_all(writer_ != nullptr ? writer_->input() : fd_, bytes, stop_);
    if (end_ >= 0) end_ += static_cast<off_t>(bytes.size());
    return error == 0 ? OutputProblem{} : write_failed(name_, error);
}

OutputProblem ExportOutput::write_page(std::string_view rows) {
    if (writer_ != nullptr) {
        // A workbook that failed is not written at all: the export stops at once.
        if (writer_->failed()) return workbook_failure();
        if (!writer_->room_for(rows)) {
            OutputProblem full;
            full.kind = OutputProblem::Kind::workbook_full;
            full.name = name_;
            full.sheet_members = writer_->sheet_members();
            return full;
        }
    }
    if (const int error = platform::write_all(writer_ != nullptr ? writer_->input() : fd_, rows, stop_)) {
        // A write cut short (a full disk) must not leave a part of the page behind.
        if (end_ >= 0) static_cast<void>(platform::cut_file(fd_, static_cast<std::uint64_t>(end_)));
        return write_failed(name_, error);
    }
    if (end_ >= 0) end_ += static_cast<off_t>(rows.size());
    return {};
}

namespace {

using Kind = OutputProblem::Kind;

// Refuses the output `name` for `kind`, a failed call's `error` on `path` (the name itself by default).
[[noreturn]] void refuse(Kind kind, const std::string& name, int error = 0, const std::string& path = "") {
    OutputProblem problem;
    problem.kind = kind;
    problem.name = name;
    problem.path = path.empty() ? name : path;
    problem.error = error;
    throw OutputRefused(std::move(problem));
}
[[noreturn]] void refuse(OutputProblem problem) { throw OutputRefused(std::move(problem)); }

// An earlier export of another forum, found while it is read back.
struct OtherForum {
    std::string forum;
};

// Reads back what an earlier run wrote into `opened`'s file: every whole row kept goes into `names`
// and `ranks`, and the file is cut after it.
void resume_output(const OutputRequest& options, int fd, OpenedOutput& opened, exports::NameIndex& names,
                   walk::RankTally& ranks) {
    const std::string& name = *options.output;
    std::string content;
    if (const int error = platform::read_whole(fd, content)) refuse(Kind::cannot_read, name, error);
    OutputProblem problem;
    problem.name = name;
    problem.path = name;
    const std::optional<exports::ExportFormat> format = exports::written_format(content);
    if (format && *format != options.format) {
        problem.kind = Kind::other_format;
        problem.found = *format;
        problem.wanted = options.format;
        refuse(problem);
    }
    const bool guarded = options.format == exports::ExportFormat::csv && !options.raw_cells;
    exports::ResumePoint point;
    try {
        point = exports::resume_point(content, options.format, guarded, [&](const exports::ExportRow& row) {
            if (row.forum != options.forum) throw OtherForum{std::string(row.forum)};
            names.insert(row.name);
            // The reader has checked the page number.
            const auto page = static_cast<std::int64_t>(text::decimal_value(row.page).value_or(0));
            ranks.add(row.rank, page * ranking::PAGE_SIZE);
        });
    } catch (const OtherForum& other) {
        problem.kind = Kind::other_forum;
        problem.forum_found = other.forum;
        problem.forum_wanted = options.forum;
        refuse(problem);
    } catch (const std::runtime_error& error) {
        problem.kind = Kind::not_continuable;
        problem.detail = error.what();
        refuse(problem);
    }
    // No page number follows the highest there is: going on would ask for page -2147483648.
    if (point.last_page == std::numeric_limits<std::int32_t>::max()) {
        problem.kind = Kind::last_page_highest;
        problem.page = *point.last_page;
        refuse(problem);
    }
    // Going on from a later page would leave the pages between missing without a word.
    const std::int32_t next = point.last_page ? *point.last_page + 1 : 1;
    if (point.last_page && options.from > next) {
        problem.kind = Kind::gap_before_from;
        problem.page = next;
        problem.from = options.from;
        refuse(problem);
    }
    if (const int error = platform::cut_file(fd, point.keep_bytes)) refuse(Kind::cannot_cut, name, error);
    opened.write_preamble = !point.has_preamble;
    opened.resumed_last_page = point.last_page;
    opened.resumed_rows = point.rows;
    opened.dropped_bytes = point.dropped_bytes;
}

// Opens `path` (creating it) and locks it, for the export into `name`. `flags` adds to the open.
platform::Descriptor open_locked(const std::string& path, const std::string& name, int flags = 0) {
    platform::Descriptor file = platform::open_file(path, O_RDWR | O_CREAT | flags);
    if (!file) refuse(Kind::cannot_open, name, errno, path);
    // Held until the descriptor is closed at the end of the run: a second export into the same
    // file is refused at once, before it reads or changes anything.
    if (const int error = platform::lock_exclusive(file.get())) {
        if (error == EWOULDBLOCK) refuse(Kind::in_use, name, 0, path);
        refuse(Kind::cannot_lock, name, error, path);
    }
    return file;
}

// The same, for a file that must be a regular file: never a link followed, a FIFO waited on.
platform::Descriptor open_regular_locked(const std::string& name) {
    platform::RegularFile file = platform::open_regular_file(name, O_RDWR | O_CREAT);
    if (file.other_kind) refuse(Kind::not_regular_file, name, 0, name);
    if (!file.file) refuse(Kind::cannot_open, name, file.error, name);
    if (const int error = platform::lock_exclusive(file.file.get())) {
        if (error == EWOULDBLOCK) refuse(Kind::in_use, name, 0, name);
        refuse(Kind::cannot_lock, name, error, name);
    }
    return std::move(file.file);
}

bool holds_something(const platform::FileSize& size) { return size.error == 0 && size.regular && size.bytes > 0; }

[[noreturn]] void refuse_existing_workbook(const std::string& name) { refuse(Kind::workbook_not_empty, name); }

// Starts the workbook's writer; the pages go to it through a pipe. Refused (and the name it was to
// be written under removed) when it cannot start.
void start_workbook(OpenedOutput& opened, const exports::WorkbookTarget& target, const exports::WorkbookWarned& warn) {
    try {
        opened.output.write_through(std::make_unique<exports::WorkbookWriter>(target, warn));
    } catch (const std::runtime_error& error) {
        if (!target.lock_path.empty()) static_cast<void>(platform::remove_file(target.lock_path));
        OutputProblem problem;
        problem.kind = Kind::workbook_unstarted;
        problem.name = opened.output.name();
        problem.detail = error.what();
        refuse(problem);
    }
}

// A workbook is written under a name of its own beside FILE and renamed to FILE once whole
// (exports/workbook.h): FILE is a whole workbook or not there at all, however the export ends. The
// export holds the name beside FILE locked meanwhile (never written, and never through a link), so
// that a second export into FILE finds it locked.
OpenedOutput open_workbook(const std::string& name, bool replace, const exports::WorkbookWarned& warn) {
    const platform::FileSize existing = platform::file_size(name);
    if (holds_something(existing) && !replace) refuse_existing_workbook(name);
    const char* folder = std::getenv("TMPDIR");
    exports::WorkbookTarget target{name, folder != nullptr ? folder : ""};
    if (existing.error == 0 && !existing.regular) {
        // A device or a pipe (/dev/null, /dev/stdout) takes the workbook as it comes (the writer
        // writes straight into it): no broken file can stay at such a name, and renaming onto it
        // would replace it.
        OpenedOutput opened(ExportOutput(open_locked(name, name), name));
        start_workbook(opened, target, warn);
        return opened;
    }
    target.lock_path = workbook_part_name(name);
    for (int attempt = 1;; ++attempt) {
        platform::Descriptor file = open_locked(target.lock_path, name, O_NOFOLLOW);
        // The export that held the name beside FILE may have removed it once its workbook had its
        // name, between the open and the lock: the lock is then on a file no longer there.
        if (!platform::same_file(file.get(), target.lock_path)) {
            if (attempt < 3) continue;
            refuse(Kind::in_use, name, 0, target.lock_path);
        }
        OpenedOutput opened(ExportOutput(std::move(file), name));
        // Again under the lock: an export into FILE that ended meanwhile has left its workbook there.
        if (!replace && holds_something(platform::file_size(name))) {
            static_cast<void>(platform::remove_file(target.lock_path));
            refuse_existing_workbook(name);
        }
        start_workbook(opened, target, warn);
        return opened;
    }
}

}  // namespace

std::string workbook_part_name(const std::string& output) { return output + ".korvel-ranvik-part"; }

OpenedOutput open_output(const OutputRequest& options, exports::NameIndex& names, walk::RankTally& ranks) {
    if (!options.output) return OpenedOutput(ExportOutput(STDOUT_FILENO, "stdout"));
    const std::string& name = *options.output;
    if (options.format == exports::ExportFormat::xlsx) {
        return open_workbook(name, options.replace, options.workbook_warning);
    }
    // Owns the descriptor from here: a refusal below closes it.
    OpenedOutput opened(
        ExportOutput(options.regular_file_only ? open_regular_locked(name) : open_locked(name, name), name));
    const platform::FileSize size = platform::file_size(opened.output.fd());
    if (size.error != 0) refuse(Kind::cannot_read, name, size.error);
    if (size.regular && size.bytes > 0 && options.replace) {
        // Emptied only under the lock: another export's file is never touched.
        if (const int error = platform::cut_file(opened.output.fd(), 0)) {
            refuse(Kind::cannot_cut, name, error);
        }
    } else if (size.regular && size.bytes > 0) {
        if (!options.resume) refuse(Kind::not_empty, name);
        resume_output(options, opened.output.fd(), opened, names, ranks);
    }
    opened.output.start_at_end();
    return opened;
}

std::int32_t first_page(std::int32_t from, std::optional<std::int32_t> resumed_last_page) {
    return resumed_last_page ? std::max(from, *resumed_last_page + 1) : from;
}

}  // namespace export_job
