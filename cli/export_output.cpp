#include "cli/export_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "cli/command.h"
#include "cli/say.h"
#include "exports/display_width.h"
#include "exports/resume.h"
#include "platform/fd_io.h"
#include "ranking/ranking_page.h"
#include "text/decimal.h"

namespace cli {

ExportOutput::~ExportOutput() {
    // The writer, if any, finishes (with what it was given) before the file's lock goes.
    writer_.reset();
}

void ExportOutput::write_through(std::unique_ptr<exports::WorkbookWriter> writer) { writer_ = std::move(writer); }

std::string ExportOutput::finish() {
    if (writer_ == nullptr || writer_->finish() == 0) return "";
    return "the workbook " + name_ + " could not be written";
}

void ExportOutput::finish_in_signal_handler() noexcept {
    if (writer_ != nullptr) writer_->close_and_wait();
}

void ExportOutput::start_at_end() { end_ = platform::seek_end(fd_); }

std::string ExportOutput::write(std::string_view bytes) {
    const int error = platform::write_all(writer_ != nullptr ? writer_->input() : fd_, bytes, stop_);
    if (end_ >= 0) end_ += static_cast<off_t>(bytes.size());
    return error == 0 ? "" : "cannot write " + name_ + ": " + std::strerror(error);
}

std::string ExportOutput::write_page(std::string_view rows) {
    if (const int error = platform::write_all(writer_ != nullptr ? writer_->input() : fd_, rows, stop_)) {
        // A write cut short (a full disk) must not leave a part of the page behind.
        if (end_ >= 0) static_cast<void>(platform::cut_file(fd_, static_cast<std::uint64_t>(end_)));
        return "cannot write " + name_ + ": " + std::strerror(error);
    }
    if (end_ >= 0) end_ += static_cast<off_t>(rows.size());
    return "";
}

namespace {

[[noreturn]] void refuse(std::string message) { throw CommandError{kUsageError, std::move(message)}; }

std::string_view format_name(exports::ExportFormat format) {
    using exports::ExportFormat;
    return format == ExportFormat::csv ? "CSV" : format == ExportFormat::jsonl ? "JSON Lines" : "workbook";
}

// Reads back what an earlier run wrote into `opened`'s file: every whole row kept goes into `names`
// and `ranks`, and the file is cut after it.
void resume_output(const ExportOptions& options, int fd, OpenedOutput& opened, exports::NameIndex& names,
                   walk::RankTally& ranks) {
    const std::string& name = *options.output;
    std::string content;
    if (const int error = platform::read_whole(fd, content))
        refuse("cannot read " + name + ": " + std::strerror(error));
    const std::optional<exports::ExportFormat> format = exports::written_format(content);
    if (format && *format != options.format) {
        refuse("cannot resume " + name + ": it is a " + std::string(format_name(*format)) + " export, not " +
               std::string(format_name(options.format)));
    }
    const bool guarded = options.format == exports::ExportFormat::csv && !options.raw_cells;
    exports::ResumePoint point;
    try {
        point = exports::resume_point(content, options.format, guarded, [&](const exports::ExportRow& row) {
            if (row.forum != options.forum) {
                throw std::runtime_error("it is an export of the forum \"" + exports::printable(row.forum) +
                                         "\", not \"" + exports::printable(options.forum) + "\"");
            }
            names.insert(row.name);
            // The reader has checked the page number.
            const auto page = static_cast<std::int64_t>(text::decimal_value(row.page).value_or(0));
            ranks.add(row.rank, page * ranking::PAGE_SIZE);
        });
    } catch (const std::runtime_error& error) {
        refuse("cannot resume " + name + ": " + error.what());
    }
    // No page number follows the highest there is: going on would ask for page -2147483648.
    if (point.last_page == std::numeric_limits<std::int32_t>::max()) {
        refuse("cannot resume " + name + ": its last page is " + std::to_string(*point.last_page) +
               ", the highest page number there is, so no page can follow it");
    }
    // Going on from a later page would leave the pages between missing without a word.
    const std::int32_t next = point.last_page ? *point.last_page + 1 : 1;
    if (point.last_page && options.from > next) {
        refuse("cannot resume " + name + " from page " + std::to_string(options.from) + ": the file's next page is " +
               std::to_string(next));
    }
    if (const int error = platform::cut_file(fd, point.keep_bytes)) {
        refuse("cannot cut " + name + ": " + std::strerror(error));
    }
    opened.write_preamble = !point.has_preamble;
    opened.resumed_last_page = point.last_page;
    opened.resumed_rows = point.rows;
    opened.dropped_bytes = point.dropped_bytes;
}

}  // namespace

OpenedOutput open_output(const ExportOptions& options, exports::NameIndex& names, walk::RankTally& ranks) {
    if (!options.output) return OpenedOutput(ExportOutput(STDOUT_FILENO, "stdout"));
    const std::string& name = *options.output;
    platform::Descriptor file = platform::open_file(name, O_RDWR | O_CREAT);
    if (!file) refuse("cannot open " + name + ": " + std::strerror(errno));
    const int fd = file.get();
    // Owns the descriptor from here: a refusal below closes it.
    OpenedOutput opened(ExportOutput(std::move(file), name));
    // Held until the descriptor is closed at the end of the run: a second export into the same
    // file is refused at once, before it reads or changes anything.
    if (const int error = platform::lock_exclusive(fd)) {
        if (error == EWOULDBLOCK) refuse(name + " is being written by another export");
        refuse("cannot lock " + name + ": " + std::strerror(error));
    }
    const platform::FileSize size = platform::file_size(fd);
    if (size.error != 0) refuse("cannot read " + name + ": " + std::strerror(size.error));
    if (size.regular && size.bytes > 0) {
        if (options.format == exports::ExportFormat::xlsx) {
            refuse(name +
                   " exists and is not empty; a workbook cannot be continued (write the rest into another file "
                   "with --from)");
        }
        if (!options.resume) refuse(name + " exists and is not empty; give --resume to continue it");
        resume_output(options, fd, opened, names, ranks);
    }
    if (options.format == exports::ExportFormat::xlsx) {
        // The writer writes the file at the end; the pages go to it through a pipe.
        try {
            opened.output.write_through(
                std::make_unique<exports::WorkbookWriter>(name, [](std::string_view line) { say(line); }));
        } catch (const std::runtime_error& error) {
            refuse(error.what());
        }
        return opened;
    }
    opened.output.start_at_end();
    return opened;
}

std::int32_t first_page(const ExportOptions& options, std::optional<std::int32_t> resumed_last_page) {
    return resumed_last_page ? std::max(options.from, *resumed_last_page + 1) : options.from;
}

}  // namespace cli
