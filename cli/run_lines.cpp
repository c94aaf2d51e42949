#include "cli/run_lines.h"

#include <algorithm>

#include "cli/say.h"

namespace cli {

double seconds_since(RunClock::time_point start) {
    return std::chrono::duration<double>(RunClock::now() - start).count();
}

void write_retry_line(platform::MessageWriter& out, std::int32_t page, const walk::RetryPause& retry) {
    out << kClearLine << "page " << std::int64_t{page} << ": " << retry.cause << ", retry " << std::int64_t{retry.retry}
        << " of " << std::int64_t{retry.retries} << " in ";
    out.seconds(std::chrono::duration<double>(retry.wait).count());
    if (retry.asked) out << ", as the server asked";
    out.flush();
}

void write_page_warning(platform::MessageWriter& out, bool progress, std::int32_t page, std::string_view warning) {
    if (progress) out << kClearLine;
    said(out) << "warning: page " << std::int64_t{page} << ": " << warning << "\n";
}

void write_time_and_retries(platform::MessageWriter& out, double elapsed_seconds, const walk::RetryTally& retried,
                            RunClock::time_point now) {
    out.seconds(elapsed_seconds);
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
    const bool has_resume = std::find(command.begin(), options_end, "--resume") != options_end;
    std::string line;
    for (auto argument = command.begin(); argument != command.end(); ++argument) {
        if (argument == options_end && !has_resume) line += " --resume";
        if (!line.empty()) line += ' ';
        line += shell_quote(*argument);
    }
    if (options_end == command.end() && !has_resume) line += " --resume";
    return line;
}

OtherWorkbookCommand other_workbook_command(const std::vector<std::string>& command, std::string_view output) {
    const auto options_end = std::find(command.begin(), command.end(), "--");
    OtherWorkbookCommand line;
    for (auto argument = command.begin(); argument != command.end(); ++argument) {
        std::string& part = argument < options_end ? line.options : line.operands;
        if (!part.empty() || argument >= options_end) part += ' ';
        part += shell_quote(*argument);
    }
    // NAME-from-PAGE.EXT beside NAME.EXT: the extension is what follows the last dot of the file's
    // own name, unless that dot begins it.
    const std::size_t slash = output.rfind('/');
    const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t dot = output.rfind('.');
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
    out << line.options << " --from " << page << " -o " << line.name_before << page << line.name_after << line.operands;
}

}  // namespace cli
