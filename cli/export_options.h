// What `korvel-ranvik-cli export` is asked to do, as its command line gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exports/format.h"

namespace cli {

struct ExportOptions {
    std::string forum;                  // UTF-8, as typed
    std::optional<std::string> output;  // -o FILE; stdout without it
    exports::ExportFormat format = exports::ExportFormat::csv;
    std::int32_t from = 1;
    std::optional<std::int32_t> to;
    std::int64_t delay_ms = 1000;  // between the end of one request and the start of the next
    std::int32_t retries = 3;
    std::int64_t retry_wait_ms = 1000;  // the first wait before a retry; each further one doubles, up to a minute
    bool resume = false;
    bool byte_order_mark = false;
    bool raw_cells = false;            // CSV cells without the spreadsheet guard
    bool regular_file_only = false;    // never a link followed, a FIFO or a device (track's snapshots)
    std::vector<std::string> command;  // the command line as given, for the line that continues it
    // The line that continues the export; empty: `command` with --resume (track continues itself:
    // its own command line as given).
    std::string continue_line;
    bool quiet = false;  // no progress line, and no summary when it completes
};

}  // namespace cli
