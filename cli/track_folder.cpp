/*
 * Finds and guards a forum's tracking folder and reads what it holds. TrackFolder's constructor
 * makes the folder and takes an exclusive lock on .lock, writing its process id there. A second
 * run is then refused while the object lives or until unlock. leftovers reads and judges each
 * unfinished part, set_aside renames one without replacing anything, and complete_dates, complete
 * and previous answer from analysis::folder_snapshots. The free functions choose the base folder
 * and build the watch list from --watch and the folder's watch file.
 */
#include "cli/track_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "analysis/watched.h"
#include "cli/command.h"
#include "cli/read_messages.h"
#include "cli/say.h"
#include "platform/descriptor.h"
#include "platform/fd_io.h"
#include "platform/folder.h"
#include "text/decimal.h"
#include "text/printable.h"

namespace cli {

namespace {

// Status 2 for every refusal in this file.
[[noreturn]] void refuse(std::string message) { throw CommandError{kUsageError, std::move(message)}; }

std::string error_text(int error) { return std::strerror(error); }

// The words for a WatchedNameFault, shared by --watch refusals and the watch file's warnings.
std::string fault_text(analysis::WatchedNameFault fault) {
    switch (fault) {
    case analysis::WatchedNameFault::empty: return "an empty name";
    case analysis::WatchedNameFault::invalid_utf8: return "not UTF-8";
    case analysis::WatchedNameFault::control_character: return "a control character (a tab, a line end) in it";
    case analysis::WatchedNameFault::bidi_control: return "a bidirectional control in it";
    }
    return "";
}

}  // namespace

void check_watched_name(const std::string& where, const std::string& name) {
    if (const std::optional<analysis::WatchedNameFault> fault = analysis::watched_name_fault(name)) {
        refuse(where + ": \"" + text::printable(name) + "\" is no member's name: " + fault_text(*fault));
    }
}

std::vector<std::string> watched_names(const std::vector<std::string>& given, const std::string& folder) {
    // The given names come first, in their order; the file's names follow.
    std::vector<std::string> names = given;
    const std::string path = folder + "/watch";
    platform::RegularFile file = platform::open_regular_file(path, O_RDONLY);
    std::string content;
    // Something other than a regular file is never opened, so a FIFO cannot hold up the run.
    if (file.other_kind) {
        warn(path + " is not a regular file: its names are not read");
        return names;
    }
    if (!file.file) {
        // A missing watch file is normal and silent; any other open failure only warns.
        if (file.error != ENOENT) warn("cannot read " + path + ": " + error_text(file.error));
        return names;
    }
    // read_whole is given a limit of 1 << 20 bytes (1 MiB). An error it returns only warns, and
    // the --watch names still stand.
    if (const int error = platform::read_whole(file.file.get(), content, 1 << 20)) {
        warn("cannot read " + path + ": " + error_text(error));
        return names;
    }
    std::size_t line_number = 0;
    // The text is split at each \n, and a last line without one ends at the content's end.
    // line_number counts blank lines too, so a warning's number matches the file's.
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        ++line_number;
        // A CRLF line loses its \r before the check.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line of only spaces and tabs is blank. Any other line is kept as it stands, spaces
        // included.
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (const std::optional<analysis::WatchedNameFault> fault = analysis::watched_name_fault(line)) {
            warn(path + ":" + std::to_string(line_number) + ": skipped, no member's name: " + fault_text(*fault));
            continue;
        }
        names.push_back(std::move(line));
    }
    return names;
}

std::string tracking_folder(const std::optional<std::string>& dir) {
    // --dir is used as given, relative or absolute; only an empty one is refused.
    if (dir) {
        if (dir->empty()) refuse("--dir: an empty folder name");
        return *dir;
    }
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/korvel-ranvik";
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset.
    if (home == nullptr || home[0] == '\0') {
        refuse("neither XDG_DATA_HOME nor HOME is set: give the folder to keep snapshots in with --dir DIR");
    }
    return std::string(home) + "/.local/share/korvel-ranvik";
}

TrackFolder::TrackFolder(std::string folder, const std::string& forum) : folder_(std::move(folder)) {
    // make_folders also makes missing parents; a failure exits 2.
    if (const int error = platform::make_folders(folder_)) refuse("cannot make " + folder_ + ": " + error_text(error));
    const std::string lock_path = file(".lock");
    // Never through a link (its target would be cut and take a process id), never a FIFO (the
    // open would wait for ever).
    platform::RegularFile lock = platform::open_regular_file(lock_path, O_RDWR | O_CREAT, 0600);
    if (lock.other_kind) {
        refuse(lock_path +
               " is not a regular file (a link, a pipe, a device or a folder): nothing is written "
               "through it; remove it");
    }
    // Any other open failure, such as no permission, means the folder cannot be written.
    if (!lock.file) refuse("cannot write in " + folder_ + ": " + error_text(lock.error));
    lock_ = std::move(lock.file);
    // EWOULDBLOCK means another process holds the lock. Any other error is refused with its own
    // wording.
    if (const int error = platform::lock_exclusive(lock_.get())) {
        if (error != EWOULDBLOCK) refuse("cannot lock " + lock_path + ": " + error_text(error));
        // The run that holds it wrote its process id there.
        std::string holder;
        // At most 64 bytes are read, and a failed read is ignored: the message then says only
        // "another track".
        platform::read_whole(lock_.get(), holder, 64);
        while (!holder.empty() && holder.back() == '\n') holder.pop_back();
        std::string who = "another track";
        // The text is shown as a process id only when decimal_value accepts it within 0x7FFFFFFF.
        if (text::decimal_value(holder, 0x7FFFFFFF)) who += " (process " + holder + ")";
        refuse(who + " of " + forum + " is running in " + folder_ + "; it holds " + lock_path);
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The file is cut to zero first, so that a longer earlier id leaves no digits behind. The id
    // is written only when the cut succeeds.
    if (platform::cut_file(lock_.get(), 0) == 0) platform::write_all(lock_.get(), pid);
}

std::vector<std::string> TrackFolder::names() const {
    std::vector<std::string> names;
    // unreadable_folder turns a listing error into the command's status-2 failure.
    if (const int error = platform::list_folder(folder_, names)) throw unreadable_folder(folder_, error);
    return names;
}

std::vector<analysis::SnapshotFile> TrackFolder::snapshots() const {
    try {
        // A listing failure inside analysis is rethrown as the command's own error.
        return analysis::folder_snapshots(folder_);
    } catch (const analysis::UnreadableFolder& unreadable) {
        throw unreadable_folder(unreadable);
    }
}

std::vector<analysis::LeftoverPart> TrackFolder::leftovers(std::string_view forum, std::int64_t now) const {
    std::vector<analysis::LeftoverPart> parts;
    for (const std::string& name : names()) {
        // A name that partial_snapshot_name does not parse is no leftover.
        std::optional<analysis::SnapshotName> part = analysis::partial_snapshot_name(name);
        if (!part) continue;
        analysis::LeftoverPart& leftover = parts.emplace_back();
        leftover.file_name = name;
        leftover.name = *part;
        platform::RegularFile file = platform::open_regular_file(this->file(name), O_RDONLY);
        // A part that is not a regular file is never opened. It keeps its default judgement and
        // age, and only the flag tells the plan what it is.
        leftover.regular = !file.other_kind;
        if (!file.file) {
            // A regular part that cannot be opened fails the whole run with status 2.
            if (!file.other_kind) refuse("cannot read " + this->file(name) + ": " + error_text(file.error));
            continue;
        }
        std::string content;
        if (const int error = platform::read_whole(file.file.get(), content)) {
            refuse("cannot read " + this->file(name) + ": " + error_text(error));
        }
        leftover.judgement = analysis::judge_part(content, part->format, forum);
        // The age is `now` minus the file's modification time, in seconds.
        leftover.age_seconds = now - platform::file_size(file.file.get()).modified;
    }
    // stable_sort by date keeps the listing's order between two parts of one date, such as a .csv
    // part and a .jsonl part.
    std::stable_sort(parts.begin(), parts.end(), [](const analysis::LeftoverPart& a, const analysis::LeftoverPart& b) {
        return a.name.date < b.name.date;
    });
    return parts;
}

std::string TrackFolder::set_aside(const std::string& file_name) const {
    // Tries attempt 1, 2, and so on until rename_no_replace succeeds. EEXIST moves on to the next
    // name; any other error, or failing at attempt 1000, refuses.
    for (int attempt = 1;; ++attempt) {
        const std::string aside = analysis::aside_file_name(file_name, attempt);
        const int error = platform::rename_no_replace(file(file_name), file(aside));
        if (error == 0) return aside;
        if (error != EEXIST || attempt >= 1000) {
            refuse("cannot set " + file(file_name) + " aside as " + aside + ": " + error_text(error));
        }
    }
}

// One label for each complete snapshot, in folder_snapshots' order.
std::vector<std::string> TrackFolder::complete_dates() const {
    std::vector<std::string> dates;
    for (const analysis::SnapshotFile& snapshot : snapshots()) dates.push_back(snapshot.label);
    return dates;
}

// The path of the first snapshot whose label equals `date`.
std::optional<std::string> TrackFolder::complete(const std::string& date) const {
    for (const analysis::SnapshotFile& snapshot : snapshots()) {
        if (snapshot.label == date) return snapshot.path;
    }
    return std::nullopt;
}

std::optional<analysis::SnapshotFile> TrackFolder::previous(const std::string& date) const {
    std::optional<analysis::SnapshotFile> before;
    for (const analysis::SnapshotFile& snapshot : snapshots()) {
        // The last match in the list wins. It is the newest before `date` when folder_snapshots
        // lists the snapshots oldest first.
        if (snapshot.label < date) before = snapshot;
    }
    return before;
}

}  // namespace cli
