/*
 * Describes the change between two tracked snapshots of one forum for notifications. The
 * constructor reads both exports as whole sides, works out the moves of watched members and
 * classifies the rest into diff tables. made_up builds the same state from two fixed four-row
 * sides instead of files. The remaining members only read that state: something_changed decides
 * whether to notify, and write_report, json, summary and body render it for stdout, JSON Lines and
 * a message.
 */
#include "cli/track_changes.h"

#include <nlohmann/json.hpp>

#include "analysis/diff_report.h"
#include "analysis/diff_tables.h"
#include "cli/stdout_output.h"
#include "exports/display_width.h"
#include "text/printable.h"

namespace cli {

namespace {

using analysis::DiffList;
using analysis::DiffTable;
using Json = nlohmann::ordered_json;

// Climber and level-up lists in the JSON are cut to this many rows; joined and left lists are kept
// whole.
constexpr std::size_t kMovesInJson = 10;
// This many names are spelled out per list in body(), and the rest are counted.
constexpr std::size_t kNamesInBody = 5;

// An absent figure becomes JSON null rather than being dropped, so every row keeps the same keys.
Json number(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// The rows of a table as objects, each value under its key (in the table's column order).
Json rows_json(const DiffTable& table, const std::vector<const char*>& keys, std::size_t most) {
    Json rows = Json::array();
    // `most` caps the rows taken, and keys pair with values by position. A row with fewer values
    // than keys just omits the extra keys.
    for (std::size_t i = 0; i < table.rows.size() && i < most; ++i) {
        Json row;
        row["name"] = table.rows[i].name;
        for (std::size_t c = 0; c < keys.size() && c < table.rows[i].values.size(); ++c) {
            row[keys[c]] = number(table.rows[i].values[c]);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

const char* status_word(analysis::WatchedStatus status) {
    switch (status) {
    case analysis::WatchedStatus::stayed: return "stayed";
    case analysis::WatchedStatus::joined: return "joined";
    case analysis::WatchedStatus::left: return "left";
    case analysis::WatchedStatus::absent: return "absent";
    }
    // Reached only if the status holds a value outside the four cases.
    return "";
}

Json watched_json(const std::vector<analysis::WatchedMove>& moves) {
    Json watched = Json::array();
    for (const analysis::WatchedMove& move : moves) {
        watched.push_back({{"name", move.name},
                           {"status", status_word(move.status)},
                           {"old_rank", number(move.old_rank)},
                           {"new_rank", number(move.new_rank)},
                           {"old_level", number(move.old_level)},
                           {"new_level", number(move.new_level)},
                           {"old_experience", number(move.old_experience)},
                           {"new_experience", number(move.new_experience)}});
    }
    return watched;
}

// The first names of a table, printable, joined by ", ", and how many more.
std::string first_names(const DiffTable& table) {
    std::string names;
    // Example: with 12 members and 12 rows this gives the first five names followed by " and 7
    // more". The count uses table.members, not the number of rows.
    for (std::size_t i = 0; i < table.rows.size() && i < kNamesInBody; ++i) {
        if (!names.empty()) names += ", ";
        names += text::printable(table.rows[i].name);
    }
    if (table.members > kNamesInBody) names += " and " + exports::grouped(table.members - kNamesInBody) + " more";
    return names;
}

// One row of made-up figures.
void add_row(analysis::DiffSide& side, const std::string& forum, const std::string& name, int rank, int level) {
    // Pages hold 20 ranks: ranks 1 to 20 are page 1, and rank 21 is page 2.
    const std::string page = std::to_string((rank - 1) / 20 + 1);
    const std::string ranked = std::to_string(rank);
    const std::string levelled = std::to_string(level);
    // Experience is level × 100, so a level-9 row has 900.
    const std::string experience = std::to_string(level * 100);
    exports::ExportRowView row;
    row.forum = forum;
    row.page = page;
    row.rank = ranked;
    row.name = name;
    row.level = levelled;
    row.experience = experience;
    row.rank_change = "-";
    // line is rank + 1, as if a header line came before the first row.
    row.line = static_cast<std::size_t>(rank) + 1;
    side.add(row);
}

}  // namespace

SnapshotChange::SnapshotChange(std::string forum, TrackedSnapshot old_snapshot, TrackedSnapshot new_snapshot,
                               const std::vector<std::string>& watched)
    : forum_(std::move(forum)), old_(std::move(old_snapshot)), new_(std::move(new_snapshot)) {
    // The sides must be built from the members old_ and new_: the constructor parameters were
    // moved into them, so their own files are no longer there.
    old_side_ = std::make_unique<analysis::DiffSide>(old_.file);
    new_side_ = std::make_unique<analysis::DiffSide>(new_.file);
    // Both are snapshots the folder's record holds: whole, so a member missing from one is not in
    // the forum whatever its rank.
    old_side_->set_whole(true);
    new_side_->set_whole(true);
    // Both sides are marked whole before they are read. The sides must be read before the watched
    // moves and classify() use them.
    analysis::read_diff_sides(*old_side_, *new_side_);
    watched_ = analysis::watched_moves(*old_side_, *new_side_, watched);
    classify();
}

SnapshotChange SnapshotChange::made_up(std::string forum, const std::string& date,
                                       const std::vector<std::string>& watched) {
    SnapshotChange change;
    change.forum_ = std::move(forum);
    change.old_ = {date, "made up by --test-notify"};
    // new_ copies old_, so both sides carry the same date and file label.
    change.new_ = change.old_;
    change.old_side_ = std::make_unique<analysis::DiffSide>(change.old_.file);
    change.new_side_ = std::make_unique<analysis::DiffSide>(change.new_.file);
    // Watched members climb two places, or join when there is only one.
    const std::string first = watched.empty() ? "测试成员甲" : watched.front();
    // Traced: the first watched name goes from rank 3 at level 7 to rank 1 at level 8. The name
    // ranked 1 drops to 2. The other two old names leave and the two new ones join, so
    // something_changed() is true.
    add_row(*change.old_side_, change.forum_, "测试成员乙", 1, 9);
    add_row(*change.old_side_, change.forum_, "测试成员丙", 2, 8);
    add_row(*change.old_side_, change.forum_, first, 3, 7);
    add_row(*change.old_side_, change.forum_, "测试成员己", 4, 1);
    add_row(*change.new_side_, change.forum_, first, 1, 8);
    add_row(*change.new_side_, change.forum_, "测试成员乙", 2, 9);
    add_row(*change.new_side_, change.forum_, "测试成员丁", 3, 1);
    add_row(*change.new_side_, change.forum_, "测试成员戊", 4, 1);
    change.watched_ = analysis::watched_moves(*change.old_side_, *change.new_side_, watched);
    change.classify();
    return change;
}

void SnapshotChange::classify() {
    analysis::DiffClassification lists = analysis::classify_members(*old_side_, *new_side_);
    // The tables come from the classification computed here, and json, summary and body read from
    // them.
    tables_ = analysis::diff_tables(*old_side_, *new_side_, lists, 0);
}

// Only joined or left members, or a watched member's move, count as change. Climbs and level-ups
// alone do not.
bool SnapshotChange::something_changed() const {
    for (const DiffTable& table : tables_) {
        if ((table.list == DiffList::joined || table.list == DiffList::left) && table.members > 0) return true;
    }
    for (const analysis::WatchedMove& move : watched_) {
        if (move.moved()) return true;
    }
    return false;
}

void SnapshotChange::write_report() const {
    StdoutOutput output;
    analysis::write_change_summary(*old_side_, *new_side_, watched_, output);
}

std::string SnapshotChange::json() const {
    Json change;
    change["forum"] = forum_;
    // members counts every row read on each side, not just the rows listed below.
    change["old"] = {{"date", old_.date}, {"file", old_.file}, {"members", old_side_->members().size()}};
    change["new"] = {{"date", new_.date}, {"file", new_.file}, {"members", new_side_->members().size()}};
    Json counts;
    for (const DiffTable& table : tables_) {
        switch (table.list) {
        case DiffList::joined:
            // Each case of the switch adds its list and its count only when diff_tables produced
            // that table. Lists it did not produce are left out of the JSON entirely.
            change["joined"] = rows_json(table, {"rank", "level", "experience"}, table.rows.size());
            counts["joined"] = table.members;
            break;
        case DiffList::left:
            change["left"] = rows_json(table, {"rank", "level", "experience"}, table.rows.size());
            counts["left"] = table.members;
            break;
        case DiffList::climbed:
            // The key order here has to match the order of the table's value columns, because
            // rows_json pairs them by position.
            change["climbers"] = rows_json(table, {"places_up", "old_rank", "new_rank"}, kMovesInJson);
            counts["climbed"] = table.members;
            break;
        case DiffList::levelled:
            change["level_ups"] = rows_json(table, {"levels", "old_level", "new_level", "rank"}, kMovesInJson);
            counts["levelled"] = table.members;
            break;
        default: break;
        }
    }
    change["watched"] = watched_json(watched_);
    // counts stays null if no table matched, since nothing was ever added to it.
    change["counts"] = std::move(counts);
    // Names are UTF-8 as exports hold them; a byte that is not becomes U+FFFD rather than failing.
    return change.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A list with no table counts as 0, for example "forum: 0 joined, 3 left".
std::string SnapshotChange::summary() const {
    std::size_t joined = 0;
    std::size_t left = 0;
    for (const DiffTable& table : tables_) {
        if (table.list == DiffList::joined) joined = table.members;
        if (table.list == DiffList::left) left = table.members;
    }
    return text::printable(forum_) + ": " + exports::grouped(joined) + " joined, " + exports::grouped(left) + " left";
}

// There is one line per non-empty joined or left list and one per watched member who moved, joined
// by newlines with no newline at the end.
std::string SnapshotChange::body() const {
    std::string body;
    for (const DiffTable& table : tables_) {
        if ((table.list != DiffList::joined && table.list != DiffList::left) || table.members == 0) continue;
        if (!body.empty()) body += "\n";
        body += table.title + ": " + first_names(table);
    }
    for (const analysis::WatchedMove& move : watched_) {
        if (!move.moved()) continue;
        if (!body.empty()) body += "\n";
        body += "watched " + text::printable(move.name) + ": " + status_word(move.status);
        // Ranks are added only for members who stayed and have both ranks. A join or a leave gives
        // only its status word.
        if (move.status == analysis::WatchedStatus::stayed && move.old_rank && move.new_rank) {
            body += ", rank " + std::to_string(*move.old_rank) + " \xE2\x86\x92 " + std::to_string(*move.new_rank);
        }
    }
    return body;
}

}  // namespace cli
