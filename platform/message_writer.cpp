/*
 * Formats text, integers, rounded decimals, counts and durations into the writer's fixed buffer
 * without allocating. Every formatter ends in the text operator, which copies in pieces and calls
 * flush whenever the buffer is full; flush hands the bytes to the string when one was given, else
 * writes them to the descriptor, ignoring failure.
 */
#include "platform/message_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/fd_io.h"

namespace platform {

MessageWriter& MessageWriter::operator<<(std::string_view text) {
    while (!text.empty()) {
        // Flushing only when full lets a text longer than the buffer pass through in buffer-sized
        // pieces.
        if (used_ == sizeof buffer_) flush();
        const std::size_t n = std::min(text.size(), sizeof buffer_ - used_);
        std::memcpy(buffer_ + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
    return *this;
}

MessageWriter& MessageWriter::operator<<(std::int64_t number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

MessageWriter& MessageWriter::fixed(double value, int decimals) {
    // The negated test also turns NaN into 0.
    if (!(value >= 0)) value = 0;
    decimals = std::clamp(decimals, 0, 3);
    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    // Held within what the integer holds (an estimate of years would still fit many times over).
    value = std::min(value, 9e18 / static_cast<double>(scale));
    // Adding 0.5 rounds half up: 0.125 at two places scales to 12.5, becomes 13, and prints
    // "0.13".
    const auto scaled = static_cast<std::int64_t>(value * static_cast<double>(scale) + 0.5);
    *this << scaled / scale;
    if (decimals == 0) return *this;
    char fraction[4] = {'.'};
    std::int64_t rest = scaled % scale;
    // Digits are filled from the last place back so leading zeros stay: a remainder of 5 at two
    // places gives ".05".
    for (int i = decimals; i >= 1; --i) {
        fraction[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    return *this << std::string_view(fraction, static_cast<std::size_t>(decimals) + 1);
}

MessageWriter& MessageWriter::count(std::int64_t number, std::string_view one, std::string_view many) {
    return *this << number << " " << (number == 1 ? one : many);
}

MessageWriter& MessageWriter::seconds(double value) {
    if (!(value >= 0)) value = 0;
    return fixed(value, value < 10 ? 2 : 0) << " s";
}

void MessageWriter::flush() {
    const std::string_view text(buffer_, used_);
    if (out_ != nullptr) {
        out_->append(text);
    } else {
        static_cast<void>(write_all(fd_, text));
    }
    used_ = 0;
}

}  // namespace platform
