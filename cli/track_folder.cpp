#include "cli/track_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/command.h"
#include "cli/read_messages.h"
#include "platform/fd_io.h"
#include "platform/folder.h"
#include "text/decimal.h"

namespace cli {

namespace {

[[noreturn]] void refuse(std::string message) { throw CommandError{kUsageError, std::move(message)}; }

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

std::string tracking_folder(const std::optional<std::string>& dir) {
    if (dir) {
        if (dir->empty()) refuse("--dir: an empty folder name");
        return *dir;
    }
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/korvel-ranvik";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        refuse("neither XDG_DATA_HOME nor HOME is set: give the folder to keep snapshots in with --dir DIR");
    }
    return std::string(home) + "/.local/share/korvel-ranvik";
}

TrackFolder::TrackFolder(std::string folder, const std::string& forum) : folder_(std::move(folder)) {
    if (const int error = platform::make_folders(folder_)) refuse("cannot make " + folder_ + ": " + error_text(error));
    const std::string lock_path = file(".lock");
    lock_ = platform::open_file(lock_path, O_RDWR | O_CREAT, 0600);
    if (!lock_) refuse("cannot write in " + folder_ + ": " + error_text(errno));
    if (const int error = platform::lock_exclusive(lock_.get())) {
        if (error != EWOULDBLOCK) refuse("cannot lock " + lock_path + ": " + error_text(error));
        // The run that holds it wrote its process id there.
        std::string holder;
        platform::read_whole(lock_.get(), holder, 64);
        while (!holder.empty() && holder.back() == '\n') holder.pop_back();
        std::string who = "another track";
        if (text::decimal_value(holder, 0x7FFFFFFF)) who += " (process " + holder + ")";
        refuse(who + " of " + forum + " is running in " + folder_ + "; it holds " + lock_path);
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (platform::cut_file(lock_.get(), 0) == 0) platform::write_all(lock_.get(), pid);
}

std::vector<std::string> TrackFolder::names() const {
    std::vector<std::string> names;
    if (const int error = platform::list_folder(folder_, names)) throw unreadable_folder(folder_, error);
    return names;
}

std::vector<analysis::SnapshotFile> TrackFolder::snapshots() const {
    try {
        return analysis::folder_snapshots(folder_);
    } catch (const analysis::UnreadableFolder& unreadable) {
        throw unreadable_folder(unreadable);
    }
}

std::vector<analysis::SnapshotName> TrackFolder::unfinished() const {
    std::vector<analysis::SnapshotName> parts;
    for (const std::string& name : names()) {
        if (std::optional<analysis::SnapshotName> part = analysis::partial_snapshot_name(name)) parts.push_back(*part);
    }
    std::sort(parts.begin(), parts.end(),
              [](const analysis::SnapshotName& a, const analysis::SnapshotName& b) { return a.date < b.date; });
    return parts;
}

std::optional<std::string> TrackFolder::complete(const std::string& date) const {
    for (const analysis::SnapshotFile& snapshot : snapshots()) {
        if (snapshot.label == date) return snapshot.path;
    }
    return std::nullopt;
}

std::optional<analysis::SnapshotFile> TrackFolder::previous(const std::string& date) const {
    std::optional<analysis::SnapshotFile> before;
    for (const analysis::SnapshotFile& snapshot : snapshots()) {
        if (snapshot.label < date) before = snapshot;
    }
    return before;
}

}  // namespace cli
