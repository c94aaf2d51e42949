// The one random generator of the tests and benchmarks: a fixed xorshift64, so that a seed gives
// the same numbers in every process and on every standard library, and a failure names an input
// that can be rebuilt.
#pragma once

#include <cstdint>

namespace testing_support {

class SeededRandom {
public:
    // `seed` is the first state: any number but 0.
    explicit SeededRandom(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // 0 to n - 1.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // low to high, both included.
    int between(int low, int high) { return low + static_cast<int>(below(static_cast<std::uint32_t>(high - low + 1))); }
    // True `percent` times in a hundred.
    bool chance(int percent) { return between(1, 100) <= percent; }

private:
    std::uint64_t state_;
};

}  // namespace testing_support
