/*
 * Formats the stderr lines of a ranking walk: progress and retry lines redrawn in place after
 * kClearLine, warnings prefixed through warned, and the wording of stops and workbook limits.
 * stop_text and page_warning_text write through a MessageWriter into a std::string and return it;
 * the other writers take the caller's MessageWriter. continue_command and other_workbook_command
 * quote every argument with shell_quote. other_workbook_command also splits the output name around
 * the page number, so that write_other_workbook_command can later insert any page without quoting
 * anything again.
 */
#include "cli/run_lines.h"

#include <algorithm>

#include "cli/say.h"
#include "ranking/page_checks.h"
#include "ranking/ranking_page.h"
#include "walk/walk_figures.h"

namespace cli {

// steady_clock measures elapsed time without being moved by changes to the wall clock.
double seconds_since(RunClock::time_point start) {
    return std::chrono::duration<double>(RunClock::now() - start).count();
}

void write_retry_line(platform::MessageWriter& out, std::int32_t page, const walk::RetryPause& retry) {
    out << kClearLine << "page " << std::int64_t{page} << ": " << retry.cause << ", retry " << std::int64_t{retry.retry}
        << " of " << std::int64_t{retry.retries} << " in ";
    // seconds() takes a double, so the wait is converted whatever duration type retry.wait has.
    out.seconds(std::chrono::duration<double>(retry.wait).count());
    if (retry.asked) out << ", as the server asked";
    out.flush();
}

void write_walk_progress(platform::MessageWriter& out, std::int32_t page, std::optional<std::int32_t> last,
                         std::int64_t pages_done, double elapsed_seconds, std::string_view left_suffix,
                         const std::function<void(platform::MessageWriter&)>& figures) {
    const double rate = walk::pages_per_second(pages_done, elapsed_seconds);
    out << kClearLine << "page " << std::int64_t{page};
    if (last) out << "/" << std::int64_t{*last};
    out << ", ";
    figures(out);
    out << ", ";
    out.fixed(rate, 1) << " pages/s";
    // The time left is written only when the last page is known and the rate is above zero, so a
    // walk with no pages done never divides by a zero rate.
    if (last && rate > 0) {
        out << ", ";
        out.seconds(walk::seconds_left(page, *last, rate)) << " left" << left_suffix;
    }
    out.flush();
}

void write_page_warning(platform::MessageWriter& out, bool progress, std::int32_t page, std::string_view warning) {
    // Only a drawn progress line is cleared, which keeps the escape sequence out of stderr when
    // there is none.
    if (progress) out << kClearLine;
    warned(out) << "page " << std::int64_t{page} << ": " << warning << "\n";
}

void write_page_warning(platform::MessageWriter& out, bool progress, std::int32_t page,
                        const walk::PageWarning& warning, std::string_view command) {
    write_page_warning(out, progress, page, page_warning_text(warning, command));
}

namespace {

// "1, 2 and 3", or "1, 2, 3, 4, 5 and 7 more" when only the first few are named.
std::string named_few(const std::vector<std::string>& named, std::size_t count) {
    // " and " precedes the last name only when every one counted is named: {1,2,3} with count 3
    // gives "1, 2 and 3", while five names with count 12 are joined by commas and end "and 7
    // more".
    std::string text;
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (i > 0) text += i + 1 == named.size() && count == named.size() ? " and " : ", ";
        text += named[i];
    }
    if (count > named.size()) text += " and " + std::to_string(count - named.size()) + " more";
    return text;
}

}  // namespace

std::string workbook_warning_text(const exports::WorkbookWarning& warning) {
    if (warning.kind == exports::WorkbookWarning::Kind::sheet_full) {
        return "the workbook's sheet is full (" + std::to_string(warning.sheet_members) +
               " members): the pages after it are left out of it";
    }
    // One cut row reads "1 member has … (rank 7"; any other count gives "members have" and
    // "ranks".
    const bool one = warning.cut_rows == 1;
    return std::to_string(warning.cut_rows) + (one ? " member has" : " members have") +
           " a cell longer than a workbook's cell holds (32,767 characters): cut there, ending in \"…\" (rank" +
           (one ? " " : "s ") + named_few(warning.cut_ranks, warning.cut_rows) +
           "); export as CSV to keep every text whole";
}

std::string stop_text(const walk::WalkStop& stop, std::string_view command) {
    using Kind = walk::WalkStop::Kind;
    // These kinds carry their whole text in detail, written as it stands with no "stopped at page"
    // prefix.
    if (stop.kind == Kind::none || stop.kind == Kind::taker) return stop.detail;
    std::string text;
    platform::MessageWriter out(text);
    out << command << " stopped at page " << std::int64_t{stop.page} << ": ";
    switch (stop.kind) {
    case Kind::download_failed:
        out << "download failed after ";
        out.count(stop.attempts, "attempt", "attempts") << ": " << stop.cause;
        break;
    case Kind::no_ranking:
        out << "the page holds no ranking";
        if (!stop.redirected_to.empty()) {
            out << " (redirected to " << stop.redirected_to << ", which may ask for verification)";
        }
        break;
    case Kind::no_members:
        out << "the page lists no members though the count of " << stop.member_count << " members goes on past it (";
        out.count(stop.attempts, "attempt", "attempts") << ")";
        break;
    case Kind::columns_shifted:
        // The same stop says "nothing of the page is written" for export and "is used" for any
        // other command.
        out << ranking::shifted_column_reason(stop.columns, stop.matches) << "; nothing of the page is "
            << (command == "export" ? "written" : "used") << " (its layout may have changed)";
        break;
    // Listed only so that the switch names every kind; both returned above.
    case Kind::none:
    case Kind::taker: break;
    }
    out.flush();
    return text;
}

std::string page_warning_text(const walk::PageWarning& warning, std::string_view command) {
    // Any warning but ranking_moved is a column warning, and its text is the first line
    // column_warnings gives.
    if (warning.kind != walk::PageWarning::Kind::ranking_moved) {
        return ranking::column_warnings(walk::column_check_of(warning), warning.matches).front();
    }
    const bool exporting = command == "export";
    std::string text;
    // first_rank + PAGE_SIZE - 1 is the last rank of a full page beginning at first_rank, the span
    // the page should have listed.
    platform::MessageWriter(text) << "the page lists ranks " << warning.lowest << " to " << warning.highest
                                  << " rather than " << warning.first_rank << " to "
                                  << warning.first_rank + ranking::PAGE_SIZE - 1
                                  << ": the ranking moved since the page before; a member already "
                                  << (exporting ? "written" : "seen") << " is not "
                                  << (exporting ? "written" : "counted") << " again";
    return text;
}

void write_time_and_retries(platform::MessageWriter& out, double elapsed_seconds, const walk::RetryTally& retried,
                            RunClock::time_point now) {
    out.seconds(elapsed_seconds);
    // The retry part is added only when the run retried at least once.
    if (retried.retries > 0) {
        out << ", ";
        out.count(retried.retries, "retry", "retries") << " after waiting ";
        out.seconds(std::chrono::duration<double>(walk::waited_by(retried, now)).count());
    }
}

namespace {

// Appends `text` as it stands inside single quotes: a quote ends them, is escaped and opens them
// again.
void append_inside_quotes(std::string& quoted, std::string_view text) {
    // Inside single quotes only the quote itself is special, so each ' becomes '\'' (close,
    // escaped quote, reopen): it's becomes it'\''s within the outer quotes.
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
}

}  // namespace

std::string shell_quote(std::string_view text) {
    // Empty text is never plain, so it becomes '' and still stays one argument; otherwise only
    // letters, digits and _-+=./:,@% pass bare, so out.csv stays as it is and my file.csv becomes
    // 'my file.csv'.
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                            "_-+=./:,@%") == std::string_view::npos;
    if (plain) return std::string(text);
    std::string quoted = "'";
    append_inside_quotes(quoted, text);
    quoted += '\'';
    return quoted;
}

std::string continue_command(const std::vector<std::string>& command) {
    // Past a "--" every argument is an operand: --resume goes before it, and one there is no option.
    const auto options_end = std::find(command.begin(), command.end(), "--");
    // --resume is looked for only among the options, before the first "--".
    const bool has_resume = std::find(command.begin(), options_end, "--resume") != options_end;
    std::string line;
    for (auto argument = command.begin(); argument != command.end(); ++argument) {
        // It goes just before the "--": export -o a.csv -- x becomes export -o a.csv --resume --
        // x.
        if (argument == options_end && !has_resume) line += " --resume";
        // Every argument but the first is preceded by a space.
        if (!line.empty()) line += ' ';
        line += shell_quote(*argument);
    }
    // With no "--" in the command, --resume goes at the end.
    if (options_end == command.end() && !has_resume) line += " --resume";
    return line;
}

OtherWorkbookCommand other_workbook_command(const std::vector<std::string>& command, std::string_view output) {
    const auto options_end = std::find(command.begin(), command.end(), "--");
    OtherWorkbookCommand line;
    for (auto argument = command.begin(); argument != command.end(); ++argument) {
        // Arguments before the "--" go to options; the "--" and everything after it go to
        // operands, each with a leading space, so operands begins " -- " as the struct expects.
        std::string& part = argument < options_end ? line.options : line.operands;
        if (!part.empty() || argument >= options_end) part += ' ';
        part += shell_quote(*argument);
    }
    // NAME-from-PAGE.EXT beside NAME.EXT: the extension is what follows the last dot of the file's
    // own name, unless that dot begins it.
    const std::size_t slash = output.rfind('/');
    const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t dot = output.rfind('.');
    // A dot that is missing, or at or before the base name's start, means no extension:
    // out/report.xlsx splits into out/report-from- and .xlsx, while .hidden and a.b/report keep
    // the whole name before "-from-".
    if (dot == std::string_view::npos || dot <= base) dot = output.size();
    const std::string before = std::string(output.substr(0, dot)) + "-from-";
    const std::string after(output.substr(dot));
    // Digits never need quoting: the page goes inside the quotes the whole name needs, if any.
    if (shell_quote(before + "1" + after) == before + "1" + after) {
        line.name_before = before;
        line.name_after = after;
    } else {
        line.name_before.push_back('\'');
        append_inside_quotes(line.name_before, before);
        append_inside_quotes(line.name_after, after);
        line.name_after.push_back('\'');
    }
    return line;
}

void write_other_workbook_command(platform::MessageWriter& out, const OtherWorkbookCommand& line, std::int64_t page) {
    // The page appears twice, as --from and in the name: page 7 with output out.xlsx writes "...
    // --from 7 -o out-from-7.xlsx" followed by any operands.
    out << line.options << " --from " << page << " -o " << line.name_before << page << line.name_after << line.operands;
}

}  // namespace cli
