// `korvel-ranvik-cli summary EXPORT`: the levels, experience and top members of an export, read
// through the shared export reader and summed up by analysis/summary.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "cli/command.h"

namespace cli {

enum class SummaryFormat { text, csv, jsonl };

// The details of the command, for the footer of its own --help.
extern const char* const kSummaryHelp;

std::unique_ptr<Command> summary_command();

// Reads `path` and writes the summary on stdout in `format`: 0 with a result. Throws CommandError
// with status 1 when stdout cannot be written, 2 when the file cannot be read or is not an export
// (naming the file and the line).
int run_summary(const std::string& path, SummaryFormat format);

// The columns the text report may fill on `fd`: COLUMNS when it is a number above 0, else the
// terminal's width when `fd` is a terminal, else 80.
std::size_t report_width(int fd);

}  // namespace cli
