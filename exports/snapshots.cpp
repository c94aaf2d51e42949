// The names of a tracked forum's snapshots and the snapshots a history reads: a folder's complete
// snapshots in date order, or files as given.
#include "exports/snapshots.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace exports {

namespace {

// Every format other than JSON Lines gets ".csv", so snapshot_name and snapshot_file_name agree on
// the same two extensions.
std::string_view extension_of(ExportFormat format) { return format == ExportFormat::jsonl ? ".jsonl" : ".csv"; }

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers pass only the year, month or day from is_calendar_date, so at most four digits, and the
// value cannot overflow an int.
int number_of(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// "YYYY-MM-DD" naming a day of the Gregorian calendar.
bool is_calendar_date(std::string_view date) {
    // Checks the shape first, then the numbers and the month's length. February gets a 29th day
    // only in a leap year: 2024-02-29 and 2000-02-29 pass, but 1900-02-29 is refused because 1900
    // is divisible by 100 and not by 400.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    const std::string_view year = date.substr(0, 4), month = date.substr(5, 2), day = date.substr(8, 2);
    if (!is_digits(year) || !is_digits(month) || !is_digits(day)) return false;
    const int y = number_of(year), m = number_of(month), d = number_of(day);
    if (m < 1 || m > 12 || d < 1) return false;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// If stat fails, for example because the path does not exist, the result is false, so
// history_inputs treats that operand as a file.
bool is_folder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The last part of a path ("a/b/2026-12-14.csv" -> "2026-12-14.csv").
std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<SnapshotName> snapshot_name(std::string_view file_name) {
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::jsonl}) {
        const std::string_view extension = extension_of(format);
        // The name must be exactly a ten-character date plus the extension, with nothing before or
        // after it. "2026-12-14.csv" has 14 characters and passes; "x2026-12-14.csv" fails the
        // length check.
        if (file_name.size() != 10 + extension.size() || !file_name.ends_with(extension)) continue;
        const std::string_view date = file_name.substr(0, 10);
        if (is_calendar_date(date)) return SnapshotName{std::string(date), format};
    }
    return std::nullopt;
}

std::string snapshot_file_name(std::string_view date, ExportFormat format) {
    return std::string(date) + std::string(extension_of(format));
}

std::string partial_snapshot_file_name(std::string_view date, ExportFormat format) {
    return "." + snapshot_file_name(date, format) + ".part";
}

std::optional<SnapshotName> partial_snapshot_name(std::string_view file_name) {
    if (!file_name.starts_with('.') || !file_name.ends_with(".part")) return std::nullopt;
    // The name loses its leading dot and its five-character ".part" suffix. For example,
    // ".2026-12-14.csv.part" becomes "2026-12-14.csv", and that is then checked as a snapshot
    // name.
    return snapshot_name(file_name.substr(1, file_name.size() - 1 - 5));
}

std::vector<SnapshotFile> folder_snapshots(const std::string& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) throw std::runtime_error("cannot read " + folder + ": " + std::strerror(errno));
    std::vector<std::pair<SnapshotName, std::string>> found;
    // readdir returns null both at the end of the listing and on an error, so errno is cleared
    // before each call. A nonzero errno after the loop then means the listing failed.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view file_name = entry->d_name;
        if (std::optional<SnapshotName> name = snapshot_name(file_name)) found.emplace_back(*name, file_name);
        errno = 0;
    }
    // errno is saved before closedir runs, so closedir cannot overwrite the readdir error.
    const int error = errno;
    ::closedir(listing);
    if (error != 0) throw std::runtime_error("cannot read " + folder + ": " + std::strerror(error));
    // Oldest first; on one date CSV before JSON Lines.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Dates are fixed-width "YYYY-MM-DD" strings, so comparing them as text puts them in
        // calendar order.
        if (a.first.date != b.first.date) return a.first.date < b.first.date;
        return a.first.format < b.first.format;
    });
    // The slash is added only when needed, so "a/" and "a" both give "a/2026-12-14.csv".
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    std::vector<SnapshotFile> snapshots;
    snapshots.reserve(found.size());
    for (const auto& [name, file_name] : found) snapshots.push_back(SnapshotFile{prefix + file_name, name.date});
    return snapshots;
}

// Each folder is replaced by its snapshots in date order. Other operands are kept in the order
// given and are not checked here.
std::vector<SnapshotFile> history_inputs(const std::vector<std::string>& operands) {
    std::vector<SnapshotFile> snapshots;
    for (const std::string& operand : operands) {
        if (is_folder(operand)) {
            std::vector<SnapshotFile> in_folder = folder_snapshots(operand);
            snapshots.insert(snapshots.end(), in_folder.begin(), in_folder.end());
            continue;
        }
        const std::optional<SnapshotName> name = snapshot_name(base_name(operand));
        // If the file's name is not a snapshot name, the whole operand is used as its date.
        snapshots.push_back(SnapshotFile{operand, name ? name->date : operand});
    }
    return snapshots;
}

}  // namespace exports
