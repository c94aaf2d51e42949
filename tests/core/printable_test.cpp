// The printable form of a text (text/printable.h): what the command line's reports and the
// window's list show of a name or forum from a page or a file.
#include <gtest/gtest.h>

#include <string>

#include "text/printable.h"

namespace {

TEST(Printable, ReplacesWhatWouldBreakALine) {
    EXPECT_EQ(text::printable("a\tb\nc\rd\x7F"
                              "e"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD"
              "d\xEF\xBF\xBD"
              "e");
    EXPECT_EQ(text::printable("\xC2\x85"), "\xEF\xBF\xBD");  // C1 next line
    EXPECT_EQ(text::printable("张\xFF三"), "张\xEF\xBF\xBD三");
    EXPECT_EQ(text::printable("Zoë 😀"), "Zoë 😀");
}

// Besides the control characters: what would turn around or break the line a crafted name or forum
// is shown on (the rest of a message with it), each replaced by U+FFFD; what only looks unusual stays.
TEST(Printable, ReplacesWhatTurnsOrBreaksTheLine) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* title;
        std::string text;
        std::string shown;
    } cases[] = {
        {"the right-to-left override", "abc\u202Edcb", "abc" + r + "dcb"},
        {"the left-to-right and right-to-left embeddings and the pop", "\u202A\u202B\u202C", r + r + r},
        {"the left-to-right override", "\u202Dx", r + "x"},
        {"the isolates and their pop", "\u2066\u2067\u2068\u2069", r + r + r + r},
        {"the directional marks", "\u200Ea\u200Fb\u061C", r + "a" + r + "b" + r},
        {"the line and paragraph separators", "a\u2028b\u2029", "a" + r + "b" + r},
        {"a zero-width joiner within an emoji stays", "👨\u200D👩", "👨\u200D👩"},
        {"a zero-width space stays", "a\u200Bb", "a\u200Bb"},
        {"right-to-left letters stay", "مرحبا שלום", "مرحبا שלום"},
        {"the neighbours of the ranges stay", "\u202F\u2070\u2065\u200D", "\u202F\u2070\u2065\u200D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(text::printable(c.text), c.shown);
    }
}

}  // namespace
