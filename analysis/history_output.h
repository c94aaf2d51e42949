// What `korvel-ranvik-cli history` writes from a forum's history (analysis/history.h): one record
// per snapshot (its figures), or one per snapshot and member followed, as CSV, JSON Lines or a text
// report for a terminal. No file or stream is touched here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/history.h"

namespace analysis {

enum class HistoryFormat { text, csv, jsonl };

// The figures' records. CSV: the header "snapshot,members,joined,left,experience_median,level_1,
// ...,level_18,level_other", then a line per snapshot (joined, left and the median empty where
// there are none). JSON Lines: {"snapshot":"2026-12-14","members":3356,"joined":4,"left":2,
// "experience_median":1806,"levels":{"1":0,...,"18":2},"level_other":0} (null where none).
std::string history_csv_header();
void append_history_record(std::string& out, HistoryFormat format, const SnapshotFigures& figures);

// A member in one snapshot: its figures there, or none when the member is not in it.
struct MemberSighting {
    std::string snapshot;
    std::string name;
    bool present = false;
    std::optional<std::int64_t> rank;  // none also where the export's cell is not decimal digits
    std::optional<std::int64_t> level;
    std::optional<std::int64_t> experience;
};
// The member `name` in `side`, labelled `snapshot`.
MemberSighting sight_member(std::string_view snapshot, std::string_view name, const DiffSide& side);

// The members' records. CSV: the header "snapshot,name,rank,level,experience", the fields empty
// where the member is absent; JSON Lines: {"snapshot":...,"name":...,"rank":744,"level":10,
// "experience":2902} (null where absent). Names in CSV get the spreadsheet guard as in an export.
std::string member_csv_header();
void append_member_record(std::string& out, HistoryFormat format, const MemberSighting& sighting);

// The text report of the figures, oldest first: an aligned table (snapshot, members, joined, left,
// experience median) and a line of the member count over time in block characters (U+2581 to
// U+2588, the fewest members the lowest), as many snapshots as fit `width` columns (the newest).
std::string history_text(const std::vector<SnapshotFigures>& figures, std::size_t width);

// The text report of the members: per member (in the order given), a table of its rank, level and
// experience in each snapshot, "absent" where it is not in one.
std::string member_history_text(const std::vector<MemberSighting>& sightings, const std::vector<std::string>& names);

}  // namespace analysis
