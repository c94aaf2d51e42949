#include "cli/arguments.h"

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

std::int64_t number_option(const std::string& option, const std::string& text, std::int64_t min, std::int64_t max) {
    const std::optional<std::uint64_t> value = text::decimal_value(text, static_cast<std::uint64_t>(max));
    if (!value || static_cast<std::int64_t>(*value) < min) {
        throw CommandError{kUsageError, option + " " + text + ": give a whole number from " + std::to_string(min) +
                                            " to " + std::to_string(max) + " in decimal digits"};
    }
    return static_cast<std::int64_t>(*value);
}

}  // namespace cli
