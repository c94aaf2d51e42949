/*
 * Implements the paging limits in double arithmetic. A typed page becomes its absolute value, and
 * the last page is found by comparing against page_quotient with the header's tolerant
 * comparisons. Results come back to int32 through truncate_to_integer, which clamps out-of-range
 * values and maps NaN to 0.
 */
#include "navigation/page_limits.h"

#include <cmath>
#include <limits>

#include "ranking/ranking_page.h"

namespace navigation {

double to_requested_page(double typed_page) { return std::fabs(typed_page); }

bool is_last_page(std::int32_t page, std::int32_t member_count) {
    return real_at_least(static_cast<double>(page), ranking::page_quotient(member_count));
}

std::int32_t truncate_to_integer(double value) {
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    // NaN fails both bound checks below, so without this test it would reach the cast unclamped.
    if (!(value == value)) return 0;  // NaN
    if (value >= kMax) return std::numeric_limits<std::int32_t>::max();
    if (value <= kMin) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// With a quotient of 2.5, a request of 7 or -7 lands on 3, while 2 stays 2; with a quotient of
// exactly 3.0, a request of 7 lands on 3.
std::int32_t jump_target(std::int32_t typed_page, std::int32_t member_count) {
    const double requested = to_requested_page(static_cast<double>(typed_page));
    const double quotient = ranking::page_quotient(member_count);
    const double whole = static_cast<double>(truncate_to_integer(quotient));
    if (real_less(requested, quotient)) return truncate_to_integer(requested);
    // The request reaches the last page: a partly filled last page counts as one more.
    if (real_equal(whole, quotient)) return truncate_to_integer(quotient);
    return truncate_to_integer(quotient + 1.0);
}

}  // namespace navigation
