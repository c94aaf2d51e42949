// The text report of a comparison (analysis/diff.h) for a terminal, drawn from the classification.
#pragma once

#include <cstddef>

#include "analysis/diff.h"
#include "analysis/diff_records.h"

namespace analysis {

// The text report: what each export covers, the counts, and the top `top` (0: all) of each list,
// as tables that fit 80 columns.
void write_diff_report(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output);

// What changed, as the text report opens: what each export covers and the counts, then only the
// first `top` biggest climbers and level-ups (what `track` says after each snapshot).
void write_change_summary(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output);

}  // namespace analysis
