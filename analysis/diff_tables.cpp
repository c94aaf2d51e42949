// The lists of a comparison as tables: each list sorted in the order its title gives, cut to its
// first rows, with the figures its columns show.
#include "analysis/diff_tables.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace analysis {

// A side whose first rank is kNone has no ranked rows at all; otherwise its first and last ranks
// are joined by a separator.
std::string ranks_text(const DiffSide& side) {
    if (side.first_rank() == DiffSide::kNone) return "no ranks";
    return "ranks " + std::to_string(side.first_rank()) + "\xE2\x80\x93" + std::to_string(side.last_rank());
}

// Stopping early and starting late together mean both ends may miss members. When neither holds,
// the text still falls through to "stops at rank".
std::string reach_text(const DiffSide& side, const DiffSide& other) {
    const bool stops = side.may_stop_early(other);
    const bool starts = side.starts_late(other);
    if (stops && starts) return "covers only " + ranks_text(side);
    if (starts) return "starts at rank " + std::to_string(side.first_rank());
    return "stops at rank " + std::to_string(side.last_rank());
}

namespace {

using Item = DiffItem;
using Value = std::function<std::optional<std::int64_t>(const Item&)>;

// One number column of a table: its header and a function giving the item's figure, or none where
// it does not apply.
struct Column {
    std::string_view header;
    Value value;
};

// Each table() call appends one DiffTable to tables_ in call order, and make() moves tables_ out,
// so each Tables object builds its tables once.
class Tables {
public:
    Tables(const DiffSide& old_side, const DiffSide& new_side, std::size_t top)
        : old_(old_side), new_(new_side), top_(top) {}

    // An index of kNone means the item is absent from that export. The figure helpers then receive
    // null.
    const DiffSide::Member* old_member(const Item& item) const {
        return item.old_index == DiffSide::kNone ? nullptr : &old_.members()[item.old_index];
    }
    const DiffSide::Member* new_member(const Item& item) const {
        return item.new_index == DiffSide::kNone ? nullptr : &new_.members()[item.new_index];
    }
    // The name comes from the new export when the member is there, and from the old one otherwise,
    // so every item must have at least one index.
    std::string_view name(const Item& item) const {
        return item.new_index != DiffSide::kNone ? new_.name(new_.members()[item.new_index])
                                                 : old_.name(old_.members()[item.old_index]);
    }

    std::vector<DiffTable> make(DiffClassification& lists);

private:
    // One list: its first `top_` items sorted by `before`, each with the values of `columns`.
    void table(DiffList list, std::string title, std::string_view order, std::vector<Item>& items,
               const std::function<bool(const Item&, const Item&)>& before, const std::vector<Column>& columns,
               bool always_shown = true);

    const DiffSide& old_;
    const DiffSide& new_;
    std::size_t top_;
    std::vector<DiffTable> tables_;
};

void Tables::table(DiffList list, std::string title, std::string_view order, std::vector<Item>& items,
                   const std::function<bool(const Item&, const Item&)>& before, const std::vector<Column>& columns,
                   bool always_shown) {
    DiffTable& table = tables_.emplace_back();
    table.list = list;
    table.title = std::move(title);
    table.order = order;
    table.members = items.size();
    table.always_shown = always_shown;
    for (const Column& column : columns) table.headers.emplace_back(column.header);
    // A top_ of 0 shows every item. Otherwise the count is capped by the list's length: with top
    // 10, a list of 3 shows 3 and a list of 500 shows 10.
    const std::size_t shown = top_ == 0 ? items.size() : std::min(top_, items.size());
    // Only the first `shown` items end up sorted; the rest are left in an unspecified order, which
    // is why the caller's lists are reordered. partial_sort is not stable, so every comparator
    // below breaks ties itself.
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(shown), items.end(), before);
    table.rows.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        DiffTable::Row& row = table.rows.emplace_back();
        row.name = name(items[i]);
        for (const Column& column : columns) row.values.push_back(column.value(items[i]));
    }
}

std::vector<DiffTable> Tables::make(DiffClassification& lists) {
    const auto new_rank = [this](const Item& item) { return rank_of(new_member(item)); };
    const auto old_rank = [this](const Item& item) { return rank_of(old_member(item)); };
    // Unknown ranks go last; equal keys keep the export's order.
    const auto by_rank = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
        return a.value_or(INT64_MAX) < b.value_or(INT64_MAX);
    };
    const auto new_order = [&](const Item& a, const Item& b) {
        const auto ra = new_rank(a);
        const auto rb = new_rank(b);
        // Equal ranks, including two missing ones since two empty optionals compare equal, fall
        // back to the position in the new export. This gives partial_sort a strict order.
        return ra != rb ? by_rank(ra, rb) : a.new_index < b.new_index;
    };
    const auto old_order = [&](const Item& a, const Item& b) {
        const auto ra = old_rank(a);
        const auto rb = old_rank(b);
        return ra != rb ? by_rank(ra, rb) : a.old_index < b.old_index;
    };
    // places and places_down pass the same two ranks in swapped order, so one move counts as
    // places up in one and places down in the other.
    const auto places = [&](const Item& item) { return difference(old_rank(item), new_rank(item)); };
    const auto places_down = [&](const Item& item) { return difference(new_rank(item), old_rank(item)); };
    const auto experience_gained = [this](const Item& item) {
        return difference(experience_of(new_member(item)), experience_of(old_member(item)));
    };
    const auto levels_gained = [this](const Item& item) {
        return difference(level_of(new_member(item)), level_of(old_member(item)));
    };
    // Builds a comparator that puts the larger key first, counting a missing key as 0, with ties
    // in new-rank order. For keys 7, 7 and 3, the two 7s come first in new-rank order. The key is
    // copied because the Value built from the lambda is a temporary gone once most() returns.
    const auto most = [&](const Value& key) {
        return [&, key](const Item& a, const Item& b) {
            const std::int64_t ka = key(a).value_or(0);
            const std::int64_t kb = key(b).value_or(0);
            return ka != kb ? ka > kb : new_order(a, b);
        };
    };

    const Column new_rank_column{"new rank", new_rank};
    const Column old_rank_column{"old rank", old_rank};
    const Column new_level{"level", [this](const Item& item) { return level_of(new_member(item)); }};
    // Both level columns share the header "level"; the table they go in says which export they
    // come from.
    const Column old_level{"level", [this](const Item& item) { return level_of(old_member(item)); }};
    const Column new_experience{"experience", [this](const Item& item) { return experience_of(new_member(item)); }};
    const Column old_experience{"experience", [this](const Item& item) { return experience_of(old_member(item)); }};

    // The six always-shown tables come first, in DiffList order, and each table carries its
    // DiffList so that readers can pick tables by list rather than by position.
    table(DiffList::joined, "joined", "by new rank", lists.joined, new_order,
          {new_rank_column, new_level, new_experience});
    table(DiffList::left, "left", "by old rank", lists.left, old_order, {old_rank_column, old_level, old_experience});
    table(DiffList::climbed, "biggest climbers", "by places up", lists.climbed, most(places),
          {{"places up", places}, old_rank_column, new_rank_column});
    table(DiffList::fell, "biggest fallers", "by places down", lists.fell, most(places_down),
          {{"places down", places_down}, old_rank_column, new_rank_column});
    table(DiffList::gained, "most experience gained", "by experience gained", lists.gained, most(experience_gained),
          {{"gained", experience_gained},
           {"old exp", [this](const Item& item) { return experience_of(old_member(item)); }},
           {"new exp", [this](const Item& item) { return experience_of(new_member(item)); }},
           new_rank_column});
    table(DiffList::levelled, "level-ups", "by levels gained", lists.levelled, most(levels_gained),
          {{"levels", levels_gained},
           {"old level", [this](const Item& item) { return level_of(old_member(item)); }},
           {"new level", [this](const Item& item) { return level_of(new_member(item)); }},
           new_rank_column});
    // The last four tables are shown only when they hold somebody. Their titles embed the covered
    // ranks or the reach of the export that may have missed them.
    table(DiffList::beyond_old, "only in new, beyond old's " + ranks_text(old_) + " (not counted as joined)",
          "by new rank", lists.beyond_old, new_order, {new_rank_column, new_level, new_experience}, false);
    table(DiffList::beyond_new, "only in old, beyond new's " + ranks_text(new_) + " (not counted as left)",
          "by old rank", lists.beyond_new, old_order, {old_rank_column, old_level, old_experience}, false);
    table(DiffList::unseen_by_old,
          "only in new, not in old, which " + reach_text(old_, new_) + " (not counted as joined)", "by new rank",
          lists.unseen_by_old, new_order, {new_rank_column, new_level, new_experience}, false);
    table(DiffList::unseen_by_new,
          "only in old, not in new, which " + reach_text(new_, old_) + " (not counted as left)", "by old rank",
          lists.unseen_by_new, old_order, {old_rank_column, old_level, old_experience}, false);
    // Moving out tables_ leaves this object empty, so a second make() call would start from
    // nothing.
    return std::move(tables_);
}

}  // namespace

// A temporary Tables does the work. The lists are passed by reference because partial_sort
// reorders them in place.
std::vector<DiffTable> diff_tables(const DiffSide& old_side, const DiffSide& new_side, DiffClassification& lists,
                                   std::size_t top) {
    return Tables(old_side, new_side, top).make(lists);
}

}  // namespace analysis
