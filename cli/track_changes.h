// What changed between a forum's two newest snapshots, read once after `track` completes one: the
// change report on stdout, the JSON object an --on-change hook reads, and the words of a desktop
// notification all come from it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/diff.h"
#include "analysis/watched.h"

namespace cli {

struct TrackedSnapshot {
    std::string date;  // YYYY-MM-DD
    std::string file;  // its path
};

class SnapshotChange {
public:
    // Reads both snapshots (analysis::ExportReadError when one cannot be read) and places each of
    // `watched`.
    SnapshotChange(std::string forum, TrackedSnapshot old_snapshot, TrackedSnapshot new_snapshot,
                   const std::vector<std::string>& watched);
    // A made-up change of `forum` (two members joined, two left, watched members moved), for
    // `track --test-notify`: nothing is read.
    static SnapshotChange made_up(std::string forum, const std::string& date, const std::vector<std::string>& watched);

    const analysis::DiffSide& old_side() const { return *old_side_; }
    const analysis::DiffSide& new_side() const { return *new_side_; }

    // Somebody joined or left, or a watched member moved.
    bool something_changed() const;
    // The change report, as diff's text report opens (analysis::write_change_summary), on stdout.
    void write_report() const;
    // One JSON object on one line: forum, old and new (date, file, members), joined and left (name,
    // rank, level, experience), climbers and level_ups (the first ten), watched (name, status, ranks,
    // levels), counts.
    std::string json() const;
    // A notification's few words: "FORUM: 2 joined, 1 left", and the first names.
    std::string summary() const;
    std::string body() const;

private:
    SnapshotChange() = default;
    void classify();

    std::string forum_;
    TrackedSnapshot old_, new_;
    std::unique_ptr<analysis::DiffSide> old_side_, new_side_;
    std::vector<analysis::WatchedMove> watched_;
    std::vector<analysis::DiffTable> tables_;  // every list of the comparison, whole
};

}  // namespace cli
