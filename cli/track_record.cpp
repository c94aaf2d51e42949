/*
 * Keeps the record that `track` writes beside a forum's snapshots in step with the files on disk.
 * The constructor tidies first: it removes temporary files, finishes interrupted renames and drops
 * snapshots deleted by hand. It then acts on the listing's notes, rebuilding the record from the
 * files when there is none or a file changed. add writes the record before renaming the part into
 * place, so a later constructor can finish that rename. compress_older swaps older plain snapshots
 * for .zst copies. Every member shares record_ and writes it whole through write().
 */
#include "cli/track_record.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "analysis/diff.h"
#include "analysis/history.h"
#include "analysis/recorded_folder.h"
#include "cli/command.h"
#include "cli/read_messages.h"
#include "cli/say.h"
#include "platform/compressed_file.h"
#include "platform/descriptor.h"
#include "platform/file_in_place.h"
#include "platform/folder.h"
#include "text/printable.h"

#ifndef KR_VERSION
#error "KR_VERSION must name the project's version"
#endif

namespace cli {

namespace {

[[noreturn]] void fail(int status, std::string message) { throw CommandError{status, std::move(message)}; }

// When there is no slash, rfind returns npos, and npos + 1 wraps to 0, so a bare name comes back
// whole.
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A .gz file also counts as compressed, so it is never compressed again, though only .zst copies
// are made here.
bool is_compressed(const std::string& file) { return file.ends_with(".zst") || file.ends_with(".gz"); }

analysis::FolderListing listing_of(const TrackFolder& folder) {
    try {
        return analysis::list_tracked_folder(folder.path());
    } catch (const analysis::UnreadableFolder& unreadable) {
        // The listing's own error is turned into the command's error by unreadable_folder.
        throw unreadable_folder(unreadable);
    }
}

// A side read whole, as a recorded snapshot is.
std::unique_ptr<analysis::DiffSide> whole_side(const std::string& path) {
    auto side = std::make_unique<analysis::DiffSide>(path);
    side->set_whole(true);
    read_exports([&] { analysis::read_diff_side(*side); });
    return side;
}

// Why a compressed copy could not be made, in a few words.
std::string compress_failure(const platform::CompressedCopy& copied) {
    using Step = platform::CompressedCopy::Step;
    switch (copied.step) {
    case Step::compress:
        // For the compress step, the compressor's own words are preferred over the errno text.
        return copied.compress.words.empty() ? std::strerror(copied.compress.error) : copied.compress.words;
    case Step::create:
    case Step::place: return std::strerror(copied.place.error);
    default: return std::strerror(copied.error);
    }
}

}  // namespace

TrackRecord::TrackRecord(const TrackFolder& folder, bool quiet) : folder_(folder), quiet_(quiet) {
    // Stray temporary files go before the folder is first listed.
    remove_temporary_files();
    analysis::FolderListing listing = listing_of(folder_);
    // Without a record, rebuild makes one from the files, and the checks below are skipped.
    if (!listing.record) {
        rebuild(listing);
        return;
    }
    record_ = std::move(*listing.record);
    // finish_renames must run before the ENOENT filter: otherwise a snapshot whose rename was left
    // undone would be dropped as removed by hand.
    finish_renames();
    // A snapshot removed by hand is no longer the folder's.
    std::erase_if(record_.snapshots, [&](const analysis::RecordedSnapshot& snapshot) {
        return platform::file_size_here(folder_.file(snapshot.file)).error == ENOENT;
    });
    // The folder is listed again so the notes see the files the renames just put in place.
    listing = listing_of(folder_);
    bool changed = false;
    for (const analysis::FolderNote& note : listing.notes) {
        const std::string path = text::printable(note.path);
        if (note.kind == analysis::FolderNoteKind::unrecorded) {
            const std::string aside = folder_.set_aside(name_of(note.path));
            say(path + " is not a snapshot track completed (the folder's record does not hold it): set aside as " +
                aside);
        } else if (note.kind == analysis::FolderNoteKind::compressed_twin) {
            platform::remove_file(note.path);
        } else if (note.kind == analysis::FolderNoteKind::changed) {
            warn(path + " has changed since track recorded it: the record is made again from the files");
            changed = true;
        }
    }
    // One rebuild covers every changed file, and it runs after the unrecorded files were set
    // aside.
    if (changed) rebuild(listing_of(folder_));
}

void TrackRecord::remove_temporary_files() const {
    std::vector<std::string> names;
    // A listing error is ignored here; the listing_of call that follows reports it.
    if (platform::list_folder(folder_.path(), names) != 0) return;  // listing it again fails the run
    for (const std::string& name : names) {
        // What a run that broke off while it wrote the record or compressed a snapshot left: the
        // temporary file of FileInPlace, never renamed into place. Nothing else writes them here.
        const std::size_t at = name.find(".korvel-ranvik-part-");
        if (at == std::string::npos) continue;
        // The text before the marker is the name the temporary file was to become.
        const std::string target = name.substr(0, at);
        const std::optional<analysis::SnapshotName> snapshot = analysis::snapshot_name(target);
        // Only temporaries meant to become the record or a zstd snapshot are removed. A temporary
        // for any other target is left alone.
        const bool ours =
            target == analysis::kRecordFileName || (snapshot && snapshot->compression == analysis::Compression::zstd);
        // The name must also begin with the prefix FileInPlace gives the temporaries of that
        // target.
        if (ours && name.starts_with(platform::temporary_prefix(target))) platform::remove_file(folder_.file(name));
    }
}

void TrackRecord::finish_renames() {
    for (const analysis::RecordedSnapshot& snapshot : record_.snapshots) {
        const std::string complete = folder_.file(snapshot.file);
        // Any result but ENOENT (the file is there, or another error) leaves that snapshot alone.
        if (platform::file_size_here(complete).error != ENOENT) continue;
        const std::string part = folder_.file("." + snapshot.file + ".part");
        const platform::FileSize there = platform::file_size_here(part);
        // Only a regular part whose size and modification time match the record is renamed. Any
        // other part is left for the listing's notes.
        if (!there.regular || !analysis::unchanged(snapshot, there.bytes, there.modified_ns)) continue;
        if (const platform::PlaceError placed = platform::put_in_place(part, complete)) {
            fail(kUsageError, "cannot rename " + part + " to " + snapshot.file + ": " + std::strerror(placed.error));
        }
        if (!quiet_) say("the snapshot " + complete + " is in place (the run that recorded it broke off before)");
    }
}

void TrackRecord::rebuild(const analysis::FolderListing& listing) {
    for (const analysis::FolderNote& note : listing.notes) {
        if (note.kind == analysis::FolderNoteKind::record_unreadable) {
            warn("cannot read " + text::printable(note.path) + ": " + std::strerror(note.error) +
                 "; it is made again from the snapshots' files");
        } else if (note.kind == analysis::FolderNoteKind::record_bad_line) {
            warn(text::printable(note.path) + ":" + std::to_string(note.line) +
                 ": not a line of the record; it is made again from the snapshots' files");
        }
    }
    // A new folder with nothing noted keeps an empty record and writes nothing; the first add
    // writes it.
    if (listing.snapshots.empty() && listing.notes.empty()) return;  // a new folder: the first snapshot records
    analysis::RebuiltRecord rebuilt = analysis::record_from_files(listing.snapshots, KR_VERSION);
    record_ = std::move(rebuilt.record);
    // The rebuilt record is written at once; files record_from_files could not read are set aside
    // after it.
    write();
    for (const auto& [file, why] : rebuilt.unreadable) {
        say(text::printable(why) + ": not a snapshot; set aside as " + folder_.set_aside(name_of(file)));
    }
    if (quiet_) return;
    say("recorded " + std::to_string(record_.snapshots.size()) + " snapshot(s) in " + folder_.path() + "/" +
        std::string(analysis::kRecordFileName));
}

void TrackRecord::write() const {
    if (const int error = analysis::write_folder_record(folder_.path(), record_)) {
        fail(kFailed, "cannot write " + folder_.path() + "/" + std::string(analysis::kRecordFileName) + ": " +
                          std::strerror(error));
    }
}

void TrackRecord::add(const std::string& part, const std::string& complete, const std::string& date,
                      const std::optional<analysis::SnapshotFile>& previous, std::int64_t started,
                      std::optional<std::int64_t> stated) {
    const std::unique_ptr<analysis::DiffSide> side = whole_side(part);
    analysis::SnapshotFigures figures = analysis::figures_of(*side);
    if (previous) {
        // With no previous snapshot, joined and left stay as figures_of gave them. Otherwise the
        // previous file is read whole and counted against the new side.
        const analysis::JoinedAndLeft counts = analysis::count_joined_and_left(*whole_side(previous->path), *side);
        figures.joined = counts.joined;
        figures.left = counts.left;
    }
    analysis::RecordedSnapshot snapshot = analysis::recorded_snapshot(part, date, *side, figures, KR_VERSION);
    // The record names the complete file, not the part, since that is what stays after the rename.
    snapshot.file = name_of(complete);
    snapshot.started = started;
    snapshot.finished = std::time(nullptr);
    snapshot.stated = stated;
    if (previous) snapshot.previous = name_of(previous->path);
    record_.put(std::move(snapshot));
    write();
    if (const platform::PlaceError placed = platform::put_in_place(part, complete)) {
        fail(kFailed, "cannot put " + part + " in place as " + complete + ": " + std::strerror(placed.error) +
                          "; the next track finishes it");
    }
}

void TrackRecord::compress_older(const std::string& taken) {
    // With fewer than two snapshots there is nothing older to compress.
    if (record_.snapshots.size() < 2) return;
    // The loop works on a copy because record_.put below replaces entries in record_.snapshots.
    const std::vector<analysis::RecordedSnapshot> snapshots = record_.snapshots;
    // `i + 1 < size` skips the last entry of the record.
    for (std::size_t i = 0; i + 1 < snapshots.size(); ++i) {
        const analysis::RecordedSnapshot& snapshot = snapshots[i];
        // `taken` is compared by its file name alone.
        if (is_compressed(snapshot.file) || snapshot.file == name_of(taken)) continue;
        const std::string plain = folder_.file(snapshot.file);
        const platform::FileSize there = platform::file_size_here(plain);
        // A file that is missing, not regular or changed since it was recorded stays plain.
        if (!there.regular || !analysis::unchanged(snapshot, there.bytes, there.modified_ns)) continue;
        const std::string compressed = plain + ".zst";
        if (const platform::CompressedCopy copied = platform::put_compressed_copy(plain, compressed)) {
            warn("cannot compress " + plain + ": " + compress_failure(copied) + "; it stays as it is");
            continue;
        }
        // As the record holds it now: compressing the one before it has renamed its `previous`.
        analysis::RecordedSnapshot moved = *record_.find(snapshot.file);
        moved.file = name_of(compressed);
        // The compressed file's size and time are recorded so the next run's unchanged checks
        // match it.
        const platform::FileSize now = platform::file_size_here(compressed);
        moved.bytes = now.bytes;
        moved.modified_ns = now.modified_ns;
        record_.put(std::move(moved));
        // The record names the .zst before the plain file goes. A run broken off between the two
        // leaves a compressed twin, which the constructor removes.
        write();
        platform::remove_file(plain);
    }
}

}  // namespace cli
