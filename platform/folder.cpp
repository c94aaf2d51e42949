/*
 * Folder helpers that return errno instead of throwing, plus local dates formatted as YYYY-MM-DD
 * after counting days back.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/descriptor.h"

namespace platform {

int list_folder(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return errno;
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells which.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

int make_folders(const std::string& folder) {
    if (folder.empty()) return ENOENT;
    // Each prefix ending before a '/' (and the whole), from the root down.
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (end == std::string::npos) break;
    }
    struct stat status {};
    // EEXIST passes for any kind of entry, so this stat decides whether the whole path is a
    // folder.
    if (::stat(folder.c_str(), &status) != 0) return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

int sync_folder(const std::string& folder) {
    Descriptor dir = open_file(folder, O_RDONLY | O_DIRECTORY);
    if (!dir) return errno;
    return sync_file(dir.get());
}

bool is_folder(const std::string& path) noexcept {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string local_date_today() { return local_date_days_before(0); }

std::string local_date_days_before(int days) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    local.tm_hour = 12;
    local.tm_min = 0;
    local.tm_sec = 0;
    // March 1 minus 3 gives tm_mday -2, which mktime turns into February 26 in a non-leap year.
    local.tm_mday -= days;
    local.tm_isdst = -1;
    ::mktime(&local);  // brings the day back into its month and year
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return date;
}

}  // namespace platform
