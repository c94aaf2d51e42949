/*
 * Measures how many terminal columns UTF-8 text takes and lays text out by that measure. Each code
 * point is looked up by binary search in two sorted range tables, zero-width first and then wide;
 * a byte that starts no valid sequence counts one column and moves the walk on by one byte.
 * display_width sums these widths, fit_width cuts text by the same walk, and the pads fill up to a
 * width from display_width. grouped formats counts with thousands commas for the reports.
 */
#include "exports/display_width.h"

#include <algorithm>
#include <iterator>

#include "text/utf8.h"

namespace exports {

namespace {

// Both ends are inclusive: a single code point is a range whose first and last are equal.
struct Range {
    std::uint32_t first;
    std::uint32_t last;
};

// Zero width: combining marks of the common scripts, Hangul medial and final jamo, zero-width
// spaces and joiners, directional marks, variation selectors, the byte-order mark, tags.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A},   {0x061C, 0x061C},   {0x064B, 0x065F},   {0x0670, 0x0670}, {0x06D6, 0x06DC},
    {0x06DF, 0x06E4}, {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0711, 0x0711},   {0x0730, 0x074A}, {0x0900, 0x0902},
    {0x093A, 0x093A}, {0x093C, 0x093C},   {0x0941, 0x0948},   {0x094D, 0x094D},   {0x0951, 0x0957}, {0x0962, 0x0963},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x0EB1, 0x0EB1},   {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD},
    {0x0F18, 0x0F19}, {0x0F35, 0x0F35},   {0x0F37, 0x0F37},   {0x0F39, 0x0F39},   {0x0F71, 0x0F7E}, {0x1160, 0x11FF},
    {0x180B, 0x180F}, {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20F0}, {0x302A, 0x302D},   {0x3099, 0x309A},   {0xD7B0, 0xD7FF},   {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
};

// Two columns: East Asian Wide and Fullwidth (Unicode 15), emoji presentation included.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x3029},   {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x16FF0, 0x16FF1}, {0x17000, 0x18CFF}, {0x18D00, 0x18D08}, {0x1AFF0, 0x1B2FF}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320}, {0x1F32D, 0x1F335},
    {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0},
    {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F3FA}, {0x1F400, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
    {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// The tables must be sorted by first with no overlaps: upper_bound finds the first range starting
// past code, and only the range before it can hold code. For 0x0301, after lands on the second
// entry of kZero, and the first entry, ending at 0x036F, holds it.
template <std::size_t N>
bool in(const Range (&ranges)[N], std::uint32_t code) {
    const auto after = std::upper_bound(std::begin(ranges), std::end(ranges), code,
                                        [](std::uint32_t c, const Range& r) { return c < r.first; });
    return after != std::begin(ranges) && code <= std::prev(after)->last;
}

// Above every Unicode code point, so it cannot be mistaken for a decoded character.
constexpr std::uint32_t kInvalid = 0xFFFFFFFF;

// The code point at the start of `text` and the bytes it takes; kInvalid and 1 for a byte that
// begins no valid sequence (overlong forms and surrogates included).
std::uint32_t next_code_point(std::string_view text, std::size_t& length) {
    char32_t code = 0;
    length = text::utf8_sequence(text, code);
    if (length == 0) {
        // Moving on by one byte keeps every walk over the text advancing.
        length = 1;
        return kInvalid;
    }
    return code;
}

}  // namespace

int code_point_width(std::uint32_t code) {
    // Below the lowest table entry neither table can match, so the searches are skipped.
    if (code < 0x300) return 1;
    // Zero width is tested first, so a code in both tables would count 0.
    if (in(kZero, code)) return 0;
    return in(kWide, code) ? 2 : 1;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        std::size_t length = 0;
        const std::uint32_t code = next_code_point(text, length);
        width += code == kInvalid ? 1 : static_cast<std::size_t>(code_point_width(code));
        text.remove_prefix(length);
    }
    return width;
}

std::string fit_width(std::string_view text, std::size_t columns) {
    if (display_width(text) <= columns) return std::string(text);
    // With no columns even the ellipsis cannot fit, so nothing is returned.
    if (columns == 0) return "";
    // Keep what fits in one column less, then the ellipsis (one column).
    std::string out;
    std::size_t width = 0;
    while (!text.empty()) {
        std::size_t length = 0;
        const std::uint32_t code = next_code_point(text, length);
        const std::size_t w = code == kInvalid ? 1 : static_cast<std::size_t>(code_point_width(code));
        // With columns 4 and text of two-column characters, the budget is 3: the first character
        // takes 2, the second would make 4 and stops the loop, so the result is 3 columns, one
        // less than asked.
        if (width + w > columns - 1) break;
        width += w;
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out + "\xE2\x80\xA6";
}

std::string pad_right(std::string_view text, std::size_t columns) {
    std::string out(text);
    const std::size_t width = display_width(text);
    // A text as wide or wider gets no spaces; it is not cut either.
    if (width < columns) out.append(columns - width, ' ');
    return out;
}

std::string pad_left(std::string_view text, std::size_t columns) {
    const std::size_t width = display_width(text);
    std::string out(width < columns ? columns - width : 0, ' ');
    out += text;
    return out;
}

std::string grouped(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits from it to the end number a multiple of
        // three: 1234567 has 7 digits, so commas go before positions 1 and 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace exports
