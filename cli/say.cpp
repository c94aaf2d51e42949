/*
 * Gives each stderr line the program's prefix, adding "warning: " for warnings, by chaining said
 * into warned. say and warn each open their own writer on stderr and end the line themselves.
 */
#include "cli/say.h"

#include <unistd.h>

namespace cli {

platform::MessageWriter& said(platform::MessageWriter& out) { return out << kProgram << ": "; }

platform::MessageWriter& warned(platform::MessageWriter& out) { return said(out) << "warning: "; }

void say(std::string_view message) {
    platform::MessageWriter out(STDERR_FILENO);
    said(out) << message << "\n";
}

void warn(std::string_view message) {
    platform::MessageWriter out(STDERR_FILENO);
    warned(out) << message << "\n";
}

// No prefix here: the usage line is written exactly as given, right after the message of a usage
// error.
void say_usage(std::string_view usage_line) { platform::MessageWriter(STDERR_FILENO) << usage_line << "\n"; }

}  // namespace cli
