// The record of a tracked forum's folder as JSON Lines: one object a line, written and read here
// only, so that its keys live in one place.
#include "analysis/snapshot_record.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/descriptor.h"
#include "platform/file_in_place.h"

namespace analysis {

namespace {

using nlohmann::json;

// A snapshot's file name without the compression's ending: "2026-12-13.csv.zst" -> "2026-12-13.csv".
std::string_view plain_name(std::string_view file) {
    // Only one ending is removed, and only when something is left before it: "a.csv.gz.zst"
    // becomes "a.csv.gz", and ".zst" alone is returned unchanged.
    for (const std::string_view ending : {std::string_view(".zst"), std::string_view(".gz")}) {
        if (file.size() > ending.size() && file.substr(file.size() - ending.size()) == ending) {
            return file.substr(0, file.size() - ending.size());
        }
    }
    return file;
}

template <typename T>
json optional_value(const std::optional<T>& value) {
    // An empty optional is written as JSON null, which optional_of reads back as std::nullopt.
    return value ? json(*value) : json(nullptr);
}

template <typename T>
std::optional<T> optional_of(const json& object, const char* key) {
    // at() throws a json exception when the key is absent, so every key must be present in the
    // line even when its value is null; only an explicit null maps to std::nullopt, and a value of
    // the wrong type throws from get.
    const json& value = object.at(key);
    if (value.is_null()) return std::nullopt;
    return value.get<T>();
}

// The inverse of record_line. A missing key or a value of the wrong type throws a json exception,
// and a bad levels array or file name throws std::out_of_range; parse_record catches both.
// figures.snapshot and figures.file are left empty.
RecordedSnapshot snapshot_of(const json& object) {
    RecordedSnapshot snapshot;
    object.at("file").get_to(snapshot.file);
    object.at("date").get_to(snapshot.date);
    object.at("started").get_to(snapshot.started);
    object.at("finished").get_to(snapshot.finished);
    object.at("pages").get_to(snapshot.pages);
    snapshot.stated = optional_of<std::int64_t>(object, "stated");
    object.at("complete").get_to(snapshot.complete);
    object.at("bytes").get_to(snapshot.bytes);
    object.at("modified_ns").get_to(snapshot.modified_ns);
    object.at("members").get_to(snapshot.figures.members);
    const json& levels = object.at("levels");
    // The array must have exactly kHighestLevel + 1 entries (19), so a line with any other count
    // is refused rather than read short or written past the end.
    if (!levels.is_array() || levels.size() != snapshot.figures.levels.size()) throw std::out_of_range("levels");
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i].get_to(snapshot.figures.levels[i]);
    snapshot.figures.experience_median = optional_of<std::uint64_t>(object, "experience_median");
    snapshot.figures.joined = optional_of<std::uint64_t>(object, "joined");
    snapshot.figures.left = optional_of<std::uint64_t>(object, "left");
    snapshot.previous = optional_of<std::string>(object, "previous");
    object.at("version").get_to(snapshot.version);
    // A name with a '/' would reach outside the folder.
    if (snapshot.file.empty() || snapshot.file.find('/') != std::string::npos) throw std::out_of_range("file");
    return snapshot;
}

}  // namespace

// For example, "2026-12-13.csv" and "2026-12-13.csv.zst" match, but "2026-12-13.csv" and
// "2026-12-13.jsonl" do not, because the format ending is kept.
bool same_snapshot_file(std::string_view a, std::string_view b) { return plain_name(a) == plain_name(b); }

// The match is exact and the search is linear: a compressed name does not find the plain entry
// recorded for the same day.
const RecordedSnapshot* SnapshotRecord::find(std::string_view file) const {
    for (const RecordedSnapshot& snapshot : snapshots) {
        if (snapshot.file == file) return &snapshot;
    }
    return nullptr;
}

// Only the first held entry whose name matches once a compression ending is removed is replaced;
// the new entry takes its place in the vector, whatever its date.
void SnapshotRecord::put(RecordedSnapshot snapshot) {
    for (RecordedSnapshot& held : snapshots) {
        if (plain_name(held.file) != plain_name(snapshot.file)) continue;
        // A snapshot compressed keeps its place; the one after it names it by its new name.
        if (held.file != snapshot.file) {
            for (RecordedSnapshot& other : snapshots) {
                if (other.previous == held.file) other.previous = snapshot.file;
            }
        }
        held = std::move(snapshot);
        return;
    }
    // upper_bound places the new entry after any entry with the same date. The insertion point is
    // only meaningful if snapshots is already in date order; parse_record keeps the lines in file
    // order.
    const auto later =
        std::upper_bound(snapshots.begin(), snapshots.end(), snapshot,
                         [](const RecordedSnapshot& a, const RecordedSnapshot& b) { return a.date < b.date; });
    snapshots.insert(later, std::move(snapshot));
}

std::string record_line(const RecordedSnapshot& snapshot) {
    const SnapshotFigures& figures = snapshot.figures;
    // Every key is written, with null for an empty optional, because snapshot_of requires each key
    // to be present.
    const json object = {
        {"file", snapshot.file},
        {"date", snapshot.date},
        {"started", snapshot.started},
        {"finished", snapshot.finished},
        {"pages", snapshot.pages},
        {"members", figures.members},
        {"stated", optional_value(snapshot.stated)},
        {"complete", snapshot.complete},
        {"bytes", snapshot.bytes},
        {"modified_ns", snapshot.modified_ns},
        {"levels", figures.levels},
        {"experience_median", optional_value(figures.experience_median)},
        {"joined", optional_value(figures.joined)},
        {"left", optional_value(figures.left)},
        {"previous", optional_value(snapshot.previous)},
        {"version", snapshot.version},
    };
    // Names from the files are UTF-8 already; anything else is replaced rather than refused.
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Lines appear in the order the snapshots are held; an empty record gives an empty string.
std::string record_text(const SnapshotRecord& record) {
    std::string text;
    for (const RecordedSnapshot& snapshot : record.snapshots) text += record_line(snapshot);
    return text;
}

// Splits the text on '\n'. A last line without a newline is still read. Empty lines are skipped
// but still counted, so bad_line is the 1-based line number in the text. Reading stops at the
// first bad line, and the snapshots read before it are returned with it.
SnapshotRecord parse_record(std::string_view text) {
    SnapshotRecord record;
    std::size_t line = 0;
    while (!text.empty()) {
        ++line;
        const std::size_t end = text.find('\n');
        const std::string_view one = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (one.empty()) continue;
        try {
            record.snapshots.push_back(snapshot_of(json::parse(one)));
        } catch (const json::exception&) {
            record.bad_line = line;
        } catch (const std::out_of_range&) {
            record.bad_line = line;
        }
        if (record.bad_line != 0) return record;
    }
    return record;
}

// A missing file gives no record and error 0. A path that is not a regular file gives EINVAL, and
// any other failure gives its errno. A bad line is not an error here: the record is returned with
// bad_line set.
FolderRecord read_folder_record(const std::string& folder) {
    const std::string path = folder + "/" + std::string(kRecordFileName);
    platform::RegularFile file = platform::open_regular_file(path, O_RDONLY);
    if (!file.file) {
        if (file.other_kind) return {std::nullopt, EINVAL};
        return {std::nullopt, file.error == ENOENT ? 0 : file.error};
    }
    std::string text;
    // A year of daily snapshots is some 200 KB; a record past 64 MB is not one track wrote.
    if (const int error = platform::read_whole(file.file.get(), text, 64u << 20)) return {std::nullopt, error};
    return {parse_record(text), 0};
}

int write_folder_record(const std::string& folder, const SnapshotRecord& record) {
    const std::string path = folder + "/" + std::string(kRecordFileName);
    // Only an existing entry that is not a regular file is refused; if the size lookup fails, for
    // example because no record exists yet, the write goes ahead.
    const platform::FileSize there = platform::file_size_here(path);
    // Never written through a link, nor into a FIFO or device put in its place.
    if (there.error == 0 && !there.regular) return EINVAL;
    platform::FileInPlace file(path);
    if (file.error()) return file.error().error;
    // A failed write returns before commit, so the new text is never put in place.
    if (const platform::PlaceError written = file.write(record_text(record))) return written.error;
    const platform::PlaceError placed = file.commit();
    return placed ? placed.error : 0;
}

}  // namespace analysis
