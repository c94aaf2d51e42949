// The workbook's number rule (exports/workbook.h): which cells of the number columns a workbook
// writes as numbers, so that a spreadsheet neither loses digits nor reads a text as a number.
#include "exports/workbook.h"

#include <gtest/gtest.h>

namespace {

TEST(Workbook, OnlyPlainDigitsThatANumberHoldsExactlyBecomeNumbers) {
    for (const char* number : {"0", "1", "20", "123456789012345"})
        EXPECT_TRUE(exports::workbook_number(number)) << number;
    for (const char* text : {"", "-3", "+2", "1.5", "1e5", "0x10", "007", " 1", "1,040", "1234567890123456", "十"})
        EXPECT_FALSE(exports::workbook_number(text)) << text;
}

}  // namespace
