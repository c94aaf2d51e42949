// The text report of a comparison (analysis/diff.h) for a terminal, drawn from the classification.
#pragma once

#include <cstddef>

#include "analysis/diff.h"
#include "analysis/diff_records.h"
#include "analysis/watched.h"

namespace analysis {

// The text report: what each export covers, the counts, and the top `top` (0: all) of each list,
// as tables that fit 80 columns.
void write_diff_report(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output);

// What `track` says after each snapshot: the text report's opening (what each export covers, the
// counts), who joined and who left (the first kChangeNames of each by rank, and how many more),
// the first kChangeMoves biggest climbers and level-ups, and how each watched member moved.
inline constexpr std::size_t kChangeNames = 10;
inline constexpr std::size_t kChangeMoves = 3;
void write_change_summary(const DiffSide& old_side, const DiffSide& new_side, const std::vector<WatchedMove>& watched,
                          DiffOutput& output);

}  // namespace analysis
