// UTF-8 as the tool reads and writes it (text/utf8.h): one sequence decoded or refused (overlong
// forms, surrogates, code points past U+10FFFF, sequences cut short), a whole text checked, and
// every code point written in its own length and read back.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

TEST(Utf8, IsCheckedStrictly) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"forum", true},
        {"贴吧", true},
        {"😀", true},
        {"\xD6\xD0", false},          // GBK for 中
        {"\xC0\xAF", false},          // an overlong "/"
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE4\xB8", false},          // cut short
        {"\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.text), c.valid) << c.text;
}

// A text is checked sequence by sequence: one ill-formed sequence anywhere, before or after
// well-formed ones, makes the whole text invalid.
TEST(Utf8, OneIllFormedSequenceAnywhereMakesTheTextInvalid) {
    const struct {
        const char* title;
        std::string text;
        bool valid;
    } cases[] = {
        {"every length in a row", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
        {"an overlong form after ASCII", "ab\xC0\xAF", false},
        {"a surrogate before ASCII", "\xED\xA0\x80z", false},
        {"past U+10FFFF between ideographs", "中\xF4\x90\x80\x80文", false},
        {"cut short at the end", "贴吧\xE5\x90", false},
        {"a zero byte is a character", std::string("a\0b", 3), true},
        {"a continuation byte after a whole character", "中\x80", false},
        // ASCII is skipped eight bytes at a time: a fault just past a run of eight, at the last
        // byte of one, and a character cut short right after one.
        {"a long ASCII run, then a character", "abcdefghijklmnop中", true},
        {"a stray byte after eight ASCII", "abcdefgh\x80", false},
        {"a stray byte as the eighth", "abcdefg\xFF", false},
        {"a sequence cut short after sixteen ASCII", "abcdefghijklmnop\xE4\xB8", false},
        {"ASCII, a character, ASCII again", "abcdefghij中klmnopqrst", true},
    };
    for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.text), c.valid) << c.title;
}

// The whole-text check takes shortcuts (runs of ASCII, the common three-byte characters); it must
// agree with reading the text one sequence at a time for every three bytes after a lead of E0 to
// EF, alone, cut short, and between ASCII.
TEST(Utf8, TheWholeTextCheckAgreesWithReadingSequenceBySequence) {
    const auto by_sequence = [](std::string_view text) {
        while (!text.empty()) {
            char32_t code = 0;
            const std::size_t length = text::utf8_sequence(text, code);
            if (length == 0) return false;
            text.remove_prefix(length);
        }
        return true;
    };
    for (unsigned lead = 0xE0; lead <= 0xEF; ++lead) {
        for (unsigned second = 0; second < 256; ++second) {
            const std::string cut{static_cast<char>(lead), static_cast<char>(second)};
            ASSERT_EQ(text::is_valid_utf8(cut), by_sequence(cut)) << lead << " " << second;
            for (unsigned third = 0; third < 256; ++third) {
                const std::string three = cut + static_cast<char>(third);
                ASSERT_EQ(text::is_valid_utf8(three), by_sequence(three)) << lead << " " << second << " " << third;
                const std::string between = "ab" + three + "c";
                ASSERT_EQ(text::is_valid_utf8(between), by_sequence(between)) << lead << " " << second << " " << third;
            }
        }
    }
}

TEST(Utf8, ASequenceIsReadWholeOrNotAtAll) {
    constexpr char32_t kUntouched = 0xFFFFFFFF;
    const struct {
        const char* title;
        std::string bytes;
        std::size_t length;  // 0: refused
        char32_t code;       // when read
    } cases[] = {
        {"nothing", "", 0, 0},
        {"ASCII", "A", 1, 0x41},
        {"the last one-byte form", "\x7F", 1, 0x7F},
        {"the first two-byte form", "\xC2\x80", 2, 0x80},
        {"the last two-byte form", "\xDF\xBF", 2, 0x7FF},
        {"the first three-byte form", "\xE0\xA0\x80", 3, 0x800},
        {"just below the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
        {"just above the surrogates", "\xEE\x80\x80", 3, 0xE000},
        {"the last three-byte form", "\xEF\xBF\xBF", 3, 0xFFFF},
        {"the first four-byte form", "\xF0\x90\x80\x80", 4, 0x10000},
        {"the last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"only the first character is read", "中x", 3, 0x4E2D},
        {"an overlong zero", "\xC0\x80", 0, 0},
        {"an overlong two-byte form", "\xC1\xBF", 0, 0},
        {"an overlong three-byte form", "\xE0\x9F\xBF", 0, 0},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", 0, 0},
        {"the first surrogate", "\xED\xA0\x80", 0, 0},
        {"the last surrogate", "\xED\xBF\xBF", 0, 0},
        {"just past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"a lead byte past F4", "\xF5\x80\x80\x80", 0, 0},
        {"the largest four-byte pattern", "\xF7\xBF\xBF\xBF", 0, 0},
        {"a five-byte form", "\xF8\x88\x80\x80\x80", 0, 0},
        {"FE", "\xFE", 0, 0},
        {"FF", "\xFF", 0, 0},
        {"a continuation byte alone", "\x80", 0, 0},
        {"the last continuation byte alone", "\xBF", 0, 0},
        {"a two-byte form cut short", "\xC3", 0, 0},
        {"a three-byte form cut short", "\xE4\xB8", 0, 0},
        {"a four-byte form cut short", "\xF0\x9F\x98", 0, 0},
        {"a lead byte before ASCII", "\xC3(", 0, 0},
        {"a three-byte form broken in its last byte", "\xE4\xB8x", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        char32_t code = kUntouched;
        EXPECT_EQ(text::utf8_sequence(c.bytes, code), c.length);
        // A refused sequence leaves the code point as it was.
        EXPECT_EQ(code, c.length > 0 ? c.code : kUntouched);
    }
}

TEST(Utf8, EachCodePointIsWrittenInItsLengthAndReadBack) {
    const struct {
        char32_t code;
        std::string bytes;
    } cases[] = {
        {0x0, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x4E2D, "\xE4\xB8\xAD"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned long>(c.code));
        std::string out = "before";
        text::append_utf8(out, c.code);
        EXPECT_EQ(out, "before" + c.bytes);  // appended, nothing before it touched
    }
    // Every scalar value: written in the length its range takes, and read back as itself.
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        std::string out;
        text::append_utf8(out, code);
        const std::size_t length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        char32_t read = 0;
        ASSERT_EQ(out.size(), length) << static_cast<std::uint32_t>(code);
        ASSERT_EQ(text::utf8_sequence(out, read), length) << static_cast<std::uint32_t>(code);
        ASSERT_EQ(read, code);
        ASSERT_TRUE(text::is_valid_utf8(out)) << static_cast<std::uint32_t>(code);
    }
}

}  // namespace
