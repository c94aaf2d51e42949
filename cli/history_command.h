// korvel-ranvik-cli history: a forum's snapshots read in order (analysis/history.h), one record of
// figures per snapshot or one per snapshot and member followed.
#pragma once

#include <memory>

#include "cli/command.h"

namespace cli {

std::unique_ptr<Command> history_command();

}  // namespace cli
