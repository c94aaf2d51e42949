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

std::string shell_quote(std::string_view text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                            "_-+=./:,@%") == std::string_view::npos;
    if (plain) return std::string(text);
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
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

}  // namespace cli
