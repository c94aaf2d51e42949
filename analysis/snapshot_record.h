// The record of a tracked forum's folder: one line per snapshot `track` completed, written with
// each snapshot. It is what makes a file named for a date a snapshot: a file the record does not
// hold (made by hand, by `export`, half written) is never taken as complete, and a recorded file
// that still has the size and modification time the record gives is whole (its last rank is the
// forum's last) and needs not be read for its figures.
//
// The record is the file "record.jsonl" in the folder, one JSON object a line (keys below), put in
// place whole each time (a temporary file, synced, renamed), so it is never seen half written.
// Folders made before it existed have none: their snapshots are read as any export is, and the
// next `track` records them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view kRecordFileName = "record.jsonl";

// One snapshot as recorded.
struct RecordedSnapshot {
    std::string file;           // its name in the folder ("2026-12-14.csv", "2026-12-13.csv.zst")
    std::string date;           // YYYY-MM-DD
    std::int64_t started = 0;   // when the run that finished it began, seconds since the epoch
    std::int64_t finished = 0;  // when it was put in place
    std::int32_t pages = 0;
    std::optional<std::int64_t> stated;  // the member count the service stated
    bool complete = true;
    // The file as recorded: one that still has both is the file recorded.
    std::uint64_t bytes = 0;
    std::int64_t modified_ns = 0;
    // Its figures (snapshot and file left empty: the reader fills them in); joined and left are
    // against `previous`, the file recorded before it (none for the first).
    SnapshotFigures figures;
    std::optional<std::string> previous;
    std::string version;  // of the program that recorded it
};

// The record as read: its snapshots in order, and the first line that is not one (0: none). A
// record with a bad line is not trusted at all: it is rebuilt from the files.
struct SnapshotRecord {
    std::vector<RecordedSnapshot> snapshots;
    std::size_t bad_line = 0;

    // The snapshot recorded under the file name `file`, or nullptr.
    const RecordedSnapshot* find(std::string_view file) const;
    // Puts `snapshot` in: in place of one of its file name or date and format, else in date order.
    void put(RecordedSnapshot snapshot);
};

// Whether two file names are one snapshot's, plain or compressed ("2026-12-13.csv" and
// "2026-12-13.csv.zst" are).
bool same_snapshot_file(std::string_view a, std::string_view b);

std::string record_line(const RecordedSnapshot& snapshot);
std::string record_text(const SnapshotRecord& record);
SnapshotRecord parse_record(std::string_view text);

// Whether the file of `snapshot` is as recorded, given its size and modification time now.
inline bool unchanged(const RecordedSnapshot& snapshot, std::uint64_t bytes, std::int64_t modified_ns) {
    return snapshot.bytes == bytes && snapshot.modified_ns == modified_ns;
}

// The record of `folder` as a value: absent (no record file), unreadable (`error`: errno, or
// EINVAL for one that is not a regular file), or read.
struct FolderRecord {
    std::optional<SnapshotRecord> record;
    int error = 0;
};
FolderRecord read_folder_record(const std::string& folder);

// Puts `record` in place as the record of `folder`: 0, or the errno of the step that failed.
int write_folder_record(const std::string& folder, const SnapshotRecord& record);

}  // namespace analysis
