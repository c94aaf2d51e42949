// A tracked forum's folder: where `track` keeps one snapshot (an export) of a forum per day, and
// what `history` and `report` read.
//
// The folder of a forum is named for the forum as typed, escaped reversibly so that any forum name
// makes one folder name and the folder name gives back the forum: '%' becomes "%25", '/' "%2F",
// a control character (U+0000 to U+001F, U+007F) "%XX" with two upper-case hex digits, and a '.'
// that begins the name "%2E" (so no forum hides its folder or names "." or ".."). Everything else
// (Chinese characters, spaces, '&') stays as it is.
//
// In the folder, a complete snapshot is named for the local date its export started:
// "YYYY-MM-DD.csv" or "YYYY-MM-DD.jsonl", and, kept compressed, the same with ".zst" (or ".gz")
// after it. One being written is ".YYYY-MM-DD.csv.part" (hidden, never taken for complete, and never
// compressed); it is renamed into place once whole and synced.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/snapshot_record.h"
#include "exports/format.h"

namespace analysis {

// The folder name of `forum`, and back (std::nullopt: not a name tracked_folder_name makes).
std::string tracked_folder_name(std::string_view forum);
std::optional<std::string> forum_of_folder_name(std::string_view folder);

// How a complete snapshot is kept, as its name says: as written, or compressed (the exports reader
// decodes either, whatever the name).
enum class Compression { none, zstd, gzip };

// A snapshot's date and format, read from its file name.
struct SnapshotName {
    std::string date;  // YYYY-MM-DD
    exports::ExportFormat format;
    Compression compression = Compression::none;
};
// "2026-12-14.csv" -> {2026-12-14, csv}, "2026-12-14.jsonl.zst" -> {2026-12-14, jsonl, zstd},
// "2026-12-14.csv.gz" -> {2026-12-14, csv, gzip}; std::nullopt for any other name (".part" files
// included). The date must be a real calendar date.
std::optional<SnapshotName> snapshot_name(std::string_view file_name);
// The file name of a complete snapshot, of it compressed with zstd ("DATE.EXT.zst"), and of the one
// being written.
std::string snapshot_file_name(std::string_view date, exports::ExportFormat format);
std::string compressed_snapshot_file_name(std::string_view date, exports::ExportFormat format);
std::string partial_snapshot_file_name(std::string_view date, exports::ExportFormat format);
// ".2026-12-14.csv.part" -> {2026-12-14, csv}; std::nullopt for any other name.
std::optional<SnapshotName> partial_snapshot_name(std::string_view file_name);

// One snapshot to read: its path and what it is called in a history ("2026-12-14", or its path as
// given when it is not named for a date).
struct SnapshotFile {
    SnapshotFile() = default;
    SnapshotFile(std::string path_, std::string label_) : path(std::move(path_)), label(std::move(label_)) {}

    std::string path;
    std::string label;
    // The folder's record holds it and its file is as recorded: it is whole, and its figures are
    // known without reading it (analysis/snapshot_record.h).
    std::optional<RecordedSnapshot> recorded;
    // Known to hold the forum's whole ranking (DiffSide::set_whole): recorded, or being recorded.
    bool whole = false;
};

// A folder that cannot be listed: what() is the folder as named, error() the errno value; the
// caller words the message.
class UnreadableFolder : public std::runtime_error {
public:
    UnreadableFolder(const std::string& folder, int error) : std::runtime_error(folder), error_(error) {}
    std::string folder() const { return what(); }
    int error() const { return error_; }

private:
    int error_;
};

// The complete snapshots in `folder`, plain or compressed, oldest first (the same date: CSV before
// JSON Lines). A date's format found both plain and compressed is listed once, plain. Other files,
// hidden ones and ".part" files are left out. Throws UnreadableFolder when the folder cannot be
// listed.
std::vector<SnapshotFile> folder_snapshots(const std::string& folder);

// Whether `date` is YYYY-MM-DD naming a day the calendar has.
bool is_calendar_date(std::string_view date);

// Two snapshots of a folder to compare: the newest and the one before it, or the one of `date`
// and the newest. `fault` says why there are none.
enum class FolderPairFault { fewer_than_two, no_such_date, date_is_newest };
struct FolderPair {
    SnapshotFile old_snapshot;
    SnapshotFile new_snapshot;
    std::optional<FolderPairFault> fault;
};
FolderPair folder_pair(const std::vector<SnapshotFile>& snapshots, std::optional<std::string_view> date);

// Keeps the snapshots dated from `since` to `until` (YYYY-MM-DD, either may be absent), in their
// order. A snapshot whose label is no date cannot be placed: its label is returned (and nothing is
// kept), else std::nullopt.
std::optional<std::string> keep_dates(std::vector<SnapshotFile>& snapshots, const std::optional<std::string>& since,
                                      const std::optional<std::string>& until);

}  // namespace analysis
