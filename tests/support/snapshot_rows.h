// Small exports written by hand for the tests of what reads snapshots (history, report): members
// as the cells an export holds, turned into an export's CSV text, and written to a file.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

// One member's cells, as an export holds them.
struct SnapshotRow {
    std::string rank;
    std::string name;
    std::string level;
    std::string experience;
};

// The CSV an export of `forum` writes for `rows` (all on page 1, no rank change). Names are written
// as they are: a test that needs quoting writes its own.
inline std::string snapshot_csv(const std::vector<SnapshotRow>& rows, const std::string& forum = "地理") {
    std::string out = "forum,page,rank,name,level,experience,rank_change\n";
    for (const SnapshotRow& row : rows) {
        out += forum + ",1," + row.rank + "," + row.name + "," + row.level + "," + row.experience + ",-\n";
    }
    return out;
}

// Writes `bytes` to `path`, replacing it.
inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace testing_support
