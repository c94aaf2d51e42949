// The one place the command line's messages on stderr get their prefix: "korvel-ranvik-cli: " and
// the message, a line each. Writes through platform::MessageWriter, so a signal handler may say too.
#pragma once

#include <string_view>

#include "platform/message_writer.h"

namespace cli {

inline constexpr std::string_view kProgram = "korvel-ranvik-cli";

// Starts a line of `out` with the prefix; the caller writes the message and its line end.
platform::MessageWriter& said(platform::MessageWriter& out);

// Writes "korvel-ranvik-cli: MESSAGE\n" on stderr. Allocates nothing.
void say(std::string_view message);

}  // namespace cli
