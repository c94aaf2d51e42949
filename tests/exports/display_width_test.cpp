// Terminal columns of UTF-8 texts (exports/display_width.h), which line up the text reports' tables
// and size the workbook's columns.
#include <gtest/gtest.h>

#include "exports/display_width.h"

namespace {

// Each case pairs a UTF-8 text with the columns it should take: ideographs, kana, Hangul,
// fullwidth forms and emoji take two, and combining accents, joiners, variation selectors and a
// byte-order mark take none. Each invalid byte takes one, so any byte string has a width.
TEST(DisplayWidth, CountsTheColumnsATerminalGives) {
    const struct {
        const char* title;
        std::string text;
        std::size_t width;
    } cases[] = {
        {"ASCII", "Tom&Jerry", 9},
        {"empty", "", 0},
        {"CJK ideographs", "张三丰", 6},
        {"CJK Extension B", "\xF0\xA0\x80\x80", 2},
        {"kana and Hangul", "かナ한", 6},
        {"fullwidth forms", "ＡＢ１", 6},
        {"ideographic space and punctuation", "\xE3\x80\x80、。", 6},
        {"halfwidth katakana", "ｶ", 1},
        {"emoji", "😀🎉", 4},
        {"emoji with a skin tone", "👍🏽", 2},
        {"combining acute accent", "e\xCC\x81", 1},
        {"zero-width joiner and space",
         "a\xE2\x80\x8D\xE2\x80\x8B"
         "b",
         2},
        {"a variation selector", "\xE2\x9D\xA4\xEF\xB8\x8F", 1},
        {"byte-order mark", "\xEF\xBB\xBFx", 1},
        {"Latin with accents", "Zoë Ångström", 12},
        {"arrows of the rank change", "↑3↓12", 5},
        {"invalid bytes: one column each", "a\xFF\xC3(\xE4\xB8", 6},
        {"an overlong form is three invalid bytes", "\xE0\x80\xAF", 3},
        {"a UTF-8 surrogate is invalid", "\xED\xA0\x80", 3},
        {"mixed", "张三abc😀", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // For the mixed case, two ideographs at 2 each, three letters at 1 and an emoji at 2 give
        // 4 + 3 + 2 = 9.
        EXPECT_EQ(exports::display_width(c.text), c.width);
    }
}

TEST(DisplayWidth, PadsAndCutsByColumns) {
    // Padding counts columns, not bytes: the two ideographs take 4 of the 6 columns, so two spaces
    // are added although the text is already 6 bytes long.
    EXPECT_EQ(exports::pad_right("张三", 6), "张三  ");
    EXPECT_EQ(exports::pad_left("张三", 6), "  张三");
    // A text wider than the columns comes back unchanged, because padding never cuts.
    EXPECT_EQ(exports::pad_right("abc", 2), "abc");
    EXPECT_EQ(exports::pad_left("e\xCC\x81", 3), "  e\xCC\x81");
    // fit_width keeps as much as fits and ends with a one-column ellipsis. In 5 columns "张三丰"
    // keeps two ideographs (4) plus the ellipsis, and in 4 only one fits (2 + 1, with a column
    // left over). 0 columns leave no room even for the ellipsis.
    const struct {
        std::string text;
        std::size_t columns;
        std::string fitted;
    } cases[] = {
        {"张三丰", 6, "张三丰"},
        {"张三丰", 5, "张三…"},
        {"张三丰", 4, "张…"},
        {"abcdef", 4, "abc…"},
        {"e\xCC\x81"
         "abc",
         3,
         "e\xCC\x81"
         "a…"},
        {"😀😀", 3, "😀…"},
        {"ab", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.columns));
        const std::string fitted = exports::fit_width(c.text, c.columns);
        EXPECT_EQ(fitted, c.fitted);
        // The bound is checked apart from the expected text, so a case whose expected text is
        // itself too wide would still fail.
        EXPECT_LE(exports::display_width(fitted), c.columns);
    }
}

// The widths the workbook's columns are sized by.
TEST(DisplayWidth, CountsWideCharactersTwiceAndMarksNone) {
    const struct {
        const char* text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"rank_change", 11},
        {"贴吧", 4},              // CJK ideographs
        {"小鱼😀", 6},             // an emoji is wide too
        {"\xF0\xA0\x80\x80", 2},  // U+20000, CJK Extension B
        {"ｆｕｌｌ", 8},          // fullwidth forms
        {"한글", 4},              // Hangul
        {"↑3", 2},                // the arrow is narrow
        {"e\xCC\x81", 1},         // a combining accent takes no column
        {"Tom&Jerry<王五>", 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(exports::display_width(c.text), c.width);
    }
}

}  // namespace
