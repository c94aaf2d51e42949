// The record of a forum's folder as `track` keeps it (analysis/snapshot_record.h): made for a folder
// of an earlier version, checked against the files at every run, a snapshot added as it is put in
// place, and the older snapshots compressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analysis/recorded_folder.h"
#include "analysis/snapshot_record.h"
#include "analysis/snapshots.h"
#include "cli/track_folder.h"

namespace cli {

class TrackRecord {
public:
    // Reads the record of `folder` and puts the folder in order with it, one line for each thing
    // done: the temporary files of a record or a compression a broken-off run left are removed;
    // a rename an interrupted run left undone is finished (the record names the file and its
    // part is as recorded); a file named for a date that the record does not hold is set aside; the
    // plain file of a snapshot the record holds compressed is removed; without a record (a folder
    // of an earlier version), or with one that cannot be read or disagrees with a file, the record
    // is made again from the files. Throws CommandError (status 2) when that cannot be done.
    // `quiet`: the lines that only tell (a record made, a rename finished) are left out; those of
    // a file set aside never are.
    TrackRecord(const TrackFolder& folder, bool quiet);

    // Records the snapshot written into `part` (read whole and counted against `previous`), then
    // puts it in place as `complete`: the record names it before the rename, so a run broken off
    // between the two is finished by the next. Throws CommandError (status 1) on failure.
    void add(const std::string& part, const std::string& complete, const std::string& date,
             const std::optional<analysis::SnapshotFile>& previous, std::int64_t started,
             std::optional<std::int64_t> stated);

    // Compresses each recorded snapshot still plain but the newest and `taken` (the one this run
    // took, which a spreadsheet may open next): the compressed file put in place whole, recorded,
    // then the plain one removed. A failure is a warning: it stays plain.
    void compress_older(const std::string& taken);

private:
    void write() const;
    void remove_temporary_files() const;
    void finish_renames();
    void rebuild(const analysis::FolderListing& listing);

    const TrackFolder& folder_;
    bool quiet_;
    analysis::SnapshotRecord record_;
};

}  // namespace cli
