// The seed a forum's name gives, and the small generator drawn from it: the forums (forums.cpp)
// and the made-up parts of their pages (page_markup.cpp) are drawn from these, so that the same
// name always gives the same forum and the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sample_forum {

// FNV-1a over the name's bytes, then a final mix so that similar names spread well.
inline std::uint64_t forum_seed(std::string_view forum_name) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char c : forum_name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    return hash;
}

// splitmix64: a small generator whose whole state is one number, so member k of a forum can be
// made without making members 1 to k - 1.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 to bound - 1.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[below(N)];
    }

private:
    std::uint64_t state_;
};

}  // namespace sample_forum
