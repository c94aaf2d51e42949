// The lists of a comparison (analysis/diff.h) as tables: which lists there are, what each is
// called, the order its first rows are shown in and the figures each row shows. diff's text report
// and report's HTML page both draw these, so that the two never disagree on who is listed where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/diff.h"

namespace analysis {

// The lists of DiffClassification, in the order the tables come.
enum class DiffList {
    joined,
    left,
    climbed,
    fell,
    gained,
    levelled,
    beyond_old,
    beyond_new,
    unseen_by_old,
    unseen_by_new
};

// One list: joined, left, climbers, fallers, most experience gained, level-ups, and those found
// only beyond what the other export covers.
struct DiffTable {
    DiffList list = DiffList::joined;
    std::string title;                 // "joined", "biggest climbers", ...
    std::string order;                 // "by new rank": the order of the rows shown
    std::size_t members = 0;           // every member of the list, shown or not
    std::vector<std::string> headers;  // the number columns; the name comes after them
    struct Row {
        std::vector<std::optional<std::int64_t>> values;  // one per header; none: not a number
        std::string name;                                 // exactly as read
    };
    std::vector<Row> rows;  // the first `top` (0: all) in that order
    // Whether it is one of the six lists every comparison shows (the others, of members beyond the
    // other export's ranks, only when they hold somebody).
    bool always_shown = true;
};

// "ranks 1–3000", or "no ranks".
std::string ranks_text(const DiffSide& side);
// Where `side` may have missed members `other` has: "stops at rank 100", "starts at rank 41", or
// "covers only ranks 41–100".
std::string reach_text(const DiffSide& side, const DiffSide& other);

// The tables of `lists` (classify_members(old_side, new_side)), each with its first `top` rows (0:
// all). Reorders the lists.
std::vector<DiffTable> diff_tables(const DiffSide& old_side, const DiffSide& new_side, DiffClassification& lists,
                                   std::size_t top);

}  // namespace analysis
