// Folders and the calendar: the few calls a tracked forum's folder needs, each returning errno
// rather than throwing, so that every caller words its own message.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The names in `folder` ("." and ".." left out), in no particular order: 0, or the errno.
int list_folder(const std::string& folder, std::vector<std::string>& names);

// Makes `folder` and any parents missing (mode 0700 for the ones it makes, as a user's data
// folders are): 0, or the errno (EEXIST is not one; ENOTDIR when a part is a file).
int make_folders(const std::string& folder);

// Syncs the folder's entries to disk (fsync on the folder itself), so that a rename in it lasts a
// crash: 0, or the errno.
int sync_folder(const std::string& folder);

// Whether `path` names a folder (links followed).
bool is_folder(const std::string& path) noexcept;

// Today's date in the local time zone, as YYYY-MM-DD (TZ honoured).
std::string local_date_today();
// The local date `days` days before today (noon today, moved back, so that a change of daylight
// saving time never lands on the wrong day).
std::string local_date_days_before(int days);

}  // namespace platform
