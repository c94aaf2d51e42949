// Messages formatted by platform::MessageWriter (platform/message_writer.h), the writer a signal
// handler may use: counts with their noun, seconds and fixed decimals as the summaries show them,
// and a text longer than its buffer arriving whole.
#include "platform/message_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "tests/support/message_text.h"

namespace {

using testing_support::written;

// The noun is singular only for exactly 1; 0 and -1 take the plural, and a 13-digit count is
// written in full with no grouping.
TEST(MessageWriter, CountsAndSecondsAreWrittenAsTheSummaryShowsThem) {
    const struct {
        std::int64_t number;
        const char* text;
    } counts[] = {
        {0, "0 pages"}, {1, "1 page"}, {2, "2 pages"}, {-1, "-1 pages"}, {1234567890123, "1234567890123 pages"}};
    for (const auto& c : counts) {
        EXPECT_EQ(written([&](platform::MessageWriter& out) { out.count(c.number, "page", "pages"); }), c.text);
    }
    const struct {
        double value;
        const char* text;
    } seconds[] = {
        {0, "0.00 s"},
        {0.004, "0.00 s"},
        {0.005, "0.01 s"},
        {0.25, "0.25 s"},
        {1.5, "1.50 s"},
        {9.994, "9.99 s"},
        {9.996, "10.00 s"},
        {10, "10 s"},
        {42.4, "42 s"},
        {42.5, "43 s"},
        {-3, "0.00 s"},
        {std::nan(""), "0.00 s"},
        {1e300, "9000000000000000000 s"},
        {HUGE_VAL, "9000000000000000000 s"},
    };
    // Below 10 the seconds get two decimals and from 10 up whole seconds, each rounded (0.005 to
    // 0.01, 42.5 to 43). 9.996 gives 10.00, so the format is picked before rounding. Negative and
    // NaN values give 0.00, and huge or infinite ones stop at one fixed ceiling.
    for (const auto& c : seconds) {
        EXPECT_EQ(written([&](platform::MessageWriter& out) { out.seconds(c.value); }), c.text) << c.value;
    }
    // The second argument is the number of digits after the point, and 0 digits writes no point.
    EXPECT_EQ(written([](platform::MessageWriter& out) { out.fixed(12.34, 1); }), "12.3");
    EXPECT_EQ(written([](platform::MessageWriter& out) { out.fixed(0.05, 1); }), "0.1");
    EXPECT_EQ(written([](platform::MessageWriter& out) { out.fixed(7.0, 0); }), "7");
}

TEST(MessageWriter, TextLongerThanTheBufferArrivesWhole) {
    // 5000 bytes is taken to exceed the writer's buffer, and the expected text shows nothing
    // dropped or reordered where the buffer fills.
    const std::string long_line(5000, 'x');
    EXPECT_EQ(written([&](platform::MessageWriter& out) { out << "a" << long_line << std::int64_t{7} << "b"; }),
              "a" + long_line + "7b");
}

}  // namespace
