// The export command's output on its own: the file named by -o (or stdout) as the export job opens
// it (export_job/output_file.h), from the command's options, with a refusal as the command's usage
// error and the workbook's warnings on stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/export_options.h"
#include "export_job/output_file.h"
#include "exports/name_index.h"
#include "walk/walk_figures.h"

namespace cli {

using export_job::ExportOutput;
using export_job::OpenedOutput;
using export_job::workbook_part_name;

// Opens -o FILE (or takes stdout) as export_job::open_output does, with --resume; throws
// CommandError (status 2) with the line that says why a file cannot be used.
OpenedOutput open_output(const ExportOptions& options, exports::NameIndex& names, walk::RankTally& ranks);

// The first page to ask for: --from, or the page after the last one an earlier run wrote.
std::int32_t first_page(const ExportOptions& options, std::optional<std::int32_t> resumed_last_page);

}  // namespace cli
