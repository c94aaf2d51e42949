// `korvel-ranvik-cli report DIR|FILE... -o FILE.html`: a forum's snapshots drawn as one HTML page
// (report/), read as `history` reads them (analysis/history.h).
#pragma once

#include <memory>

#include "cli/command.h"

namespace cli {

std::unique_ptr<Command> report_command();

}  // namespace cli
