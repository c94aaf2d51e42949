// Members someone watches by name (track's --watch and the forum folder's `watch` file): where
// each stands in two snapshots, whether or not the move was big enough for the lists of a diff.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/diff.h"
#include "analysis/diff_tables.h"

namespace analysis {

enum class WatchedStatus {
    stayed,  // in both snapshots
    joined,  // only in the new one
    left,    // only in the old one
    absent,  // in neither
};

struct WatchedMove {
    std::string name;
    WatchedStatus status = WatchedStatus::absent;
    std::optional<std::int64_t> old_rank, new_rank;
    std::optional<std::int64_t> old_level, new_level;
    std::optional<std::int64_t> old_experience, new_experience;

    // Joined, left, or in both at another rank or level.
    bool moved() const;
};

// Each of `names` (in their order, each once) as the two snapshots have it; matched exactly as
// diff matches names.
std::vector<WatchedMove> watched_moves(const DiffSide& old_side, const DiffSide& new_side,
                                       const std::vector<std::string>& names);

// The moves as a table for a text report: old and new rank and level, then the name ("-": not in
// that snapshot).
DiffTable watched_table(const std::vector<WatchedMove>& moves);

// What makes a watched name unusable, if anything: invalid UTF-8, a control character (a tab, a
// line end), a bidirectional control (which would reorder what a terminal shows around it), or
// nothing at all. std::nullopt: the name is fine.
enum class WatchedNameFault { empty, invalid_utf8, control_character, bidi_control };
std::optional<WatchedNameFault> watched_name_fault(std::string_view name);

}  // namespace analysis
