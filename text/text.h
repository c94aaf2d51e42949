// Texts and numbers as the tool handles them. A Text is a GBK byte string, exactly as the forum
// service sends it and as the window shows it; it ends at its first zero byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

using Text = std::string;

// Cuts `bytes` at the first zero byte, which ends a Text.
std::string_view text_of(std::string_view bytes);

// Leading blanks and one sign are skipped, then decimal digits are read until the first
// non-digit. A text without a leading number gives 0; a value beyond the 32-bit range
// saturates at INT32_MIN or INT32_MAX.
std::int32_t text_to_integer(std::string_view text);

// Decimal digits, with a leading "-" for negative values.
Text integer_to_text(std::int32_t value);

}  // namespace text
