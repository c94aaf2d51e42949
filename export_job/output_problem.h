// Why an export's output cannot be used, or took no more, as values: the kind, the file and the
// figures of the kind. Each front end words it (the command line as its lines have always read,
// the window in Chinese).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "exports/format.h"

namespace export_job {

struct OutputProblem {
    enum class Kind {
        none,
        cannot_open,         // `path` could not be opened (`error`)
        not_regular_file,    // `path` is a link, a FIFO, a device or a folder, and a regular file was asked for
        cannot_lock,         // `path` could not be locked (`error`)
        in_use,              // another export is writing `name`
        cannot_read,         // `name` could not be read (`error`)
        cannot_cut,          // `name` could not be cut back to its whole pages (`error`)
        not_empty,           // `name` holds something, and was neither to be continued nor replaced
        workbook_not_empty,  // the workbook `name` holds something: a workbook cannot be continued
        other_format,        // `name` is an export in `found`, not in `wanted`
        other_forum,         // `name` is an export of the forum `forum_found`, not of `forum_wanted`
        not_continuable,     // `name` holds no export to continue: `detail` (the reader's words)
        last_page_highest,   // the last page of `name` is `page`, the highest page number there is
        gap_before_from,     // the next page of `name` is `page`, before the first page wanted, `from`
        workbook_unstarted,  // the workbook `name` could not be started: `detail` (the writer's words)
        write_failed,        // `name` took no more (`error`)
        workbook_full,       // the workbook `name`'s sheet holds `sheet_members`: the next page does not fit
        workbook_failed,     // the workbook `name` could not be written: `detail` (the writer's words)
    };
    Kind kind = Kind::none;
    std::string name;  // the output as the export names it
    std::string path;  // the file opened or locked (a workbook's is the name beside it)
    int error = 0;
    exports::ExportFormat found = exports::ExportFormat::csv;
    exports::ExportFormat wanted = exports::ExportFormat::csv;
    std::string forum_found;
    std::string forum_wanted;
    std::int64_t page = 0;
    std::int32_t from = 1;
    std::size_t sheet_members = 0;
    std::string detail;

    explicit operator bool() const { return kind != Kind::none; }
};

// An output that cannot be used; `problem` says why. Nothing was changed.
class OutputRefused : public std::exception {
public:
    explicit OutputRefused(OutputProblem problem) : problem_(std::move(problem)) {}
    const OutputProblem& problem() const { return problem_; }
    const char* what() const noexcept override { return "the output cannot be used"; }

private:
    OutputProblem problem_;
};

}  // namespace export_job
