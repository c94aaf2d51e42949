// The folder `track` keeps a forum's snapshots in (analysis/snapshots.h says what is in it): where
// it is, the lock that lets one `track` of a forum run at a time, and what an earlier run left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/snapshot_part.h"
#include "analysis/snapshots.h"
#include "platform/descriptor.h"

namespace cli {

// Where tracked forums' folders are made: --dir, else $XDG_DATA_HOME/korvel-ranvik, else
// ~/.local/share/korvel-ranvik ($XDG_DATA_HOME counts only as an absolute path, as the XDG base
// directories have it). Throws CommandError (status 2) when neither it nor $HOME is set.
std::string tracking_folder(const std::optional<std::string>& dir);

// Throws CommandError (status 2) naming `where` when `name` is no name to watch.
void check_watched_name(const std::string& where, const std::string& name);

// The members to watch: `given` (--watch), then the names in the file "watch" in the forum's
// folder `folder`, one a line, each once. Blank lines are skipped; so is a line that is no name,
// with a warning naming it. A missing file holds no names; one that is not a regular file is not
// read (a warning says so).
std::vector<std::string> watched_names(const std::vector<std::string>& given, const std::string& folder);

// A forum's folder, made when missing and locked for as long as this lives.
class TrackFolder {
public:
    // Makes `folder` (and its parents) and takes its lock, the file ".lock" in it, which holds the
    // process id of the run that has it. Throws CommandError (status 2) when the folder cannot be
    // made or written, and when another run holds the lock (naming it by its process id).
    TrackFolder(std::string folder, const std::string& forum);

    const std::string& path() const { return folder_; }
    // Lets the lock go before this goes (another run of the forum may begin).
    void unlock() { lock_ = platform::Descriptor(); }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

    // The snapshots earlier runs left unfinished, oldest first, each judged as a snapshot of
    // `forum` (analysis/snapshot_part.h); `now` is the time in seconds since the epoch.
    std::vector<analysis::LeftoverPart> leftovers(std::string_view forum, std::int64_t now) const;
    // Renames the leftover named `file_name` to a name no reader takes (never replacing a file):
    // that name. Throws CommandError (status 2) when it cannot be renamed.
    std::string set_aside(const std::string& file_name) const;
    // The dates that have a complete snapshot.
    std::vector<std::string> complete_dates() const;
    // Whether the complete snapshot of `date` is there (in either format).
    std::optional<std::string> complete(const std::string& date) const;
    // The newest complete snapshot dated before `date`.
    std::optional<analysis::SnapshotFile> previous(const std::string& date) const;

private:
    // The folder's names, and its complete snapshots; a folder that cannot be listed fails the
    // command (CommandError, status 2).
    std::vector<std::string> names() const;
    std::vector<analysis::SnapshotFile> snapshots() const;

    std::string folder_;
    platform::Descriptor lock_;
};

}  // namespace cli
