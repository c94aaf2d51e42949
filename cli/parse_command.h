// korvel-ranvik-cli parse FILE: a saved ranking page (raw GBK bytes) read and printed as JSON
// (cli/page_json.h).
#pragma once

#include <memory>

#include "cli/command.h"

namespace cli {

std::unique_ptr<Command> parse_command();

}  // namespace cli
