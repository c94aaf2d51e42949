// The checks of what is typed on the command line that several commands share: a forum's name and
// the numbers of options (decimal digits only, read after CLI11 has parsed the line, so that "0x10"
// or "1e3" is refused rather than read), and the operands that take every word left, each exactly
// as typed. Each failure is a CommandError with status 2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

// An empty name asks for no forum at all; a forum name typed in a terminal of another encoding
// would go out as "????": refuses both.
void check_forum(std::string_view forum_utf8);
// The same of a member's name given to `option`: neither empty nor anything but UTF-8.
void check_member_name(std::string_view option, std::string_view name_utf8);

// The value of a number option: a whole number from `min` to `max` written in decimal digits only
// (no sign, no "0x", no exponent). Read here rather than by CLI11, which takes "0x10" as 16 and
// leaves the option's name out of the message for an option kept out of --help.
std::int64_t number_option(const std::string& option, const std::string& text, std::int64_t min, std::int64_t max);

// Adds the operand `name` to `command`: it takes every operand left, each exactly as typed, into
// `values`. CLI11 reads an operand of a list that is written as a list, "[a,b]", as the two values
// a and b (and "[a]" as a); a forum's or a member's name may well be "[a,b]", and a file's too.
CLI::Option* add_operands(CLI::App& command, const std::string& name, std::vector<std::string>& values,
                          const std::string& description);

}  // namespace cli
