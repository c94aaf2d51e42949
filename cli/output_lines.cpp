/*
 * Turns an export_job::OutputProblem into the one line the command line prints for it.
 * output_problem_text switches on the problem's kind: a call that failed on a file goes through
 * failed_call, which joins the call, the file and strerror's text for the error. The five ways an
 * earlier file cannot be resumed go through resume_refusal, which names formats with format_name.
 * Kind::none gives an empty string, so a caller can tell that there is nothing to say.
 */
#include "cli/output_lines.h"

#include <cstring>

#include "text/printable.h"

namespace cli {

namespace {

using Kind = export_job::OutputProblem::Kind;

std::string format_name(exports::ExportFormat format) {
    using exports::ExportFormat;
    // csv gives "CSV", jsonl gives "JSON Lines", and any other format gives "workbook".
    return format == ExportFormat::csv ? "CSV" : format == ExportFormat::jsonl ? "JSON Lines" : "workbook";
}

// "cannot open out.csv: Permission denied" and its kin: a call that failed on a file.
std::string failed_call(const char* call, const std::string& file, int error) {
    // For example, ("cannot write", "out.csv", an errno) gives "cannot write out.csv: " followed
    // by the system's text for that errno.
    return std::string(call) + " " + file + ": " + std::strerror(error);
}

// Why an earlier export cannot be continued, after "cannot resume FILE".
std::string resume_refusal(const export_job::OutputProblem& problem) {
    const std::string& name = problem.name;
    switch (problem.kind) {
    case Kind::other_format:
        return "cannot resume " + name + ": it is a " + format_name(problem.found) + " export, not " +
               format_name(problem.wanted);
    case Kind::other_forum:
        return "cannot resume " + name + ": it is an export of the forum \"" + text::printable(problem.forum_found) +
               "\", not \"" + text::printable(problem.forum_wanted) + "\"";
    case Kind::last_page_highest:
        return "cannot resume " + name + ": its last page is " + std::to_string(problem.page) +
               ", the highest page number there is, so no page can follow it";
    case Kind::gap_before_from:
        return "cannot resume " + name + " from page " + std::to_string(problem.from) + ": the file's next page is " +
               std::to_string(problem.page);
    // not_continuable lands here, and so does any other kind passed in; the message is whatever
    // problem.detail holds.
    default: return "cannot resume " + name + ": " + problem.detail;
    }
}

}  // namespace

std::string output_problem_text(const export_job::OutputProblem& problem) {
    const std::string& name = problem.name;
    switch (problem.kind) {
    case Kind::none: return "";
    // Opening and locking name problem.path, while the read, cut and write failures below name
    // problem.name.
    case Kind::cannot_open: return failed_call("cannot open", problem.path, problem.error);
    case Kind::cannot_lock: return failed_call("cannot lock", problem.path, problem.error);
    case Kind::not_regular_file:
        return problem.path +
               " is not a regular file (a link, a pipe, a device or a folder): nothing is written "
               "through it";
    case Kind::in_use: return name + " is being written by another export";
    case Kind::cannot_read: return failed_call("cannot read", name, problem.error);
    case Kind::cannot_cut: return failed_call("cannot cut", name, problem.error);
    case Kind::write_failed: return failed_call("cannot write", name, problem.error);
    case Kind::not_empty: return name + " exists and is not empty; give --resume to continue it";
    case Kind::workbook_not_empty:
        return name +
               " exists and is not empty; a workbook cannot be continued (write the rest into another file with "
               "--from)";
    case Kind::other_format:
    case Kind::other_forum:
    case Kind::not_continuable:
    case Kind::last_page_highest:
    // All five share one helper, so each such line begins "cannot resume NAME".
    case Kind::gap_before_from: return resume_refusal(problem);
    case Kind::workbook_unstarted: return "cannot start the workbook " + name + ": " + problem.detail;
    case Kind::workbook_full:
        return "the workbook " + name + " is full: a sheet holds " + std::to_string(problem.sheet_members) +
               " members, and the next page does not fit whole; export a ranking this long as CSV (--format csv)";
    case Kind::workbook_failed: return "the workbook " + name + " could not be written: " + problem.detail;
    }
    // Reached only for a kind value outside the enumerators the switch lists.
    return "";
}

}  // namespace cli
