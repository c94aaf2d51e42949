// korvel-ranvik-cli export: every page of a forum's member ranking into one CSV, JSON Lines or
// workbook file, one request at a time, each member once, able to continue a run that broke off.
#pragma once

#include <memory>

#include "cli/command.h"

namespace cli {

// The details of `korvel-ranvik-cli export --help`, below CLI11's list of the options.
extern const char* const kExportHelp;

std::unique_ptr<Command> export_command();

}  // namespace cli
