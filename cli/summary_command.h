// korvel-ranvik-cli summary: the levels, experience and top members of an export, read through the
// shared export reader and summed up by exports/summary.h.
#pragma once

#include <memory>

#include "cli/command.h"

namespace cli {

std::unique_ptr<Command> summary_command();

}  // namespace cli
