// The result of reading one member ranking page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "text/text.h"

namespace ranking {

// The members a ranking page lists: every page holds this many but the last.
inline constexpr std::int32_t PAGE_SIZE = 20;

// The member count divided by PAGE_SIZE, not truncated. The paging rules compare it as a
// real; the export and the sample forum round it up to the number of pages.
inline double page_quotient(std::int64_t member_count) {
    return static_cast<double>(member_count) / static_cast<double>(PAGE_SIZE);
}

// One row of the ranking list, one GBK text per list column; "" where nothing was captured.
struct RankingRow {
    text::Text rank;
    text::Text member_name;
    text::Text level;
    text::Text experience;
    text::Text rank_change;

    bool operator==(const RankingRow&) const = default;
};

inline constexpr int kRankingColumns = 5;

// The texts of a row in list-column order.
inline const text::Text& row_cell(const RankingRow& row, int column) {
    switch (column) {
    case 0: return row.rank;
    case 1: return row.member_name;
    case 2: return row.level;
    case 3: return row.experience;
    default: return row.rank_change;
    }
}

// How many matches each column's pattern found on a page. The rows pair cells by match order
// alone, so these tell whether a column lines up with the ranks. The four columns after the rank
// are counted up to one more than the ranks (a column with more matches than ranks shows as
// rank + 1), and not at all on a page without ranks.
struct ColumnMatches {
    std::size_t rank = 0;
    std::size_t member_name = 0;
    std::size_t level = 0;
    std::size_t experience = 0;
    std::size_t rank_change = 0;

    bool operator==(const ColumnMatches&) const = default;
};

struct RankingPage {
    std::vector<RankingRow> rows;            // one per rank found, in page order
    std::optional<text::Text> member_count;  // absent when the page states no count; may be ""
    ColumnMatches column_matches;

    bool operator==(const RankingPage&) const = default;
};

}  // namespace ranking
