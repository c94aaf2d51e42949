#include "text/decimal.h"

namespace text {

// One pass over the digits, refusing at the first other character or once past `max`: readers of
// large exports call this for three cells of every row.
std::optional<std::uint64_t> decimal_value(std::string_view digits, std::uint64_t max) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
        if (digit > 9) return std::nullopt;
        // value * 10 + digit > max, asked without overflowing.
        if (value > max / 10 || digit > max - value * 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace text
