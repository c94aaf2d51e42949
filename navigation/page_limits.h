// The paging rules as pure arithmetic: how far the previous, next and jump buttons may move,
// given the member count and ranking::PAGE_SIZE members to a page (ranking::page_quotient).
// Real comparisons allow a tolerance of COMPARE_TOLERANCE.
#pragma once

#include <cstdint>

namespace navigation {

inline constexpr double COMPARE_TOLERANCE = 0.0000001;

// a >= b, a < b and a = b within the tolerance.
inline bool real_at_least(double a, double b) { return a - b >= -COMPARE_TOLERANCE; }
inline bool real_less(double a, double b) { return !real_at_least(a, b); }
inline bool real_equal(double a, double b) { return a - b <= COMPARE_TOLERANCE && b - a <= COMPARE_TOLERANCE; }

// The page a typed number asks for: its absolute value, so "-2" asks for page 2.
double to_requested_page(double typed_page);

// Whether `page` is already the last page for `member_count` (page × 20 ≥ count).
bool is_last_page(std::int32_t page, std::int32_t member_count);

// The page a jump lands on: the requested page, limited to the last page (the number of pages,
// 0 when there are no members). No lower limit applies.
std::int32_t jump_target(std::int32_t typed_page, std::int32_t member_count);

// Real to Integer by truncation toward zero, held within the 32-bit range.
std::int32_t truncate_to_integer(double value);

}  // namespace navigation
