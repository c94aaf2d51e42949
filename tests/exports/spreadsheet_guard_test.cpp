// The guard that keeps a spreadsheet from running member names as formulas, and its reverse for
// reading an export back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/spreadsheet_guard.h"

namespace {

// Each row gives a cell and what guard_cell must make of it: one apostrophe goes in front when the
// cell starts with =, +, -, @, tab or carriage return, or with apostrophes followed by one of
// these, so "'=1" becomes "''=1". A line feed, a space, a full-width equals sign or a trigger
// further in leaves the cell unchanged.
TEST(SpreadsheetGuard, PutsAnApostropheBeforeWhatASpreadsheetWouldRun) {
    const struct {
        const char* title;
        std::string cell;
        std::string guarded;
    } cases[] = {
        {"equals", "=1+1", "'=1+1"},
        {"a link", "=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"plus", "+1", "'+1"},
        {"minus", "-2+3", "'-2+3"},
        {"at", "@SUM(A1)", "'@SUM(A1)"},
        {"tab", "\t=1", "'\t=1"},
        {"carriage return", "\r=1", "'\r=1"},
        {"a lone trigger", "=", "'="},
        {"an apostrophe then a trigger", "'=1", "''=1"},
        {"apostrophes then a trigger", "'''+x", "''''+x"},
        {"a trigger later on", "a=1", "a=1"},
        {"a line feed is no trigger", "\n=1", "\n=1"},
        {"a space before the trigger", " =1", " =1"},
        {"an apostrophe then text", "'quoted", "'quoted"},
        {"apostrophes alone", "''", "''"},
        {"empty", "", ""},
        {"Chinese", "张三", "张三"},
        {"a full-width equals sign", "＝1", "＝1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exports::guard_cell(c.cell), c.guarded) << c.title;
        // needs_spreadsheet_guard must be true for exactly the rows guard_cell changed, and
        // unguard_cell must give back every original, including "'quoted", which was never
        // guarded.
        EXPECT_EQ(exports::needs_spreadsheet_guard(c.cell), c.guarded != c.cell) << c.title;
        EXPECT_EQ(exports::unguard_cell(c.guarded), c.cell) << c.title;
    }
}

TEST(SpreadsheetGuard, ReadingBackTakesOffOnlyWhatTheGuardPutOn) {
    const struct {
        const char* read;
        const char* member;
    } cases[] = {
        {"'=1", "=1"}, {"''=1", "'=1"}, {"'quoted", "'quoted"}, {"'", "'"},
        {"=1", "=1"},  {"", ""},        {"'\t", "\t"},          {"a'=1", "a'=1"},
    };
    // An apostrophe is taken off only when a trigger follows it, after any further apostrophes:
    // "'\t" loses it, while "'quoted", a lone "'" and "a'=1" are read back unchanged.
    for (const auto& c : cases) EXPECT_EQ(exports::unguard_cell(c.read), c.member) << c.read;
}

TEST(SpreadsheetGuard, EveryShortCellComesBackExactly) {
    // Every cell of up to four characters from the ones that matter, and a few others.
    const std::string alphabet = "'=+-@\t\r\na ";
    // Each pass extends only the cells one character shorter than length, and first fixes where
    // the scan ends so cells pushed in the same pass are not extended again. With ten characters
    // this gives 1 + 10 + 100 + 1,000 + 10,000 = 11,111 cells.
    std::vector<std::string> cells = {""};
    for (std::size_t length = 1; length <= 4; ++length) {
        const std::size_t first = cells.size();
        for (std::size_t k = 0; k < first; ++k) {
            if (cells[k].size() != length - 1) continue;
            for (const char c : alphabet) cells.push_back(cells[k] + c);
        }
    }
    for (const std::string& cell : cells) {
        const std::string guarded = exports::guard_cell(cell);
        ASSERT_EQ(exports::unguard_cell(guarded), cell) << '"' << cell << '"';
        // No guarded cell may start with a trigger. An empty result has no front(), so 'x' is
        // checked instead.
        ASSERT_FALSE(exports::is_formula_trigger(guarded.empty() ? 'x' : guarded.front())) << '"' << cell << '"';
    }
}

}  // namespace
