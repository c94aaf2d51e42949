// korvel-ranvik-cli levels: the members at each level of a forum, found from the few pages around
// the boundaries between levels (walk/level_walk.h) instead of a whole export.
#pragma once

#include <memory>

#include "cli/command.h"

namespace cli {

std::unique_ptr<Command> levels_command();

}  // namespace cli
