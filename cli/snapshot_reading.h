// Reading a forum's snapshots, as `history` and `report` do: the snapshots the operands name (a
// tracked forum's folder, or export files in the order given), then each step of
// analysis::read_history, with the messages both commands give on the way.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analysis/history.h"
#include "analysis/recorded_folder.h"
#include "analysis/snapshots.h"

namespace cli {

// The snapshots `operands` name (analysis::history_inputs), a warning for each file of a tracked
// folder that is left out or read without its record. A folder that cannot be listed fails the
// command (CommandError, status 2).
std::vector<analysis::SnapshotFile> named_snapshots(const std::vector<std::string>& operands);

// Reads `snapshots` in order, handing each step to `take` after saying when the snapshot repeats a
// name. A snapshot that cannot be read, a malformed line or a snapshot of another forum fails the
// command (CommandError, status 2) once the steps before it are taken.
void read_snapshots(const std::vector<analysis::SnapshotFile>& snapshots,
                    const std::function<void(const analysis::HistoryStep&)>& take, analysis::HistoryReading reading);

}  // namespace cli
