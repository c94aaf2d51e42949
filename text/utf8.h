// UTF-8 as the tool reads and writes it: one decoder of a sequence, the check of a whole text and
// the encoder of a code point. Well-formed means as Unicode defines it: no overlong form, no
// surrogate, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4) with its code point
// in `code`; 0 when `text` is empty or does not start with one (`code` is then left alone).
std::size_t utf8_sequence(std::string_view text, char32_t& code);

// Whether all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `code`, a Unicode scalar value.
void append_utf8(std::string& out, char32_t code);

}  // namespace text
