// The text report of a comparison: what each export covers, the counts, then one table per list of
// the classification (exports/diff.h), each cut to the first --top members in its own order.
#include <algorithm>
#include <charconv>
#include <functional>

#include "exports/diff_report.h"
#include "exports/display_width.h"
#include "exports/format.h"

namespace exports {

namespace {

// The tables aim to fit this many columns, but a name column never gets fewer than
// kNameColumnsAtLeast, even if that pushes a row past the line width.
constexpr std::size_t kLineWidth = 80;
constexpr std::size_t kNameColumnsAtLeast = 16;

// Count with thousands commas and a singular or plural noun: 1 gives "1 member", 1234 gives "1,234
// members".
std::string members_word(std::uint64_t count) { return grouped(count) + (count == 1 ? " member" : " members"); }

std::string ranks_text(const DiffSide& side) {
    // When first_rank is kNone the side has no ranks to print, so words take the place of the
    // range.
    if (side.first_rank() == DiffSide::kNone) return "no ranks";
    return "ranks " + std::to_string(side.first_rank()) + "\xE2\x80\x93" + std::to_string(side.last_rank());
}

// Where `side` may have missed members `other` has: "stops at rank 100", "starts at rank 41", or
// "covers only ranks 41–100".
std::string reach_text(const DiffSide& side, const DiffSide& other) {
    // Both tests true gives the whole range, only starting late gives the first rank, and every
    // other case, neither included, falls back to the last rank.
    const bool stops = side.may_stop_early(other);
    const bool starts = side.starts_late(other);
    if (stops && starts) return "covers only " + ranks_text(side);
    if (starts) return "starts at rank " + std::to_string(side.first_rank());
    return "stops at rank " + std::to_string(side.last_rank());
}

using Item = DiffItem;

// A table column: its header and how to read its number from an item; an empty optional is printed
// as a dash.
struct Column {
    std::string_view header;
    std::function<std::optional<std::int64_t>(const Item&)> value;
};

// Counts the characters to_chars writes, sign included, so -1234 takes 5; 24 bytes hold any 64-bit
// value.
std::size_t digits_width(std::int64_t number) {
    char digits[24];
    return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
}

// Writes the report into output_ line by line; it holds references to both sides and to the
// output, so they must outlive the Report.
class Report {
public:
    // `brief`: only the lists of climbers and level-ups.
    Report(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output, bool brief = false)
        : old_(old_side), new_(new_side), top_(top), output_(output), brief_(brief) {}

    // The member an item points at on each side, or null when the item has no index there.
    const DiffSide::Member* old_member(const Item& item) const {
        return item.old_index == DiffSide::kNone ? nullptr : &old_.members()[item.old_index];
    }
    const DiffSide::Member* new_member(const Item& item) const {
        return item.new_index == DiffSide::kNone ? nullptr : &new_.members()[item.new_index];
    }
    // The name comes from the new side when the item is there, else from the old side.
    std::string_view name(const Item& item) const {
        return item.new_index != DiffSide::kNone ? new_.name(new_.members()[item.new_index])
                                                 : old_.name(old_.members()[item.old_index]);
    }

    void run();

private:
    void describe_exports();
    void write_counts(const DiffClassification& lists);
    void write_lists(DiffClassification& lists);
    // Every line passes through maybe_flush, so the buffer is written out once it holds 65,536
    // bytes instead of growing with the whole report.
    void line(std::string_view text) {
        output_.out += text;
        output_.out += '\n';
        output_.maybe_flush();
    }
    // One list: its title and count, then the first `top_` items (sorted by `before`) as a table
    // whose columns are `columns` and then the name.
    void section(std::string_view title, std::string_view order, std::vector<Item>& items,
                 const std::function<bool(const Item&, const Item&)>& before, const std::vector<Column>& columns);

    const DiffSide& old_;
    const DiffSide& new_;
    std::size_t top_;
    DiffOutput& output_;
    bool brief_;
};

void Report::section(std::string_view title, std::string_view order, std::vector<Item>& items,
                     const std::function<bool(const Item&, const Item&)>& before, const std::vector<Column>& columns) {
    // Each list starts after a blank line; an empty list is a single line saying none, with no
    // table.
    line("");
    if (items.empty()) {
        line(std::string(title) + ": none");
        return;
    }
    // top_ of 0 shows every item; otherwise at most top_, so top_ 10 with 3 items shows 3.
    const std::size_t shown = top_ == 0 ? items.size() : std::min(top_, items.size());
    // Only the shown prefix is put in order, and the list is reordered in place, which is why the
    // lists reach here non-const.
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(shown), items.end(), before);
    std::string heading = std::string(title) + ": " + members_word(items.size());
    // The order words appear only when items were cut off, as in "joined: 1,234 members, the first
    // 20 by new rank".
    if (shown < items.size()) heading += ", the first " + grouped(shown) + " " + std::string(order);
    line(heading);

    // Each number column as wide as its header or its widest value, right-aligned; the name last,
    // cut to what is left of the line.
    std::vector<std::size_t> widths;
    for (const Column& column : columns) {
        std::size_t width = display_width(column.header);
        for (std::size_t i = 0; i < shown; ++i) {
            const std::optional<std::int64_t> value = column.value(items[i]);
            width = std::max(width, value ? digits_width(*value) : 1);
        }
        widths.push_back(width);
    }
    std::size_t used = 2;
    for (const std::size_t width : widths) used += width + 2;
    // Each number column costs its width plus two spaces after a two-space indent. With widths 9,
    // 8 and 8, used is 2+11+10+10 = 33, and 33+16 ≤ 80 leaves 47 columns for the name; if used
    // were 70, the name still gets 16 and the line runs past 80.
    const std::size_t name_columns = used + kNameColumnsAtLeast <= kLineWidth ? kLineWidth - used : kNameColumnsAtLeast;

    std::string& out = output_.out;
    out += "  ";
    // Header row: each header right-aligned in its column, then the name header, which is not
    // padded.
    for (std::size_t c = 0; c < columns.size(); ++c) {
        out += pad_left(columns[c].header, widths[c]);
        out += "  ";
    }
    out += "name\n";
    std::string cell;
    for (std::size_t i = 0; i < shown; ++i) {
        out += "  ";
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::optional<std::int64_t> value = columns[c].value(items[i]);
            cell.clear();
            if (value) {
                append_decimal(cell, *value);
            } else {
                cell.push_back('-');
            }
            // Right-aligns the cell with spaces up to the width found in the measuring pass.
            out.append(widths[c] - cell.size(), ' ');
            out += cell;
            out += "  ";
        }
        // The name is made printable before it is cut, so the width is measured on what the
        // terminal will show.
        out += fit_width(printable(name(items[i])), name_columns);
        out += '\n';
        // Rows are appended straight to out rather than through line(), so the flush check has to
        // be made here too.
        output_.maybe_flush();
    }
}

void Report::run() {
    // The description and counts come before the lists in every report, brief ones included; the
    // last flush writes whatever maybe_flush left below its threshold.
    describe_exports();
    DiffClassification lists = classify_members(old_, new_);
    write_counts(lists);
    write_lists(lists);
    output_.flush();
}

// What each export covers: its members, ranks, forum and file.
void Report::describe_exports() {
    const auto describe = [](std::string_view which, const DiffSide& side) {
        std::string text = std::string(which) + ": " + members_word(side.members().size()) + ", " + ranks_text(side);
        // The forum is added only when the side knows one; it and the file name pass through
        // printable because both come from files.
        if (side.forum()) text += ", forum " + printable(*side.forum());
        return text + " (" + printable(side.file()) + ")";
    };
    line(describe("old", old_));
    line(describe("new", new_));
}

void Report::write_counts(const DiffClassification& lists) {
    line("joined: " + grouped(lists.joined.size()) + ", left: " + grouped(lists.left.size()) +
         ", stayed: " + grouped(lists.stayed));
    // A member in one export at a rank the other never reached may or may not be in the other. Two
    // exports whose last ranks differ only because the forum grew or shrank have nobody there, and
    // the lines above already say which ranks each covers.
    const bool beyond = !lists.beyond_old.empty() || !lists.beyond_new.empty();
    // Without members beyond either side's ranks or unseen by either side, nothing about coverage
    // is written.
    if (!beyond && lists.unseen_by_old.empty() && lists.unseen_by_new.empty()) return;
    // The heading depends on whether the two exports' first and last ranks match.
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

// Each list as a table of its first `top_` members, in the order its title gives.
void Report::write_lists(DiffClassification& lists) {
    const auto new_rank = [this](const Item& item) { return rank_of(new_member(item)); };
    const auto old_rank = [this](const Item& item) { return rank_of(old_member(item)); };
    // Unknown ranks go last; equal keys keep the export's order.
    const auto by_rank = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
        // A missing rank becomes INT64_MAX and so sorts after every known rank.
        return a.value_or(INT64_MAX) < b.value_or(INT64_MAX);
    };
    const auto new_order = [&](const Item& a, const Item& b) {
        const auto ra = new_rank(a);
        const auto rb = new_rank(b);
        // Two items without a new rank both map to INT64_MAX, so new_index alone decides between
        // them.
        return ra != rb ? by_rank(ra, rb) : a.new_index < b.new_index;
    };
    const auto old_order = [&](const Item& a, const Item& b) {
        const auto ra = old_rank(a);
        const auto rb = old_rank(b);
        return ra != rb ? by_rank(ra, rb) : a.old_index < b.old_index;
    };
    // places passes the old rank first and places_down the new rank first, so the climbers and
    // fallers keys are the same difference taken from opposite sides.
    const auto places = [&](const Item& item) { return difference(old_rank(item), new_rank(item)); };
    const auto places_down = [&](const Item& item) { return difference(new_rank(item), old_rank(item)); };
    const auto experience_gained = [this](const Item& item) {
        return difference(experience_of(new_member(item)), experience_of(old_member(item)));
    };
    const auto levels_gained = [this](const Item& item) {
        return difference(level_of(new_member(item)), level_of(old_member(item)));
    };
    // Builds a comparator: larger key first, a missing key counted as 0, ties broken by new_order.
    // Two items with 5 places up each are ordered by new rank, then by new index.
    const auto most = [&](const std::function<std::optional<std::int64_t>(const Item&)>& key) {
        // key is copied into the returned comparator because the argument is a temporary
        // std::function; the other captures are locals of write_lists that outlive each section
        // call.
        return [&, key](const Item& a, const Item& b) {
            const std::int64_t ka = key(a).value_or(0);
            const std::int64_t kb = key(b).value_or(0);
            return ka != kb ? ka > kb : new_order(a, b);
        };
    };

    // The new_ columns read the new side's member and the old_ ones the old side's, so a list of
    // members found on one side only takes that side's columns.
    const Column new_rank_column{"new rank", new_rank};
    const Column old_rank_column{"old rank", old_rank};
    const Column new_level{"level", [this](const Item& item) { return level_of(new_member(item)); }};
    const Column old_level{"level", [this](const Item& item) { return level_of(old_member(item)); }};
    const Column new_experience{"experience", [this](const Item& item) { return experience_of(new_member(item)); }};
    const Column old_experience{"experience", [this](const Item& item) { return experience_of(old_member(item)); }};

    // climbers and level_ups are lambdas because both the brief summary and the full report write
    // them, at different points.
    const auto climbers = [&] {
        section("biggest climbers", "by places up", lists.climbed, most(places),
                {{"places up", places}, old_rank_column, new_rank_column});
    };
    const auto level_ups = [&] {
        section("level-ups", "by levels gained", lists.levelled, most(levels_gained),
                {{"levels", levels_gained},
                 {"old level", [this](const Item& item) { return level_of(old_member(item)); }},
                 {"new level", [this](const Item& item) { return level_of(new_member(item)); }},
                 new_rank_column});
    };
    // The brief summary still gets the description and counts from run; only its lists are cut to
    // these two.
    if (brief_) {
        climbers();
        level_ups();
        return;
    }
    // Order of the full report: joined, left, climbers, fallers, experience, level-ups, then the
    // four coverage lists, each written only when it has members.
    section("joined", "by new rank", lists.joined, new_order, {new_rank_column, new_level, new_experience});
    section("left", "by old rank", lists.left, old_order, {old_rank_column, old_level, old_experience});
    climbers();
    section("biggest fallers", "by places down", lists.fell, most(places_down),
            {{"places down", places_down}, old_rank_column, new_rank_column});
    section("most experience gained", "by experience gained", lists.gained, most(experience_gained),
            {{"gained", experience_gained},
             {"old exp", [this](const Item& item) { return experience_of(old_member(item)); }},
             {"new exp", [this](const Item& item) { return experience_of(new_member(item)); }},
             new_rank_column});
    level_ups();
    if (!lists.beyond_old.empty()) {
        section("only in new, beyond old's " + ranks_text(old_) + " (not counted as joined)", "by new rank",
                lists.beyond_old, new_order, {new_rank_column, new_level, new_experience});
    }
    if (!lists.beyond_new.empty()) {
        section("only in old, beyond new's " + ranks_text(new_) + " (not counted as left)", "by old rank",
                lists.beyond_new, old_order, {old_rank_column, old_level, old_experience});
    }
    if (!lists.unseen_by_old.empty()) {
        section("only in new, not in old, which " + reach_text(old_, new_) + " (not counted as joined)", "by new rank",
                lists.unseen_by_old, new_order, {new_rank_column, new_level, new_experience});
    }
    if (!lists.unseen_by_new.empty()) {
        section("only in old, not in new, which " + reach_text(new_, old_) + " (not counted as left)", "by old rank",
                lists.unseen_by_new, old_order, {old_rank_column, old_level, old_experience});
    }
}

}  // namespace

void write_diff_report(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output) {
    Report(old_side, new_side, top, output).run();
}

// Brief summary: the same header and counts, with only the climbers and level-ups lists.
void write_change_summary(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output) {
    Report(old_side, new_side, top, output, true).run();
}

}  // namespace exports
