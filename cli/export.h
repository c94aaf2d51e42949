// korvel-ranvik-cli export: every page of a forum's member ranking into one CSV or JSON Lines
// file, one request at a time, each member once, able to continue a run that broke off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/export_format.h"
#include "platform/config.h"

namespace cli {

struct ExportOptions {
    std::string forum;                  // UTF-8, as typed
    std::optional<std::string> output;  // -o FILE; stdout without it
    ExportFormat format = ExportFormat::csv;
    std::int32_t from = 1;
    std::optional<std::int32_t> to;
    std::int64_t delay_ms = 1000;  // between the end of one request and the start of the next
    std::int32_t retries = 3;
    std::int64_t retry_wait_ms = 1000;  // the first wait before a retry; each further one doubles, up to a minute
    bool resume = false;
    bool byte_order_mark = false;
    bool raw_cells = false;            // CSV cells without the spreadsheet guard
    std::vector<std::string> command;  // the command line as given, for the line that continues it
};

// Exit statuses of the export.
inline constexpr int kExportComplete = 0;
inline constexpr int kExportStopped = 1;
inline constexpr int kExportInterrupted = 128;  // + the signal number

// The details of `korvel-ranvik-cli export --help`, below CLI11's list of the options.
extern const char* const kExportHelp;

// Runs the export, writing its messages on stderr; returns the exit status. Throws
// std::runtime_error for what makes the command itself unusable (an existing file without
// --resume, a file another export is writing, a file to resume that is no such export or one of
// another forum or format, a --from past the file's next page), before any request.
int run_export(const ExportOptions& options, const platform::Config& config);

}  // namespace cli
