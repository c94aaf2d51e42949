// The one place the command line's messages on stderr get their prefix: "korvel-ranvik-cli: " and
// the message, a line each, "korvel-ranvik-cli: warning: " before a warning. Writes through
// platform::MessageWriter, so a signal handler may say too.
#pragma once

#include <string_view>

#include "platform/message_writer.h"

namespace cli {

inline constexpr std::string_view kProgram = "korvel-ranvik-cli";

// Starts a line of `out` with the prefix; the caller writes the message and its line end.
platform::MessageWriter& said(platform::MessageWriter& out);
// Starts a line of `out` with the prefix and "warning: ", for a warning the caller writes.
platform::MessageWriter& warned(platform::MessageWriter& out);

// Writes "korvel-ranvik-cli: MESSAGE\n" on stderr. Allocates nothing.
void say(std::string_view message);
// Writes "korvel-ranvik-cli: warning: MESSAGE\n" on stderr. Allocates nothing.
void warn(std::string_view message);
// Writes the usage line as it is, after the message of a usage error (it names the program itself).
void say_usage(std::string_view usage_line);

}  // namespace cli
