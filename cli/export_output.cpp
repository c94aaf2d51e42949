/*
 * Opens an export's output and picks its first page from the command line's options, handing both
 * to export_job; an output it refuses becomes a usage error carrying the problem's text.
 */
#include "cli/export_output.h"

#include "cli/command.h"
#include "cli/export_run.h"
#include "cli/output_lines.h"

namespace cli {

OpenedOutput open_output(const ExportOptions& options, exports::NameIndex& names, walk::RankTally& ranks) {
    const export_job::OutputRequest request =
        export_job::output_request(job_request(options), terminal_workbook_warnings());
    try {
        return export_job::open_output(request, names, ranks);
    } catch (const export_job::OutputRefused& refused) {
        // Only OutputRefused is turned into a usage error here; any other exception from opening
        // passes through as it is.
        throw CommandError{kUsageError, output_problem_text(refused.problem())};
    }
}

std::int32_t first_page(const ExportOptions& options, std::optional<std::int32_t> resumed_last_page) {
    return export_job::first_page(options.from, resumed_last_page);
}

}  // namespace cli
