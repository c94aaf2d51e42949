#include "text/decimal.h"

#include <charconv>

namespace text {

std::optional<std::uint64_t> decimal_value(std::string_view digits, std::uint64_t max) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value > max) return std::nullopt;
    return value;
}

}  // namespace text
