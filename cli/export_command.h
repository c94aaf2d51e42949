// korvel-ranvik-cli export: every page of a forum's member ranking into one CSV, JSON Lines or
// workbook file, one request at a time, each member once, able to continue a run that broke off.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cli/export_options.h"
#include "platform/config.h"

namespace cli {

// The details of `korvel-ranvik-cli export --help`, below CLI11's list of the options.
extern const char* const kExportHelp;

std::unique_ptr<Command> export_command();

// Runs the export, writing its messages on stderr; returns the exit status. Throws CommandError
// (status 2) for what makes the command itself unusable (an existing file without --resume, a file
// another export is writing, a file to resume that is no such export or one of another forum or
// format, a --from past the file's next page), before any request.
int run_export(const ExportOptions& options, const platform::Config& config);

}  // namespace cli
