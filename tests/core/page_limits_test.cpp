// The paging arithmetic: where a jump lands and when the next page is refused.
#include <gtest/gtest.h>

#include <climits>

#include "navigation/page_limits.h"
#include "text/text.h"

namespace {

struct JumpCase {
    std::int32_t members;
    const char* typed;
    std::int32_t expected;
};

class JumpTarget : public ::testing::TestWithParam<JumpCase> {};

// The typed text goes through text::text_to_integer first, so these cases test that conversion and
// jump_target together.
TEST_P(JumpTarget, LandsOnTheTypedPageLimitedToTheLastPage) {
    const JumpCase& c = GetParam();
    EXPECT_EQ(navigation::jump_target(text::text_to_integer(c.typed), c.members), c.expected)
        << "members " << c.members << ", typed \"" << c.typed << '"';
}

// The last page is the member count over 20 rounded up: 45 gives 3, 40 gives 2, 615 gives 31 and
// 600 gives 30. A typed page beyond it lands on it, and 0 members give page 0.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, JumpTarget,
                         ::testing::Values(JumpCase{45, "1", 1}, JumpCase{45, "2", 2}, JumpCase{45, "3", 3},
                                           JumpCase{45, "7", 3}, JumpCase{40, "2", 2}, JumpCase{40, "3", 2},
                                           JumpCase{19, "1", 1}, JumpCase{0, "5", 0}, JumpCase{615, "30", 30},
                                           JumpCase{615, "31", 31}, JumpCase{615, "100", 31}, JumpCase{600, "45", 30}));

// A negative number is taken as its absolute value and then capped (-9 gives 3 for 45 members).
// '2x' reads as 2, and text without digits as 0. With INT_MAX members the last page is 2147483647
// / 20 rounded up, which is 107374183.
INSTANTIATE_TEST_SUITE_P(
    OddInput, JumpTarget,
    ::testing::Values(JumpCase{0, "0", 0},                          // no members: page 0 whatever is typed
                      JumpCase{0, "", 0},                           // an empty box is page 0
                      JumpCase{45, "0", 0},                         // no lower limit
                      JumpCase{45, "", 0}, JumpCase{45, "abc", 0},  // text without a number
                      JumpCase{45, "-2", 2},                        // a negative page asks for its absolute value
                      JumpCase{45, "-9", 3}, JumpCase{45, "2x", 2}, JumpCase{20, "1", 1},  // exactly one full page
                      JumpCase{21, "5", 2}, JumpCase{INT_MAX, "99999999999", 107374183},   // huge numbers saturate
                      JumpCase{45, "-2147483648", 3}, JumpCase{INT_MAX, "-2147483648", 107374183}));

// The next page is refused once page * 20 reaches the members. 2 * 20 = 40 is last for 40 members
// but not for 45, and -1 * 20 stays below 0. 107374183 * 20 exceeds INT_MAX, so the product must
// not wrap in 32 bits for that case to hold.
TEST(LastPage, RefusesTheNextPageOncePageTimesTwentyReachesTheCount) {
    const struct {
        std::int32_t page;
        std::int32_t members;
        bool last;
    } cases[] = {
        {1, 40, false},
        {2, 40, true},
        {2, 45, false},
        {3, 45, true},
        {1, 19, true},
        {1, 21, false},
        {2, 21, true},
        {0, 0, true},
        {5, 0, true},
        {-1, 0, false},
        {-3, 0, false},
        {0, 1, false},
        {107374182, INT_MAX, false},
        {107374183, INT_MAX, true},
        {INT_MAX, INT_MAX, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navigation::is_last_page(c.page, c.members), c.last)
            << "page " << c.page << ", members " << c.members;
    }
}

// A difference of 5e-8 counts as equal and 2e-7 does not, which puts the tolerance between them.
// real_less holds once the gap passes it.
TEST(RealComparison, AllowsTheTolerance) {
    EXPECT_TRUE(navigation::real_at_least(1.0, 1.00000005));
    EXPECT_FALSE(navigation::real_at_least(1.0, 1.0000002));
    EXPECT_TRUE(navigation::real_equal(2.0, 2.00000009));
    EXPECT_FALSE(navigation::real_equal(2.0, 2.0000002));
    EXPECT_TRUE(navigation::real_less(1.0, 1.0000002));
}

// Values beyond the int range clamp to INT_MAX or INT_MIN instead of wrapping.
TEST(Truncation, GoesTowardZeroAndStaysInRange) {
    EXPECT_EQ(navigation::truncate_to_integer(2.9), 2);
    EXPECT_EQ(navigation::truncate_to_integer(-2.9), -2);
    EXPECT_EQ(navigation::truncate_to_integer(1e12), INT_MAX);
    EXPECT_EQ(navigation::truncate_to_integer(-1e12), INT_MIN);
}

}  // namespace
