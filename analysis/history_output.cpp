// The records and text reports of a forum's history.
#include "analysis/history_output.h"

#include <algorithm>
#include <array>

#include "exports/display_width.h"
#include "exports/format.h"
#include "text/printable.h"

namespace analysis {

namespace {

// The eight heights of the member line, from one eighth of a cell (U+2581) to a full block (U+2588).
constexpr std::string_view kHeights[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                         "\u2585", "\u2586", "\u2587", "\u2588"};

// Writes the value in decimal; a missing value becomes JSON's null when `json` is set, and nothing
// in CSV, so that field stays empty between its commas.
void append_number(std::string& out, const std::optional<std::uint64_t>& number, bool json) {
    if (number) {
        out += std::to_string(*number);
    } else if (json) {
        out += "null";
    }
}

// The signed twin, for a member's rank, level and experience; it writes through
// exports::append_decimal, with the same rule for a missing value.
void append_number(std::string& out, const std::optional<std::int64_t>& number, bool json) {
    if (number) {
        exports::append_decimal(out, *number);
    } else if (json) {
        out += "null";
    }
}

// A text table's cell: the count grouped by exports::grouped, or "-" where the figure is none.
std::string number_cell(const std::optional<std::uint64_t>& number) { return number ? exports::grouped(*number) : "-"; }

}  // namespace

// One column per level from kLowestLevel to kHighestLevel, then level_other; append_history_record
// must write its fields in this same order.
std::string history_csv_header() {
    std::string header = "snapshot,members,joined,left,experience_median";
    for (int level = kLowestLevel; level <= kHighestLevel; ++level) header += ",level_" + std::to_string(level);
    return header + ",level_other\n";
}

// Levels are indexed by their own number, so `levels` needs at least kHighestLevel + 1 entries;
// entry 0 counts every other level and is written last, as level_other.
void append_history_record(std::string& out, HistoryFormat format, const SnapshotFigures& figures) {
    if (format == HistoryFormat::csv) {
        // The label gets the spreadsheet guard only where exports::guarded_in_csv asks for it.
        exports::append_csv_field(out, figures.snapshot, exports::guarded_in_csv(figures.snapshot));
        out += ',';
        out += std::to_string(figures.members);
        // Pointers to the three optionals let one loop write them all; `false` gives a missing one
        // an empty CSV field.
        for (const auto* number : {&figures.joined, &figures.left, &figures.experience_median}) {
            out += ',';
            append_number(out, *number, false);
        }
        for (int level = kLowestLevel; level <= kHighestLevel; ++level) {
            out += ',';
            out += std::to_string(figures.levels[static_cast<std::size_t>(level)]);
        }
        out += ',';
        out += std::to_string(figures.levels[0]);
        out += '\n';
        return;
    }
    // Any format other than csv reaches this point, text included, and gets the JSON Lines record.
    out += "{\"snapshot\":";
    exports::append_json_string(out, figures.snapshot);
    out += ",\"members\":" + std::to_string(figures.members);
    out += ",\"joined\":";
    append_number(out, figures.joined, true);
    out += ",\"left\":";
    append_number(out, figures.left, true);
    out += ",\"experience_median\":";
    append_number(out, figures.experience_median, true);
    // An object keyed by level number, with a comma before every entry but the first:
    // {"1":0,"2":5,...}.
    out += ",\"levels\":{";
    for (int level = kLowestLevel; level <= kHighestLevel; ++level) {
        if (level > kLowestLevel) out += ',';
        out += '"';
        out += std::to_string(level);
        out += "\":";
        out += std::to_string(figures.levels[static_cast<std::size_t>(level)]);
    }
    out += "},\"level_other\":" + std::to_string(figures.levels[0]) + "}\n";
}

// A name that side.find does not locate (kNone) leaves `present` false and all three figures
// empty; the outputs show these as absent, null or empty fields.
MemberSighting sight_member(std::string_view snapshot, std::string_view name, const DiffSide& side) {
    MemberSighting sighting;
    sighting.snapshot = std::string(snapshot);
    sighting.name = std::string(name);
    const std::uint32_t index = side.find(name);
    if (index == DiffSide::kNone) return sighting;
    // The pointer is valid only while `side` lives, so the figures are copied out and the sighting
    // outlives the side.
    const DiffSide::Member* member = &side.members()[index];
    sighting.present = true;
    sighting.rank = rank_of(member);
    sighting.level = level_of(member);
    sighting.experience = experience_of(member);
    return sighting;
}

std::string member_csv_header() { return "snapshot,name,rank,level,experience\n"; }

void append_member_record(std::string& out, HistoryFormat format, const MemberSighting& sighting) {
    // Unlike append_history_record, only jsonl selects JSON here; any other format, text included,
    // writes CSV.
    const bool json = format == HistoryFormat::jsonl;
    if (json) {
        out += "{\"snapshot\":";
        exports::append_json_string(out, sighting.snapshot);
        out += ",\"name\":";
        exports::append_json_string(out, sighting.name);
        out += ",\"rank\":";
        append_number(out, sighting.rank, true);
        out += ",\"level\":";
        append_number(out, sighting.level, true);
        out += ",\"experience\":";
        append_number(out, sighting.experience, true);
        out += "}\n";
        return;
    }
    exports::append_csv_field(out, sighting.snapshot, exports::guarded_in_csv(sighting.snapshot));
    out += ',';
    exports::append_csv_field(out, sighting.name, exports::guarded_in_csv(sighting.name));
    for (const auto* number : {&sighting.rank, &sighting.level, &sighting.experience}) {
        out += ',';
        append_number(out, *number, false);
    }
    out += '\n';
}

// Built in two passes: first every column's width, then the padded rows. Labels go through
// text::printable before they are measured, so the widths match what is printed.
std::string history_text(const std::vector<SnapshotFigures>& figures, std::size_t width) {
    std::vector<std::string> labels;
    std::size_t label_columns = exports::display_width("snapshot");
    for (const SnapshotFigures& f : figures) {
        labels.push_back(text::printable(f.snapshot));
        label_columns = std::max(label_columns, exports::display_width(labels.back()));
    }
    const std::string_view headers[] = {"members", "joined", "left", "experience median"};
    std::size_t columns[std::size(headers)];
    // Each numeric column starts as wide as its header's byte length and grows to fit its widest
    // cell.
    for (std::size_t c = 0; c < std::size(headers); ++c) columns[c] = headers[c].size();
    const auto cells = [](const SnapshotFigures& f) {
        return std::array<std::string, 4>{exports::grouped(f.members), number_cell(f.joined), number_cell(f.left),
                                          number_cell(f.experience_median)};
    };
    for (const SnapshotFigures& f : figures) {
        const auto row = cells(f);
        for (std::size_t c = 0; c < row.size(); ++c) columns[c] = std::max(columns[c], row[c].size());
    }
    std::string out = exports::pad_right("snapshot", label_columns);
    for (std::size_t c = 0; c < std::size(headers); ++c) out += "  " + exports::pad_left(headers[c], columns[c]);
    out += '\n';
    for (std::size_t i = 0; i < figures.size(); ++i) {
        out += exports::pad_right(labels[i], label_columns);
        const auto row = cells(figures[i]);
        for (std::size_t c = 0; c < row.size(); ++c) out += "  " + exports::pad_left(row[c], columns[c]);
        out += '\n';
    }
    // With no snapshots, only the header line is written; minmax_element over an empty range would
    // return end, which must not be dereferenced.
    if (figures.empty()) return out;

    // The member line: the newest snapshots that fit beside its label, each a block as high as its
    // count stands between the fewest and the most members of those shown.
    const std::string label = "members over time";
    // The blocks get the width minus the label and two spaces, but never fewer than 8. For
    // example, width 80 gives 80 − 19 = 61 blocks; width 20 fails the test (20 ≤ 27), gives 8, and
    // overflows the width.
    const std::size_t room = width > label.size() + 2 + 8 ? width - label.size() - 2 : 8;
    const std::size_t shown = std::min(figures.size(), room);
    const auto first = figures.end() - static_cast<std::ptrdiff_t>(shown);
    // The comparison is by member count alone; `low` and `high` bound the scale of the shown
    // snapshots only.
    const auto [low, high] =
        std::minmax_element(first, figures.end(), [](const auto& a, const auto& b) { return a.members < b.members; });
    std::string line;
    for (auto it = first; it != figures.end(); ++it) {
        std::size_t height = 3;  // a count that never changes: a level line halfway up
        if (high->members != low->members) {
            // The count's place between low and high, scaled to 0..7 and rounded. For example, low
            // 3000, high 3400 and 3356 give 356·7/400 + 0.5 = 6.73, which is height 6 (U+2587).
            // Converting to long double before multiplying keeps the product from overflowing an
            // integer.
            height = static_cast<std::size_t>((static_cast<long double>(it->members - low->members) * 7) /
                                                  static_cast<long double>(high->members - low->members) +
                                              0.5L);
        }
        line += kHeights[height];
    }
    out += '\n';
    out += label + "  " + line;
    out += '\n';
    // Padded to the label's width, so the range sits under the blocks.
    out += exports::pad_right("", label.size()) + "  " + exports::grouped(low->members) + " to " +
           exports::grouped(high->members) + " members";
    // States the cut only when older snapshots were left off the line.
    if (shown < figures.size())
        out += ", the last " + exports::grouped(shown) + " of " + exports::grouped(figures.size()) + " snapshots";
    out += '\n';
    return out;
}

// Each name scans every sighting, so their order is kept. A name with no sightings still gets its
// heading and column header, with no rows.
std::string member_history_text(const std::vector<MemberSighting>& sightings, const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        std::vector<const MemberSighting*> rows;
        for (const MemberSighting& sighting : sightings)
            if (sighting.name == name) rows.push_back(&sighting);
        // A blank line separates one member's table from the next.
        if (!out.empty()) out += '\n';
        out += text::printable(name);
        out += '\n';
        std::size_t label_columns = exports::display_width("snapshot");
        std::vector<std::string> labels;
        for (const MemberSighting* row : rows) {
            labels.push_back(text::printable(row->snapshot));
            label_columns = std::max(label_columns, exports::display_width(labels.back()));
        }
        // An absent row gives "" so it cannot widen a column; a present member whose figure is
        // none gives "-".
        const auto cell = [](const MemberSighting& row, const std::optional<std::int64_t>& number) -> std::string {
            if (!row.present) return "";
            if (!number) return "-";
            std::string text;
            exports::append_decimal(text, *number);
            return text;
        };
        const std::string_view headers[] = {"rank", "level", "experience"};
        // The starting widths are the headers' lengths: "rank" 4, "level" 5, "experience" 10.
        std::size_t columns[] = {4, 5, 10};
        for (const MemberSighting* row : rows) {
            columns[0] = std::max(columns[0], cell(*row, row->rank).size());
            columns[1] = std::max(columns[1], cell(*row, row->level).size());
            columns[2] = std::max(columns[2], cell(*row, row->experience).size());
        }
        out += "  " + exports::pad_right("snapshot", label_columns);
        for (std::size_t c = 0; c < 3; ++c) out += "  " + exports::pad_left(headers[c], columns[c]);
        out += '\n';
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const MemberSighting& row = *rows[i];
            std::string line = "  " + exports::pad_right(labels[i], label_columns);
            // An absent row prints one word in place of the three cells, not padded to the
            // columns.
            if (!row.present) {
                line += "  absent";
            } else {
                line += "  " + exports::pad_left(cell(row, row.rank), columns[0]);
                line += "  " + exports::pad_left(cell(row, row.level), columns[1]);
                line += "  " + exports::pad_left(cell(row, row.experience), columns[2]);
            }
            out += line + '\n';
        }
    }
    return out;
}

}  // namespace analysis
