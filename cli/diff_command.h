// korvel-ranvik-cli diff: two exports of one forum compared (analysis/diff.h), as a text report or
// one record per member.
#pragma once

#include <memory>

#include "cli/command.h"

namespace cli {

std::unique_ptr<Command> diff_command();

}  // namespace cli
