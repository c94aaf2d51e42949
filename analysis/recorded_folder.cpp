#include "analysis/recorded_folder.h"

#include <memory>
#include <string_view>

#include "analysis/history.h"
#include "exports/reader.h"
#include "platform/descriptor.h"
#include "platform/folder.h"

namespace analysis {

namespace {

std::string_view name_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// The record of `folder` when it can be trusted; a note says why not otherwise.
std::optional<SnapshotRecord> usable_record(const std::string& folder, std::vector<FolderNote>& notes) {
    FolderRecord read = read_folder_record(folder);
    const std::string path = folder + "/" + std::string(kRecordFileName);
    if (read.error != 0) {
        notes.push_back({FolderNoteKind::record_unreadable, path, read.error, 0});
        return std::nullopt;
    }
    if (read.record && read.record->bad_line != 0) {
        notes.push_back({FolderNoteKind::record_bad_line, path, 0, read.record->bad_line});
        return std::nullopt;
    }
    return std::move(read.record);
}

}  // namespace

FolderListing list_tracked_folder(const std::string& folder) {
    FolderListing listing;
    std::vector<SnapshotFile> files = folder_snapshots(folder);
    listing.record = usable_record(folder, listing.notes);
    if (!listing.record) {
        listing.snapshots = std::move(files);
        return listing;
    }
    for (SnapshotFile& file : files) {
        const std::string name(name_of(file.path));
        const RecordedSnapshot* recorded = listing.record->find(name);
        if (!recorded && (recorded = listing.record->find(name + ".zst")) != nullptr) {
            // Compressing a snapshot puts the compressed file in place and records it before the
            // plain one is removed: a plain one left beside it is that, and the compressed one
            // (which the listing leaves out for the plain one) is the snapshot.
            listing.notes.push_back({FolderNoteKind::compressed_twin, file.path});
            file.path += ".zst";
        } else if (!recorded) {
            listing.notes.push_back({FolderNoteKind::unrecorded, file.path});
            continue;
        }
        const platform::FileSize now = platform::file_size_here(file.path);
        if (now.regular && unchanged(*recorded, now.bytes, now.modified_ns)) {
            file.recorded = *recorded;
            file.whole = true;
        } else {
            listing.notes.push_back({FolderNoteKind::changed, file.path});
        }
        listing.snapshots.push_back(std::move(file));
    }
    return listing;
}

std::vector<SnapshotFile> history_inputs(const std::vector<std::string>& operands, std::vector<FolderNote>* notes) {
    std::vector<SnapshotFile> snapshots;
    for (const std::string& operand : operands) {
        if (platform::is_folder(operand)) {
            FolderListing listing = list_tracked_folder(operand);
            for (SnapshotFile& file : listing.snapshots) snapshots.push_back(std::move(file));
            if (notes) notes->insert(notes->end(), listing.notes.begin(), listing.notes.end());
            continue;
        }
        // A file not named for a date is labelled by its path as given: two files of one name in
        // two folders stay apart.
        const std::optional<SnapshotName> name = snapshot_name(std::string(name_of(operand)));
        snapshots.push_back({operand, name ? name->date : operand});
    }
    return snapshots;
}

RecordedSnapshot recorded_snapshot(const std::string& path, const std::string& date, const DiffSide& side,
                                   const SnapshotFigures& figures, const std::string& version) {
    RecordedSnapshot snapshot;
    snapshot.file = std::string(name_of(path));
    snapshot.date = date;
    const std::uint32_t last = side.last_rank();
    snapshot.pages =
        last == DiffSide::kNone ? 0 : static_cast<std::int32_t>((last + kRanksPerPage - 1) / kRanksPerPage);
    snapshot.figures = figures;
    snapshot.figures.snapshot.clear();
    snapshot.figures.file.clear();
    const platform::FileSize now = platform::file_size_here(path);
    snapshot.bytes = now.bytes;
    snapshot.modified_ns = now.modified_ns;
    snapshot.started = snapshot.finished = now.modified;
    snapshot.version = version;
    return snapshot;
}

RebuiltRecord record_from_files(std::vector<SnapshotFile> files, const std::string& version) {
    RebuiltRecord rebuilt;
    std::unique_ptr<DiffSide> previous;
    std::string previous_file;
    for (const SnapshotFile& file : files) {
        auto side = std::make_unique<DiffSide>(file.path);
        // A snapshot named for a date was put in place only once whole, by an earlier track.
        side->set_whole(true);
        try {
            read_diff_side(*side);
        } catch (const exports::ExportReadError& error) {
            rebuilt.unreadable.push_back({file.path, error.what()});
            continue;
        }
        SnapshotFigures figures = figures_of(*side);
        RecordedSnapshot snapshot = recorded_snapshot(file.path, file.label, *side, figures, version);
        const bool comparable =
            previous && (!previous->forum() || !side->forum() || *previous->forum() == *side->forum());
        if (comparable) {
            const JoinedAndLeft counts = count_joined_and_left(*previous, *side);
            snapshot.figures.joined = counts.joined;
            snapshot.figures.left = counts.left;
            snapshot.previous = previous_file;
        }
        previous_file = snapshot.file;
        previous = std::move(side);
        rebuilt.record.snapshots.push_back(std::move(snapshot));
    }
    return rebuilt;
}

}  // namespace analysis
