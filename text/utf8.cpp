#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace text {

std::size_t utf8_sequence(std::string_view text, char32_t& code) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    code = value;
    return length;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        // Runs of ASCII, which most cells of an export are, eight bytes at a time.
        while (text.size() >= 8) {
            std::uint64_t eight;
            std::memcpy(&eight, text.data(), 8);
            if ((eight & 0x8080808080808080u) != 0) break;
            text.remove_prefix(8);
        }
        if (text.empty()) break;
        const auto lead = static_cast<unsigned char>(text.front());
        if (lead < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        // Three bytes whose lead allows any two continuation bytes: the Chinese characters of
        // names and forums, checked here rather than decoded (E0 and ED narrow their second byte,
        // against overlong forms and surrogates, and go the long way).
        if (lead >= 0xE1 && lead != 0xED && text.size() >= 3 && lead <= 0xEF) {
            const auto second = static_cast<unsigned char>(text[1]);
            const auto third = static_cast<unsigned char>(text[2]);
            if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) return false;
            text.remove_prefix(3);
            continue;
        }
        char32_t code = 0;
        const std::size_t length = utf8_sequence(text, code);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace text
