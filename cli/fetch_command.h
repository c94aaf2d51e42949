// korvel-ranvik-cli fetch FORUM [PAGE]: one ranking page downloaded and printed as JSON
// (cli/page_json.h), with the cause on stderr when the download failed or the page holds no ranking.
#pragma once

#include <memory>

#include "cli/command.h"

namespace cli {

std::unique_ptr<Command> fetch_command();

}  // namespace cli
