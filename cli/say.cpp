#include "cli/say.h"

#include <unistd.h>

namespace cli {

platform::MessageWriter& said(platform::MessageWriter& out) { return out << kProgram << ": "; }

void say(std::string_view message) {
    platform::MessageWriter out(STDERR_FILENO);
    said(out) << message << "\n";
}

}  // namespace cli
