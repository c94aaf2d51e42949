// The text report of a comparison: what each export covers, the counts, then one table per list of
// the classification (analysis/diff_tables.h), each cut to the first --top members in its own order.
#include <algorithm>
#include <charconv>

#include "analysis/diff_report.h"
#include "analysis/diff_tables.h"
#include "exports/display_width.h"
#include "exports/format.h"
#include "text/printable.h"

namespace analysis {

namespace {

constexpr std::size_t kLineWidth = 80;
constexpr std::size_t kNameColumnsAtLeast = 16;

std::string members_word(std::uint64_t count) {
    return exports::grouped(count) + (count == 1 ? " member" : " members");
}

std::size_t digits_width(std::int64_t number) {
    char digits[24];
    return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
}

class Report {
public:
    Report(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output)
        : old_(old_side), new_(new_side), top_(top), output_(output) {}
    // Only what `track` says: joined and left, the biggest climbers and level-ups, the watched.
    void briefly(const std::vector<WatchedMove>& watched) {
        brief_ = true;
        watched_ = &watched;
    }

    void run();

private:
    void describe_exports();
    void write_counts(const DiffClassification& lists);
    void write_table(const DiffTable& table);
    void write_rows(const DiffTable& table);
    void line(std::string_view text) {
        output_.out += text;
        output_.out += '\n';
        output_.maybe_flush();
    }

    const DiffSide& old_;
    const DiffSide& new_;
    std::size_t top_;
    DiffOutput& output_;
    bool brief_ = false;
    const std::vector<WatchedMove>* watched_ = nullptr;
};

// One list: its title and count, then its rows as a table of its number columns and the name.
void Report::write_table(const DiffTable& table) {
    line("");
    if (table.members == 0) {
        line(table.title + ": none");
        return;
    }
    std::string heading = table.title + ": " + members_word(table.members);
    if (table.rows.size() < table.members)
        heading += ", the first " + exports::grouped(table.rows.size()) + " " + table.order;
    line(heading);
    write_rows(table);
    // track's lists of names say how many they leave out, as its lines about climbers never did.
    const bool names = table.list == DiffList::joined || table.list == DiffList::left;
    if (brief_ && names && table.rows.size() < table.members) {
        line("  and " + exports::grouped(table.members - table.rows.size()) + " more");
    }
}

void Report::write_rows(const DiffTable& table) {
    // Each number column as wide as its header or its widest value, right-aligned; the name last,
    // cut to what is left of the line.
    std::vector<std::size_t> widths;
    for (std::size_t c = 0; c < table.headers.size(); ++c) {
        std::size_t width = exports::display_width(table.headers[c]);
        for (const DiffTable::Row& row : table.rows) {
            width = std::max(width, row.values[c] ? digits_width(*row.values[c]) : 1);
        }
        widths.push_back(width);
    }
    std::size_t used = 2;
    for (const std::size_t width : widths) used += width + 2;
    const std::size_t name_columns = used + kNameColumnsAtLeast <= kLineWidth ? kLineWidth - used : kNameColumnsAtLeast;

    std::string& out = output_.out;
    out += "  ";
    for (std::size_t c = 0; c < table.headers.size(); ++c) {
        out += exports::pad_left(table.headers[c], widths[c]);
        out += "  ";
    }
    out += "name\n";
    std::string cell;
    for (const DiffTable::Row& row : table.rows) {
        out += "  ";
        for (std::size_t c = 0; c < table.headers.size(); ++c) {
            cell.clear();
            if (row.values[c]) {
                exports::append_decimal(cell, *row.values[c]);
            } else {
                cell.push_back('-');
            }
            out.append(widths[c] - cell.size(), ' ');
            out += cell;
            out += "  ";
        }
        out += exports::fit_width(text::printable(row.name), name_columns);
        out += '\n';
        output_.maybe_flush();
    }
}

void Report::run() {
    describe_exports();
    DiffClassification lists = classify_members(old_, new_);
    write_counts(lists);
    for (DiffTable& table : diff_tables(old_, new_, lists, brief_ ? kChangeNames : top_)) {
        if (brief_) {
            const bool names = table.list == DiffList::joined || table.list == DiffList::left;
            const bool moves = table.list == DiffList::climbed || table.list == DiffList::levelled;
            if (!names && !moves) continue;
            if (moves && table.rows.size() > kChangeMoves) table.rows.resize(kChangeMoves);
        }
        if (table.always_shown || table.members > 0) write_table(table);
    }
    if (brief_ && watched_ != nullptr && !watched_->empty()) write_table(watched_table(*watched_));
    output_.flush();
}

// What each export covers: its members, ranks, forum and file.
void Report::describe_exports() {
    const auto describe = [](std::string_view which, const DiffSide& side) {
        std::string text = std::string(which) + ": " + members_word(side.members().size()) + ", " + ranks_text(side);
        if (side.forum()) text += ", forum " + text::printable(*side.forum());
        return text + " (" + text::printable(side.file()) + ")";
    };
    line(describe("old", old_));
    line(describe("new", new_));
}

void Report::write_counts(const DiffClassification& lists) {
    line("joined: " + exports::grouped(lists.joined.size()) + ", left: " + exports::grouped(lists.left.size()) +
         ", stayed: " + exports::grouped(lists.stayed));
    // A member in one export at a rank the other never reached may or may not be in the other. Two
    // exports whose last ranks differ only because the forum grew or shrank have nobody there, and
    // the lines above already say which ranks each covers.
    const bool beyond = !lists.beyond_old.empty() || !lists.beyond_new.empty();
    if (!beyond && lists.unseen_by_old.empty() && lists.unseen_by_new.empty()) return;
    if (old_.first_rank() != new_.first_rank() || old_.last_rank() != new_.last_rank()) {
        line("the exports cover different ranks (old: " + ranks_text(old_) + ", new: " + ranks_text(new_) + "):");
    } else {
        line("both exports cover " + ranks_text(new_) + ", which may not be the whole list:");
    }
    if (beyond) {
        line("  only in new, beyond old's ranks: " + members_word(lists.beyond_old.size()) +
             " (not counted as joined)");
        line("  only in old, beyond new's ranks: " + members_word(lists.beyond_new.size()) + " (not counted as left)");
    }
    // A member missing from an export that may have stopped early (or starts late) may have moved
    // past its last rank (or above its first), however far from it the member was in the other.
    if (!lists.unseen_by_old.empty()) {
        line("  only in new, not in old, which " + reach_text(old_, new_) + ": " +
             members_word(lists.unseen_by_old.size()) + " (not counted as joined)");
    }
    if (!lists.unseen_by_new.empty()) {
        line("  only in old, not in new, which " + reach_text(new_, old_) + ": " +
             members_word(lists.unseen_by_new.size()) + " (not counted as left)");
    }
}

}  // namespace

void write_diff_report(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output) {
    Report(old_side, new_side, top, output).run();
}

void write_change_summary(const DiffSide& old_side, const DiffSide& new_side, const std::vector<WatchedMove>& watched,
                          DiffOutput& output) {
    Report report(old_side, new_side, 0, output);
    report.briefly(watched);
    report.run();
}

}  // namespace analysis
