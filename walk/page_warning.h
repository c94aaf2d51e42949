// What a walk has to warn about a page, as values: the kind and its figures. The walk tells each
// kind the first time it shows; each front end words it (the command line in English, the window
// in Chinese).
#pragma once

#include <cstdint>
#include <vector>

#include "ranking/page_checks.h"
#include "ranking/ranking_page.h"

namespace walk {

struct PageWarning {
    enum class Kind {
        rank_changes_unaligned,  // the rank changes do not line up with the ranks: left empty
        column_empty,            // `column` has no match on the page: its cells are empty
        ranking_moved,           // the page lists ranks `lowest` to `highest` rather than its own
    };
    Kind kind = Kind::column_empty;
    ranking::RankingColumn column = ranking::RankingColumn::rank_change;  // column_empty
    ranking::ColumnMatches matches;  // rank_changes_unaligned: what the page's patterns found
    std::int64_t lowest = 0;         // ranking_moved: the ranks the page lists
    std::int64_t highest = 0;
    std::int64_t first_rank = 0;  // ranking_moved: the page's own first rank (its last is 19 more)
};

// The warnings of a page's columns that `check` holds, in column order: the unaligned rank changes,
// then each column without a match.
std::vector<PageWarning> column_page_warnings(const ranking::ColumnCheck& check, const ranking::ColumnMatches& matches);

// The faults of a page's columns that `warning` (of one of the column kinds) stands for, as
// ranking::column_warnings takes them.
ranking::ColumnCheck column_check_of(const PageWarning& warning);

}  // namespace walk
