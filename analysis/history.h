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
#include "analysis/snapshot_record.h"
#include "analysis/snapshots.h"

namespace analysis {

// One snapshot as it is read: its figures, and the snapshot itself and the one before it, held only
// during the call. `previous` is nullptr for the first, and either is nullptr when its figures came
// from the folder's record without reading it (see HistoryReading).
struct HistoryStep {
    const SnapshotFigures& figures;
    const DiffSide* previous;
    const DiffSide* current;
};

// Which snapshots a history reads whole. A snapshot the folder's record holds, its file unchanged
// (SnapshotFile::recorded), has its figures there, and its joined and left too when the one before
// it in the history is the one recorded before it: such a snapshot is read only when the caller
// needs its members.
enum class HistoryReading {
    every_snapshot,  // every file (a member's history)
    figures,         // only where the record does not give the figures
    newest_two,      // that, and the newest two (the report's newest interval and experience)
};

// The figures of one snapshot read whole (snapshot and file left empty): members, levels, median.
SnapshotFigures figures_of(const DiffSide& side);

// Two snapshots of different forums: what() names both files and both forums.
class HistoryForumError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads `snapshots` in order, each once, calling `step` for each. A fixed few snapshots are held at
// a time, however many there are: the two compared and the next one or two, read on threads of
// their own while those are compared. Throws ExportReadError for a snapshot that cannot be read
// (once the steps before it are made), HistoryForumError for one of another forum than the first.
// A snapshot the record holds is read as whole (DiffSide::set_whole): its last rank is the forum's
// last, so joined and left are counted at every page boundary.
void read_history(const std::vector<SnapshotFile>& snapshots, const std::function<void(const HistoryStep&)>& step,
                  HistoryReading reading = HistoryReading::every_snapshot);

}  // namespace analysis
