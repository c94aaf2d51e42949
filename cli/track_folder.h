// The folder `track` keeps a forum's snapshots in (analysis/snapshots.h says what is in it): where
// it is, the lock that lets one `track` of a forum run at a time, and what an earlier run left.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/snapshots.h"
#include "platform/descriptor.h"

namespace cli {

// Where tracked forums' folders are made: --dir, else $XDG_DATA_HOME/korvel-ranvik, else
// ~/.local/share/korvel-ranvik ($XDG_DATA_HOME counts only as an absolute path, as the XDG base
// directories have it). Throws CommandError (status 2) when neither it nor $HOME is set.
std::string tracking_folder(const std::optional<std::string>& dir);

// A forum's folder, made when missing and locked for as long as this lives.
class TrackFolder {
public:
    // Makes `folder` (and its parents) and takes its lock, the file ".lock" in it, which holds the
    // process id of the run that has it. Throws CommandError (status 2) when the folder cannot be
    // made or written, and when another run holds the lock (naming it by its process id).
    TrackFolder(std::string folder, const std::string& forum);

    const std::string& path() const { return folder_; }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

    // The snapshots an earlier run left unfinished, oldest first.
    std::vector<analysis::SnapshotName> unfinished() const;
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
