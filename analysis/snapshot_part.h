// What `track` finds left over in a forum's folder, and what it does with it.
//
// A run that broke off leaves its snapshot unfinished (".DATE.EXT.part"), and the next run goes on
// with it. But a leftover must never mislabel a day, block every later run, or end as a snapshot
// with members missing. So each one is judged first (judge_part: what its rows hold) and then
// planned for (plan_leftovers):
//
// - one with no whole page holds nothing of its day: it becomes today's;
// - one of an earlier (or later) day is that day's ranking only while it is fresh: written within
//   the last kPartStaysFresh seconds (a run that broke off near midnight, taken up by the next
//   hourly run). An older one no longer shows the ranking of its day and is set aside;
// - one that is not a regular file, is of the other format or of another forum, cannot be read as
//   an export, or whose pages do not run 1, 2, 3, ... without a gap, is set aside;
// - one of a day whose snapshot is complete already is set aside (it would replace it).
//
// Set aside means renamed to a name no reader takes (".DATE.EXT.aside", ".DATE.EXT.aside-2", ...),
// never deleted. One part is continued a run, the oldest usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/snapshots.h"
#include "exports/format.h"

namespace analysis {

// What an unfinished snapshot's rows hold.
enum class PartState {
    usable,              // whole pages 1 to `pages`, each once, of the forum, in its format
    no_whole_page,       // nothing (or only the CSV header) to keep
    other_format,        // its bytes are of the other format than its name says
    other_forum,         // rows of another forum (`forum`)
    pages_out_of_order,  // a page missing, repeated or out of turn (`page` is the first such)
    unreadable,          // a line that is not a row (`line`)
};

struct PartJudgement {
    PartState state = PartState::usable;
    std::int32_t pages = 0;  // usable: its whole pages run 1 to this
    std::size_t rows = 0;
    std::string forum;      // other_forum: the forum its rows are of
    std::int64_t page = 0;  // pages_out_of_order: the first page that does not follow on
    std::size_t line = 0;   // unreadable: the line that is not a row
};

// Judges `content`, an unfinished snapshot of `forum` in `format` (read from its name).
PartJudgement judge_part(std::string_view content, exports::ExportFormat format, std::string_view forum);

// Seconds an unfinished snapshot of a day other than today stays that day's: six hours.
inline constexpr std::int64_t kPartStaysFresh = 6 * 3600;

// One leftover as found.
struct LeftoverPart {
    std::string file_name;         // ".2026-12-14.csv.part"
    SnapshotName name;             // its date and format, from the name
    bool regular = true;           // a regular file (not a link, a FIFO, a device or a folder)
    PartJudgement judgement;       // what its rows hold (when regular)
    std::int64_t age_seconds = 0;  // since it was last written
};

// Why a leftover is set aside.
enum class AsideReason { not_a_file, other_format, other_forum, pages_out_of_order, unreadable, too_old, day_complete };

struct SetAside {
    std::size_t part = 0;  // its index among the leftovers
    AsideReason reason = AsideReason::not_a_file;
};

struct LeftoverPlan {
    std::vector<SetAside> set_aside;
    std::optional<std::size_t> continued;  // the leftover to go on with, if any
    std::string date;                      // the date the snapshot made this run bears
};

// What to do with `parts` (oldest first), when today is `today`, the run writes `format` and
// `complete_dates` have a complete snapshot.
LeftoverPlan plan_leftovers(const std::vector<LeftoverPart>& parts, std::string_view today,
                            exports::ExportFormat format, const std::vector<std::string>& complete_dates);

// The name a leftover is set aside under: ".2026-12-14.csv.part" -> ".2026-12-14.csv.aside", and
// with `attempt` 2 or more ".2026-12-14.csv.aside-2" (when that name is taken already). A complete
// snapshot's name is hidden the same way: "2026-12-14.csv" -> ".2026-12-14.csv.aside".
std::string aside_file_name(std::string_view part_file_name, int attempt);

}  // namespace analysis
