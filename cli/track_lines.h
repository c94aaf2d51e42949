// What `track` says of the leftovers it sets aside and of a snapshot it would not name complete.
#pragma once

#include <string>

#include "analysis/snapshot_part.h"
#include "exports/format.h"

namespace cli {

// "set aside DIR/.2026-12-14.csv.part as .2026-12-14.csv.aside: WHY", for `part` in `folder`.
std::string aside_text(const std::string& folder, const analysis::LeftoverPart& part, analysis::AsideReason reason,
                       const std::string& aside_name, exports::ExportFormat wanted);

// Why a finished part is not a whole snapshot (its pages do not run from 1 without a gap).
std::string not_whole_text(const analysis::PartJudgement& judgement);

}  // namespace cli
