// Whole numbers in decimal digits (text/decimal.h), as the tool reads them from pages, export files
// and the command line: digits only, up to a maximum, and anything else refused rather than guessed.
#include "text/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// The table holds decimal_value to three rules: only ASCII digits, with no sign, space, separator,
// other script or trailing byte; no more than max, with leading zeros counting for nothing, so
// "0000031" under a max of 30 is refused while 23 digits ending in 42 give 42; and nothing past 64
// bits, so "18446744073709551616", one more than UINT64_MAX, is refused rather than wrapped.
TEST(DecimalValue, ReadsDigitsOnlyUpToItsMaximum) {
    // An empty optional stands for a refusal, so each refused row reads as expecting no value.
    const std::optional<std::uint64_t> refused;
    const struct {
        const char* title;
        std::string text;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"zero", "0", UINT64_MAX, 0},
        {"one digit", "7", UINT64_MAX, 7},
        {"leading zeros", "007", UINT64_MAX, 7},
        {"a count", "615", UINT64_MAX, 615},
        {"the largest 64-bit value, 20 digits", "18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"one past it", "18446744073709551616", UINT64_MAX, refused},
        {"23 digits", "99999999999999999999999", UINT64_MAX, refused},
        {"23 digits, most of them leading zeros", "00000000000000000000042", UINT64_MAX, 42},
        {"at the maximum", "30", 30, 30},
        {"one past the maximum", "31", 30, refused},
        {"past the maximum after leading zeros", "0000031", 30, refused},
        {"a maximum of zero takes zero", "0", 0, 0},
        {"a maximum of zero refuses one", "1", 0, refused},
        {"a day in milliseconds", "86400000", 86400000, 86400000},
        {"nothing", "", UINT64_MAX, refused},
        {"a plus sign", "+1", UINT64_MAX, refused},
        {"a minus sign", "-1", UINT64_MAX, refused},
        {"minus zero", "-0", UINT64_MAX, refused},
        {"a space before", " 1", UINT64_MAX, refused},
        {"a space after", "1 ", UINT64_MAX, refused},
        {"a tab before", "\t1", UINT64_MAX, refused},
        {"a line end after", "1\n", UINT64_MAX, refused},
        {"hexadecimal", "0x10", UINT64_MAX, refused},
        {"an exponent", "1e3", UINT64_MAX, refused},
        {"a fraction", "1.0", UINT64_MAX, refused},
        {"group separators", "1,000", UINT64_MAX, refused},
        {"a full-width digit", "\xEF\xBC\x91", UINT64_MAX, refused},
        {"a zero byte after the digits", std::string("1\0", 2), UINT64_MAX, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The optionals themselves are compared, so a value of 0 and a refusal are told apart.
        EXPECT_EQ(text::decimal_value(c.text, c.max), c.value);
    }
    // Without a maximum, every 64-bit value is taken.
    EXPECT_EQ(text::decimal_value("18446744073709551615"), UINT64_MAX);
    // With one argument the default maximum applies, and these two lines show it acts as
    // UINT64_MAX: the largest value goes in, and one more is refused.
    EXPECT_EQ(text::decimal_value("18446744073709551616"), std::nullopt);
}

}  // namespace
