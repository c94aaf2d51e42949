// --since and --until, which `history` and `report` share: the snapshots of a period.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/snapshots.h"

namespace CLI {
class App;
}  // namespace CLI

namespace cli {

class DateRangeOptions {
public:
    void add_to(CLI::App& command);
    // Keeps the snapshots of the period asked for. Throws CommandError (status 2) for a date that
    // is none, and for a snapshot not named for a date while a period is asked for.
    void apply(std::vector<analysis::SnapshotFile>& snapshots) const;

private:
    std::optional<std::string> since_;  // YYYY-MM-DD, or N days back: "30d"
    std::optional<std::string> until_;  // YYYY-MM-DD
};

}  // namespace cli
