// The result of reading one member ranking page.
#pragma once

#include <optional>
#include <vector>

#include "text/text.h"

namespace ranking {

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

struct RankingPage {
    std::vector<RankingRow> rows;       // one per rank found, in page order
    std::optional<text::Text> member_count;   // absent when the page states no count; may be ""

    bool operator==(const RankingPage&) const = default;
};

}  // namespace ranking
