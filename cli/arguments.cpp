#include "cli/arguments.h"

#include <CLI/CLI.hpp>

#include "cli/command.h"
#include "text/decimal.h"
#include "text/utf8.h"

namespace cli {

void check_forum(std::string_view forum_utf8) {
    if (forum_utf8.empty()) throw CommandError{kUsageError, "the forum name is empty; nothing was sent"};
    if (!text::is_valid_utf8(forum_utf8)) {
        throw CommandError{
            kUsageError,
            "the forum name is not valid UTF-8 (is the terminal set to another encoding?); nothing was sent"};
    }
}

void check_member_name(std::string_view option, std::string_view name_utf8) {
    if (name_utf8.empty()) throw CommandError{kUsageError, std::string(option) + ": a NAME is empty"};
    if (!text::is_valid_utf8(name_utf8)) {
        throw CommandError{kUsageError, std::string(option) +
                                            ": a NAME is not valid UTF-8 (is the terminal set to another encoding?)"};
    }
}

std::int64_t number_option(const std::string& option, const std::string& text, std::int64_t min, std::int64_t max) {
    const std::optional<std::uint64_t> value = text::decimal_value(text, static_cast<std::uint64_t>(max));
    if (!value || static_cast<std::int64_t>(*value) < min) {
        throw CommandError{kUsageError, option + " " + text + ": give a whole number from " + std::to_string(min) +
                                            " to " + std::to_string(max) + " in decimal digits"};
    }
    return static_cast<std::int64_t>(*value);
}

CLI::Option* add_operands(CLI::App& command, const std::string& name, std::vector<std::string>& values,
                          const std::string& description) {
    CLI::Option* operands = command.add_option(name, values, description);
    // CLI11 splits "[a,b]" only for an option that may take "extra arguments", which is how a list
    // operand takes more than its least number of words. Asking for as many words as a list can
    // ever hold takes every operand left without that, and the help still shows "NAME ...".
    constexpr int kEveryWord = CLI::detail::expected_max_vector_size;
    operands->expected(kEveryWord, kEveryWord)
        ->allow_extra_args(false)
        // The least number is never met: every word given is taken, however few.
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return operands;
}

}  // namespace cli
