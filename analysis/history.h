// A forum over all its snapshots: one record of figures per snapshot, each against the snapshot
// before it, read a snapshot at a time so that memory stays that of a few snapshots however many
// there are. `history` prints the records; `report` draws them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/diff.h"
#include "analysis/snapshots.h"

namespace analysis {

// The levels a member of the service can have.
inline constexpr int kLowestLevel = 1;
inline constexpr int kHighestLevel = 18;

// The figures of one snapshot.
struct SnapshotFigures {
    std::string snapshot;  // the label of its file (analysis/snapshots.h)
    std::string file;
    std::uint64_t members = 0;  // each name once
    // Against the snapshot before, counted as diff's text report counts them (members found only
    // beyond what the other export covers are not counted); none for the first snapshot.
    std::optional<std::uint64_t> joined;
    std::optional<std::uint64_t> left;
    // Nearest-rank median of the experiences that are numbers (as summary's); none when none is.
    std::optional<std::uint64_t> experience_median;
    // levels[L] for L from 1 to 18: the members at level L (0 when none). levels[0]: the members
    // whose level is anything else (outside 1 to 18, or not a number).
    std::array<std::uint64_t, kHighestLevel + 1> levels{};
};

// One snapshot as it is read: its figures, and the snapshot itself and the one before it, held only
// during the call (`previous` is nullptr for the first).
struct HistoryStep {
    const SnapshotFigures& figures;
    const DiffSide* previous;
    const DiffSide& current;
};

// Two snapshots of different forums: what() names both files and both forums.
class HistoryForumError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads `snapshots` in order, each once, calling `step` for each. A fixed few snapshots are held at
// a time, however many there are: the two compared and the next one or two, read on threads of
// their own while those are compared. Throws ExportReadError for a snapshot that cannot be read
// (once the steps before it are made), HistoryForumError for one of another forum than the first.
void read_history(const std::vector<SnapshotFile>& snapshots, const std::function<void(const HistoryStep&)>& step);

}  // namespace analysis
