// A tracked forum's folder read with its record (analysis/snapshot_record.h): which of its files
// are snapshots, which of them are as recorded (whole, their figures known), and what else was
// found there, as values for the command line to word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/diff.h"
#include "analysis/snapshot_record.h"
#include "analysis/snapshots.h"

namespace analysis {

enum class FolderNoteKind {
    unrecorded,         // a file named for a date that the record does not hold: left out
    changed,            // a recorded file whose size or time is not the record's: read as any export
    compressed_twin,    // the plain file of a snapshot the record holds compressed: left out
    record_unreadable,  // the record cannot be read (`error`): the files are read without it
    record_bad_line,    // a line of the record is none (`line`): the files are read without it
};

struct FolderNote {
    FolderNoteKind kind;
    std::string path;  // the file, or the record
    int error = 0;
    std::size_t line = 0;
};

struct FolderListing {
    std::vector<SnapshotFile> snapshots;  // oldest first
    std::vector<FolderNote> notes;
    std::optional<SnapshotRecord> record;  // the record, when there is one that can be read
};

// The snapshots of `folder` (folder_snapshots), each matched with the record. Without a record
// (a folder of an earlier version, or one whose record cannot be read) every file named for a
// date is a snapshot, none of them known whole. Throws UnreadableFolder.
FolderListing list_tracked_folder(const std::string& folder);

// The snapshots `operands` name, in order: a folder stands for its snapshots (list_tracked_folder,
// its notes appended to `notes` when given), a file for itself (labelled by its date when named
// for one, else by its path as given). Throws UnreadableFolder for a folder that cannot be listed.
std::vector<SnapshotFile> history_inputs(const std::vector<std::string>& operands,
                                         std::vector<FolderNote>* notes = nullptr);

// The record of one snapshot read whole (`side`, whose figures are `figures`) from the file
// `path`: its name, date, pages (from its last rank), figures and the file's size and time now.
// The caller fills in what only a run of track knows (started, stated) where it knows it.
RecordedSnapshot recorded_snapshot(const std::string& path, const std::string& date, const DiffSide& side,
                                   const SnapshotFigures& figures, const std::string& version);

// A record made from `files` (a folder's snapshots, oldest first), each read whole and counted
// against the one before when both are of one forum: for a folder of an earlier version, or one
// whose record was lost. A file that cannot be read is left out, with the reader's words.
struct RebuiltRecord {
    SnapshotRecord record;
    std::vector<std::pair<std::string, std::string>> unreadable;  // file, "FILE:LINE: what is wrong"
};
RebuiltRecord record_from_files(std::vector<SnapshotFile> files, const std::string& version);

}  // namespace analysis
