// Whole numbers written in decimal digits, as the tool reads them from pages, export files and the
// command line: digits only (no sign, no space, no "0x", no exponent), so that what a person or a
// program wrote is read as written or refused, never guessed at.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace text {

// The value of `digits` when it is one or more decimal digits and no more than `max`; std::nullopt
// for anything else (an empty text, any other character, a value past `max`).
std::optional<std::uint64_t> decimal_value(std::string_view digits, std::uint64_t max = UINT64_MAX);

}  // namespace text
