/*
 * Decodes HTML character references in UTF-8 text, and escapes text for HTML. For each '&',
 * decoding takes the body up to the next ';' when that body is at most kLongestBody bytes long. It
 * tries the four names in kNamed first, then a '#' form checked by numeric_reference and appended
 * as UTF-8. An undecoded '&' is copied as it stands, and scanning resumes at the byte after it.
 */
#include "text/character_references.h"

#include <array>
#include <optional>
#include <utility>

#include "text/utf8.h"

namespace text {

namespace {

// Returns -1 for any other character, which makes numeric_reference refuse the whole body; letters
// count only in base 16.
int digit_value(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `body` is what stands between "&#" and ";". A code point must be a Unicode scalar value other
// than NUL.
std::optional<char32_t> numeric_reference(std::string_view body) {
    int base = 10;
    if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
        base = 16;
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    char32_t value = 0;
    for (const char c : body) {
        const int digit = digit_value(c, base);
        if (digit < 0) return std::nullopt;
        value = value * base + static_cast<char32_t>(digit);
        // Checked after every digit, so value never exceeds 0x10FFFF * 16 + 15 and cannot wrap;
        // "x110000" stops at its sixth digit, while leading zeros keep value at 0 and pass.
        if (value > 0x10FFFF) return std::nullopt;
    }
    // NUL and the surrogate range are refused, e.g. "&#xD800;" stays as written.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return value;
}

// "&#39;" and "&#039;" are numeric references and need no entry here.
constexpr std::array<std::pair<std::string_view, char>, 4> kNamed{{
    {"amp", '&'},
    {"lt", '<'},
    {"gt", '>'},
    {"quot", '"'},
}};

// The longest reference we decode is "&#x10FFFF;" padded with zeros; anything longer is left alone.
constexpr std::size_t kLongestBody = 16;

}  // namespace

std::string decode_character_references(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t amp = in.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(in.substr(i, amp - i));
        const std::size_t semicolon = in.find(';', amp + 1);
        const std::size_t length = semicolon == std::string_view::npos ? 0 : semicolon - amp - 1;
        bool decoded = false;
        if (semicolon != std::string_view::npos && length <= kLongestBody) {
            const std::string_view body = in.substr(amp + 1, length);
            for (const auto& [name, character] : kNamed) {
                if (body == name) {
                    out += character;
                    decoded = true;
                    break;
                }
            }
            // A size above 1 turns down "&#;" before numeric_reference sees an empty body.
            if (!decoded && body.size() > 1 && body[0] == '#') {
                if (const auto code_point = numeric_reference(body.substr(1))) {
                    append_utf8(out, *code_point);
                    decoded = true;
                }
            }
        }
        if (decoded) {
            i = semicolon + 1;
        } else {
            out += '&';
            // Resuming one byte on lets "&&amp;" keep its first '&' and still decode the reference
            // after it.
            i = amp + 1;
        }
    }
    // Copies the text after the last '&', or the whole input when it holds no '&'.
    if (i < in.size()) out.append(in.substr(i));
    return out;
}

void append_html_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

}  // namespace text
