#include "walk/walk_figures.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "ranking/ranking_page.h"
#include "text/decimal.h"

namespace walk {

std::optional<std::int64_t> member_count_value(std::string_view text) {
    const std::optional<std::uint64_t> count = text::decimal_value(text, INT64_MAX);
    if (!count) return std::nullopt;
    return static_cast<std::int64_t>(*count);
}

std::optional<std::int32_t> last_page(std::optional<std::int64_t> member_count, std::optional<std::int32_t> to) {
    if (!member_count) return to;
    // Exact for every count that gives fewer than INT32_MAX pages: the quotient of a count below
    // 2^53 is correctly rounded, and a partly filled page leaves a fraction of at least 1/20.
    const double pages = std::ceil(ranking::page_quotient(*member_count));
    const double cap = to ? *to : INT32_MAX;
    return static_cast<std::int32_t>(std::min(pages, cap));
}

void RankTally::add(std::string_view rank, std::int64_t limit) {
    const std::optional<std::uint64_t> read = text::decimal_value(rank);
    if (!read || *read < 1 || *read > static_cast<std::uint64_t>(std::max<std::int64_t>(limit, 0))) return;
    const auto value = static_cast<std::int64_t>(*read);
    if (static_cast<std::size_t>(value) >= seen_.size()) seen_.resize(static_cast<std::size_t>(value) + 1, false);
    seen_[static_cast<std::size_t>(value)] = true;
    highest_ = std::max(highest_, value);
}

std::int64_t RankTally::missing(std::int64_t first, std::int64_t last) const {
    first = std::max<std::int64_t>(first, 1);
    if (last < first) return 0;
    // Only ranks that were added can be present, so the range is never walked past them: a page
    // that states a count of billions makes a long range, not a long count.
    const std::int64_t end = std::min<std::int64_t>(last, static_cast<std::int64_t>(seen_.size()) - 1);
    std::int64_t present = 0;
    for (std::int64_t rank = first; rank <= end; ++rank) present += seen_[static_cast<std::size_t>(rank)] ? 1 : 0;
    return last - first + 1 - present;
}

double pages_per_second(std::int64_t pages_done, double elapsed_seconds) {
    return elapsed_seconds > 0 ? static_cast<double>(pages_done) / elapsed_seconds : 0.0;
}

double seconds_left(std::int32_t page, std::int32_t last, double pages_per_second) {
    return (last - page) / pages_per_second;
}

}  // namespace walk
