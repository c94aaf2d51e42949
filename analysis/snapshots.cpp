#include "analysis/snapshots.h"

#include <algorithm>
#include <utility>

#include "platform/descriptor.h"
#include "platform/folder.h"

namespace analysis {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool escaped_in_folder_name(unsigned char c, bool first) {
    return c == '%' || c == '/' || c < 0x20 || c == 0x7F || (first && c == '.');
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// YYYY-MM-DD naming a day the calendar has.
bool calendar_date(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    const std::string_view year = date.substr(0, 4), month = date.substr(5, 2), day = date.substr(8, 2);
    if (!digits(year) || !digits(month) || !digits(day)) return false;
    const int y = number(year), m = number(month), d = number(day);
    if (m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string_view extension(exports::ExportFormat format) {
    return format == exports::ExportFormat::jsonl ? ".jsonl" : ".csv";
}

// "DATE.csv" or "DATE.jsonl" and nothing else.
std::optional<SnapshotName> dated_name(std::string_view name) {
    for (const exports::ExportFormat format : {exports::ExportFormat::csv, exports::ExportFormat::jsonl}) {
        const std::string_view ending = extension(format);
        if (name.size() == 10 + ending.size() && name.substr(10) == ending && calendar_date(name.substr(0, 10))) {
            return SnapshotName{std::string(name.substr(0, 10)), format};
        }
    }
    return std::nullopt;
}

// The endings of a compressed snapshot's name, after its plain name.
constexpr std::string_view kZstdEnding = ".zst";
constexpr std::string_view kGzipEnding = ".gz";

// "DATE.EXT.zst" or "DATE.EXT.gz": the plain name before the ending, and the compression.
std::optional<SnapshotName> compressed_name(std::string_view name) {
    for (const auto& [ending, compression] :
         {std::pair{kZstdEnding, Compression::zstd}, std::pair{kGzipEnding, Compression::gzip}}) {
        if (name.size() <= ending.size() || name.substr(name.size() - ending.size()) != ending) continue;
        std::optional<SnapshotName> plain = dated_name(name.substr(0, name.size() - ending.size()));
        if (plain) plain->compression = compression;
        return plain;
    }
    return std::nullopt;
}

// The order a folder lists its snapshots in: by date, CSV before JSON Lines, and a plain file
// before the same snapshot compressed (zstd, then gzip).
bool listed_before(const SnapshotName& a, const SnapshotName& b) {
    if (a.date != b.date) return a.date < b.date;
    if (a.format != b.format) return a.format == exports::ExportFormat::csv;
    return a.compression < b.compression;
}

// Whether two names are one day's snapshot in one format (kept once plain, once compressed).
bool same_snapshot(const SnapshotName& a, const SnapshotName& b) { return a.date == b.date && a.format == b.format; }

std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

}  // namespace

std::string tracked_folder_name(std::string_view forum) {
    std::string folder;
    folder.reserve(forum.size());
    for (std::size_t i = 0; i < forum.size(); ++i) {
        const auto c = static_cast<unsigned char>(forum[i]);
        if (escaped_in_folder_name(c, i == 0)) {
            folder += '%';
            folder += kHex[c >> 4];
            folder += kHex[c & 0xF];
        } else {
            folder += forum[i];
        }
    }
    return folder;
}

std::optional<std::string> forum_of_folder_name(std::string_view folder) {
    std::string forum;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        const auto c = static_cast<unsigned char>(folder[i]);
        if (c != '%') {
            if (escaped_in_folder_name(c, i == 0)) return std::nullopt;
            forum += folder[i];
            continue;
        }
        if (folder.size() - i < 3) return std::nullopt;
        const int high = hex_value(folder[i + 1]), low = hex_value(folder[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const auto decoded = static_cast<unsigned char>(high * 16 + low);
        // Only what tracked_folder_name escapes, so that each forum has one folder name.
        if (!escaped_in_folder_name(decoded, forum.empty())) return std::nullopt;
        forum += static_cast<char>(decoded);
        i += 2;
    }
    if (forum.empty()) return std::nullopt;
    return forum;
}

std::optional<SnapshotName> snapshot_name(std::string_view file_name) {
    if (std::optional<SnapshotName> plain = dated_name(file_name)) return plain;
    return compressed_name(file_name);
}

std::string snapshot_file_name(std::string_view date, exports::ExportFormat format) {
    std::string name(date);
    name += extension(format);
    return name;
}

std::string compressed_snapshot_file_name(std::string_view date, exports::ExportFormat format) {
    std::string name = snapshot_file_name(date, format);
    name += kZstdEnding;
    return name;
}

std::string partial_snapshot_file_name(std::string_view date, exports::ExportFormat format) {
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about "." + std::string.
    std::string name = ".";
    name += snapshot_file_name(date, format);
    name += ".part";
    return name;
}

std::optional<SnapshotName> partial_snapshot_name(std::string_view file_name) {
    constexpr std::string_view kPart = ".part";
    if (file_name.size() < 1 + kPart.size() || file_name.front() != '.' ||
        file_name.substr(file_name.size() - kPart.size()) != kPart) {
        return std::nullopt;
    }
    return dated_name(file_name.substr(1, file_name.size() - 1 - kPart.size()));
}

std::vector<SnapshotFile> folder_snapshots(const std::string& folder) {
    std::vector<std::string> names;
    if (const int error = platform::list_folder(folder, names); error != 0) {
        throw UnreadableFolder(folder, error);
    }
    struct Dated {
        SnapshotName name;
        std::string file;
    };
    std::vector<Dated> dated;
    for (std::string& name : names) {
        std::optional<SnapshotName> snapshot = snapshot_name(name);
        if (snapshot && platform::file_size(joined(folder, name)).regular)
            dated.push_back({*snapshot, std::move(name)});
    }
    std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return listed_before(a.name, b.name); });
    // A snapshot both plain and compressed is one whose compression was cut short after the
    // compressed copy was put in place and before the plain file was removed: the plain file is
    // the one known whole, and listing both would compare the day with itself.
    dated.erase(std::unique(dated.begin(), dated.end(),
                            [](const Dated& a, const Dated& b) { return same_snapshot(a.name, b.name); }),
                dated.end());
    std::vector<SnapshotFile> snapshots;
    snapshots.reserve(dated.size());
    for (const Dated& snapshot : dated) snapshots.push_back({joined(folder, snapshot.file), snapshot.name.date});
    return snapshots;
}

bool is_calendar_date(std::string_view date) { return calendar_date(date); }

FolderPair folder_pair(const std::vector<SnapshotFile>& snapshots, std::optional<std::string_view> date) {
    FolderPair pair;
    if (snapshots.size() < 2) {
        pair.fault = FolderPairFault::fewer_than_two;
        return pair;
    }
    pair.new_snapshot = snapshots.back();
    if (!date) {
        pair.old_snapshot = snapshots[snapshots.size() - 2];
        return pair;
    }
    // The first of the date's snapshots (CSV before JSON Lines, as the folder lists them).
    const auto found = std::find_if(snapshots.begin(), snapshots.end(),
                                    [&](const SnapshotFile& snapshot) { return snapshot.label == *date; });
    if (found == snapshots.end()) {
        pair.fault = FolderPairFault::no_such_date;
    } else if (found->label == snapshots.back().label) {
        pair.fault = FolderPairFault::date_is_newest;
    } else {
        pair.old_snapshot = *found;
    }
    return pair;
}

std::optional<std::string> keep_dates(std::vector<SnapshotFile>& snapshots, const std::optional<std::string>& since,
                                      const std::optional<std::string>& until) {
    if (!since && !until) return std::nullopt;
    for (const SnapshotFile& snapshot : snapshots) {
        if (!calendar_date(snapshot.label)) return snapshot.label;
    }
    // Dates as YYYY-MM-DD order as their text does.
    std::erase_if(snapshots, [&](const SnapshotFile& snapshot) {
        return (since && snapshot.label < *since) || (until && snapshot.label > *until);
    });
    return std::nullopt;
}

}  // namespace analysis
