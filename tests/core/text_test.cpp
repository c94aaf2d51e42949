// Texts and conversions: text to integer, GBK <-> UTF-8, and the character references of names.
#include <gtest/gtest.h>

#include <climits>

#include "text/character_references.h"
#include "text/gbk.h"
#include "text/text.h"

namespace {

// Each case pins one rule of the parse: leading whitespace is skipped, one sign is taken, digits
// are read up to the first non-digit, and values outside int32 saturate. For example, "2147483648"
// is one past INT_MAX and gives INT_MAX, while "- 3" and "--3" give 0 because a digit must follow
// the sign directly.
TEST(TextToInteger, ReadsALeadingNumberAsStrtolDoesAndSaturates) {
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"615", 615},
        {"  42", 42},
        {"\t\n7", 7},
        {"-3", -3},
        {"+8", 8},
        {"12abc", 12},
        {"1 2", 1},
        {"- 3", 0},
        {"--3", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999", INT_MIN},
        {"\xA3\xB1", 0},  // a full-width digit is no digit
    };
    // The text is streamed after a failing check so the case is named; the empty case prints as a
    // bare pair of quotes.
    for (const auto& c : cases) EXPECT_EQ(text::text_to_integer(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TextToInteger, AZeroByteEndsTheText) {
    // The page box and the member count reach text_to_integer as they are; a zero byte in them
    // ends the number, and whatever follows it is never read.
    const struct {
        // Each view carries an explicit length so the zero byte and what follows stay inside it.
        // The literal is split after \0 because "\034" would be read as one octal escape, not a
        // zero byte followed by "34".
        std::string_view bytes;
        std::int32_t expected;
    } cases[] = {
        {std::string_view("12\0"
                          "34",
                          5),
         12},
        {std::string_view("\0"
                          "34",
                          3),
         0},
        {std::string_view(" \0"
                          "7",
                          3),
         0},
        {std::string_view("-\0"
                          "5",
                          3),
         0},
        {std::string_view("+1\0"
                          "9",
                          4),
         1},
        {std::string_view("-2\0"
                          "147483649",
                          12),
         -2},
        {std::string_view("9\0", 2), 9},
    };
    // Both paths must agree: the view read directly, and the view first passed through text_of,
    // which keeps only the bytes before the first zero byte. So "-2\0" "147483649" gives -2 either
    // way, never a saturated INT_MIN.
    for (const auto& c : cases) {
        // The case is copied into a std::string so a failure message shows all of its bytes, the
        // zero byte included.
        const std::string shown(c.bytes);
        EXPECT_EQ(text::text_to_integer(c.bytes), c.expected) << testing::PrintToString(shown);
        EXPECT_EQ(text::text_to_integer(text::text_of(c.bytes)), c.expected) << testing::PrintToString(shown);
    }
    EXPECT_EQ(text::text_of(std::string("12\0"
                                        "34",
                                        5)),
              "12");
    // With no zero byte, text_of returns the text unchanged.
    EXPECT_EQ(text::text_of("1234"), "1234");
}

TEST(IntegerToText, WritesDecimalDigitsWithASign) {
    EXPECT_EQ(text::integer_to_text(0), "0");
    EXPECT_EQ(text::integer_to_text(31), "31");
    EXPECT_EQ(text::integer_to_text(-1), "-1");
    // INT_MIN is the one int32 whose magnitude does not fit in int32, so it checks the widest
    // negative output.
    EXPECT_EQ(text::integer_to_text(INT_MIN), "-2147483648");
}

TEST(GbkConversion, RoundTripsWhatGbkCanHold) {
    // Every sample can be held in GBK, so the round trip must give back the same UTF-8 bytes, the
    // empty text included.
    for (const char* utf8 : {"", "abc", "张三", "人数：", "↑↓", "贴吧名称: 李四 & Co"}) {
        EXPECT_EQ(text::gbk_to_utf8(text::utf8_to_gbk(utf8)), utf8);
    }
    // Fixed encodings check the direction of each conversion; a round trip alone would still pass
    // if both halves were wrong in matching ways.
    EXPECT_EQ(text::utf8_to_gbk("↑"), "\xA1\xFC");
    EXPECT_EQ(text::utf8_to_gbk("本吧会员数"), "\xB1\xBE\xB0\xC9\xBB\xE1\xD4\xB1\xCA\xFD");
}

// Each byte that cannot be decoded becomes one U+FFFD, and decoding resumes at the next byte. A
// lead byte therefore never swallows the ASCII byte after it, as the "\x81\x0A" case shows.
TEST(GbkConversion, BadBytesNeitherCrashNorSwallowTheRest) {
    const struct {
        const char* title;
        std::string in;
        std::string expected;
    } decode[] = {
        {"lone lead byte at the end", "ab\xB1", "ab\xEF\xBF\xBD"},
        {"invalid byte in the middle",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"lead byte before an ASCII byte",
         "\x81\x0A"
         "c",
         "\xEF\xBF\xBD\nc"},
        {"good text after a bad byte", "\xFF\xD5\xC5",
         "\xEF\xBF\xBD"
         "张"},
        {"0x80 is the euro sign of code page 936", "\x80", "€"},
    };
    for (const auto& c : decode) EXPECT_EQ(text::gbk_to_utf8(c.in), c.expected) << c.title;

    const struct {
        const char* title;
        std::string in;
        std::string expected;
    } encode[] = {
        {"an emoji becomes a numeric reference",
         "a\xF0\x9F\x98\x80"
         "b",
         "a&#128512;b"},
        {"a character outside GBK keeps its neighbours", "\xE5\xBC\xA0\xF0\x9F\x98\x80\xE5\xBC\xA0",
         "\xD5\xC5&#128512;\xD5\xC5"},
        {"invalid UTF-8 becomes a question mark", "x\xC3(y", "x?(y"},
        {"truncated UTF-8 at the end", "x\xE5\xBC", "x??"},
    };
    for (const auto& c : encode) EXPECT_EQ(text::utf8_to_gbk(c.in), c.expected) << c.title;
}

// A reference is decoded once, and only when it names a known entity or a valid scalar value.
// Anything else is kept as written: an unknown name, a missing semicolon, a number past U+10FFFF,
// a surrogate, zero, or an overflowing number.
TEST(CharacterReferences, DecodesTheReferencesNamesCarry) {
    const struct {
        const char* in;
        const char* expected;
    } cases[] = {
        {"Tom&amp;Jerry", "Tom&Jerry"},
        {"&lt;b&gt; &quot;x&quot; &#39;y&#039;", "<b> \"x\" 'y'"},
        {"smile&#128512;", "smile\xF0\x9F\x98\x80"},
        {"&#x1F600;&#X4E2D;", "\xF0\x9F\x98\x80\xE4\xB8\xAD"},
        {"&#65;&#x41;", "AA"},
        {"&amp;amp;", "&amp;"},  // decoded once, not twice
        {"a & b", "a & b"},
        {"&unknown;", "&unknown;"},
        {"&#;&#x;&#12a;", "&#;&#x;&#12a;"},
        {"&#1114112;", "&#1114112;"},  // beyond Unicode
        {"&#xD800;", "&#xD800;"},      // a surrogate is no character
        {"&#0;", "&#0;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"end&amp", "end&amp"},
        {"&&amp;", "&&"},
    };
    // "&&amp;" shows that a stray ampersand does not stop the reference right after it from being
    // decoded.
    for (const auto& c : cases) EXPECT_EQ(text::decode_character_references(c.in), c.expected) << c.in;
}

}  // namespace
