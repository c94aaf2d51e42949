// A walk's waits before it asks for a page again (walk/retry_wait.h): the doubling wait and its
// cap, and the Retry-After values a server may send.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "walk/retry_wait.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The wait doubles from the first one on each retry and stops at one minute; retry counts of 0 or
// below count as the first retry, and a negative first wait counts as zero. For example, retry 6
// from 1000 ms gives 1000 × 2⁵ = 32000 ms, and retry 7 would give 64000 ms but is capped at 60000
// ms.
TEST(RetryWait, DoublesFromTheFirstWaitUpToOneMinute) {
    const struct {
        int retry;
        milliseconds first;
        milliseconds expected;
    } cases[] = {
        {1, 1000ms, 1000ms},
        {2, 1000ms, 2000ms},
        {3, 1000ms, 4000ms},
        {6, 1000ms, 32000ms},
        {7, 1000ms, 60000ms},
        {30, 1000ms, 60000ms},
        {1000000, 1000ms, 60000ms},
        {0, 1000ms, 1000ms},
        {-5, 1000ms, 1000ms},
        {1, 0ms, 0ms},
        {9, 0ms, 0ms},
        {3, -10ms, 0ms},
        {1, 1ms, 1ms},
        {17, 1ms, 60000ms},
        {1, 90000ms, 60000ms},
        {2, 45000ms, 60000ms},
        {2, 30000ms, 60000ms},
        {64, 1ms, 60000ms},
    };
    // Retry counts such as 64 or 1000000 from 1 ms must still come out at the cap, so the doubling
    // cannot be allowed to overflow.
    for (const auto& c : cases) {
        EXPECT_EQ(walk::retry_wait(c.retry, c.first), c.expected)
            << "retry " << c.retry << " after a first wait of " << c.first.count() << " ms";
    }
}

// Three forms are accepted: whole seconds, which may have surrounding blanks and leading zeros,
// and the three HTTP date forms. Either way the wait is capped at 600 s, and a date already past
// gives 0 s. For example, 08:50:07 against the clock's 08:49:37 gives 30 s, while 09:49:37 is 3600
// s ahead and is capped to 600 s.
TEST(RetryAfter, ReadsSecondsAndHttpDatesAndRefusesTheRest) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const std::chrono::sys_seconds now = std::chrono::sys_days{1994y / 11 / 6} + 8h + 49min + 37s;
    // An empty value stands for a header that is refused.
    const std::optional<seconds> none;
    const struct {
        const char* value;
        std::optional<seconds> expected;
    } cases[] = {
        {"0", 0s},
        {"120", 120s},
        {"  30\t", 30s},
        {"600", 600s},
        {"601", 600s},
        {"99999999999999999999999999", 600s},
        {"007", 7s},
        {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
        {"Sun, 06 Nov 1994 08:00:00 GMT", 0s},
        {"Sun, 06 Nov 1994 09:49:37 GMT", 600s},
        {"Mon, 07 Nov 1994 08:49:37 GMT", 600s},
        {"Sunday, 06-Nov-94 08:51:37 GMT", 120s},
        {"Sun Nov  6 08:52:37 1994", 180s},
        {"Sun Nov 06 08:52:37 1994", 180s},
        // Dates the clock's nanoseconds cannot hold: far ahead is the longest wait, far back none.
        {"Fri, 31 Dec 9999 23:59:58 GMT", 600s},
        {"Mon, 01 Jan 2300 00:00:00 GMT", 600s},
        {"Fri Dec 31 23:59:59 9999", 600s},
        {"Mon, 01 Jan 0001 00:00:00 GMT", 0s},
        {"Mon Jan  1 00:00:00 1600", 0s},
        {"", none},
        {"   ", none},
        {"-5", none},
        {"+5", none},
        {"1.5", none},
        {"5 seconds", none},
        {"0x10", none},
        {"Sun, 06 Nov 1994 08:50:07 UTC", none},
        {"Sun, 31 Nov 1994 08:50:07 GMT", none},
        {"Sun, 06 Nov 1994 24:00:00 GMT", none},
        {"Sun, 6 Nov 1994 08:50:07 GMT", none},
        {"Sun, 06 Nov 1994 08:50:07 GMT trailing", none},
        {"Xyz, 06 Nov 1994 08:50:07 GMT", none},
        {"Sunday, 06-Nov-1994 08:51:37 GMT", none},
        {"tomorrow", none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(walk::retry_after(c.value, now), c.expected) << '"' << c.value << '"';
    }
}

// The clock stands half a second past 08:49:37. So 08:50:07 is 29.5 s ahead and reads as 30 s, and
// 08:49:38 is 0.5 s ahead and reads as 1 s.
TEST(RetryAfter, APartOfASecondAlreadyGoneIsRoundedUp) {
    // Sun, 06 Nov 1994 08:49:37.5 GMT, as the clock tells it.
    const std::chrono::system_clock::time_point now = std::chrono::sys_days{1994y / 11 / 6} + 8h + 49min + 37s + 500ms;
    EXPECT_EQ(walk::retry_after("Sun, 06 Nov 1994 08:50:07 GMT", now), 30s);
    EXPECT_EQ(walk::retry_after("Sun, 06 Nov 1994 08:49:38 GMT", now), 1s);
    EXPECT_EQ(walk::retry_after("Sun, 06 Nov 1994 08:49:37 GMT", now), 0s);
    EXPECT_EQ(walk::retry_after("Fri, 31 Dec 9999 23:59:58 GMT", now), 600s);
}

// For a two-digit year, 50 years past the clock's year is the limit.
TEST(RetryAfter, ReadsATwoDigitYearAsTheLatestThatIsNotFarAhead) {
    // The clock stands at 2026-12-13 22:00. Here 22:05 that day gives 300 s.
    const std::chrono::sys_seconds now = std::chrono::sys_days{2026y / 12 / 13} + 22h;
    // 94 is 2094, more than 50 years ahead, so 1994: long past.
    EXPECT_EQ(walk::retry_after("Sunday, 06-Nov-94 08:49:37 GMT", now), 0s);
    // 26 is this year's own.
    EXPECT_EQ(walk::retry_after("Sunday, 13-Dec-26 22:05:00 GMT", now), 300s);
}

}  // namespace
