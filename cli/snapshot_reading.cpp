/*
 * Turns command operands into snapshot files and then reads them in order, reporting on stderr
 * along the way. named_snapshots gathers folder notes while analysis::history_inputs runs and
 * prints them only once it has succeeded. read_snapshots wraps analysis::read_history in
 * read_exports and turns a forum mismatch into a usage error.
 */
#include "cli/snapshot_reading.h"

#include <cstring>

#include "analysis/diff.h"
#include "cli/command.h"
#include "cli/read_messages.h"
#include "cli/say.h"
#include "text/printable.h"

namespace cli {

namespace {

// What was found in a tracked folder beside its snapshots, one warning each.
void say_folder_notes(const std::vector<analysis::FolderNote>& notes) {
    // Notes are warned about in the order history_inputs reported them. Each note gives at most
    // one line.
    for (const analysis::FolderNote& note : notes) {
        const std::string path = text::printable(note.path);
        switch (note.kind) {
        case analysis::FolderNoteKind::unrecorded:
            warn(path + " is not in the folder's record (not a snapshot track completed): left out");
            break;
        case analysis::FolderNoteKind::changed:
            warn(path + " has changed since track recorded it: read as it is now, as any export");
            break;
        // A compressed twin is the one kind that draws no warning.
        case analysis::FolderNoteKind::compressed_twin: break;  // track removes it on its next run
        case analysis::FolderNoteKind::record_unreadable:
            // note.error holds an errno value, which strerror renders for the message.
            warn("cannot read " + path + ": " + std::strerror(note.error) + "; the snapshots are read without it");
            break;
        case analysis::FolderNoteKind::record_bad_line:
            warn(path + ":" + std::to_string(note.line) +
                 ": not a line of the record; the snapshots are read without it (the next track rebuilds it)");
            break;
        }
    }
}

}  // namespace

std::vector<analysis::SnapshotFile> named_snapshots(const std::vector<std::string>& operands) {
    // Notes collect here and are said only after history_inputs returns. A folder that cannot be
    // listed therefore throws before any warning is printed.
    std::vector<analysis::FolderNote> notes;
    std::vector<analysis::SnapshotFile> snapshots;
    try {
        snapshots = analysis::history_inputs(operands, &notes);
    } catch (const analysis::UnreadableFolder& unreadable) {
        // The analysis exception becomes the command's own error, as built by unreadable_folder.
        throw unreadable_folder(unreadable);
    }
    say_folder_notes(notes);
    return snapshots;
}

void read_snapshots(const std::vector<analysis::SnapshotFile>& snapshots,
                    const std::function<void(const analysis::HistoryStep&)>& take, analysis::HistoryReading reading) {
    try {
        read_exports([&] {
            analysis::read_history(
                snapshots,
                [&](const analysis::HistoryStep& step) {
                    // A step may have no current snapshot. When it has one, its repeated names are
                    // said before `take` sees the step, so the warning comes before that step's
                    // output.
                    if (step.current) say_repeated_names(step.current->file(), step.current->repeated_names());
                    take(step);
                },
                reading);
        });
    } catch (const analysis::HistoryForumError& error) {
        // A HistoryForumError ends the command with kUsageError. Its text passes through
        // text::printable first, because it may hold forum names.
        throw CommandError{kUsageError, text::printable(error.what())};
    }
}

}  // namespace cli
