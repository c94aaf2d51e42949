#include "cli/export_output.h"

#include <unistd.h>

#include <string_view>

#include "cli/command.h"
#include "cli/run_lines.h"
#include "cli/say.h"
#include "platform/message_writer.h"

namespace cli {

OpenedOutput open_output(const ExportOptions& options, exports::NameIndex& names, walk::RankTally& ranks) {
    export_job::OutputRequest request;
    request.forum = options.forum;
    request.output = options.output;
    request.format = options.format;
    request.from = options.from;
    request.resume = options.resume;
    request.raw_cells = options.raw_cells;
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    request.workbook_warning = [terminal](std::string_view line) {
        platform::MessageWriter out(STDERR_FILENO);
        if (terminal) out << kClearLine;  // over the progress line
        said(out) << line << "\n";
    };
    try {
        return export_job::open_output(request, names, ranks);
    } catch (const export_job::OutputRefused& refused) {
        throw CommandError{kUsageError, refused.what()};
    }
}

std::int32_t first_page(const ExportOptions& options, std::optional<std::int32_t> resumed_last_page) {
    return export_job::first_page(options.from, resumed_last_page);
}

}  // namespace cli
