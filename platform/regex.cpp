// PCRE2 behind platform::Regex. The JIT is used where the library supports it; its stack and the
// match limit bound the work of each attempt, and with the JIT the lazy patterns stay linear even
// on lines full of starts that never close (bench/'s adversarial pages). The interpreter, used only
// where the JIT cannot be had, retries every such start up to the end of its line, and the limit
// applies to each attempt: there a hostile page can take tens of seconds.
// Before the engine searches, a vector scan skips to the next occurrence of the pattern's literal
// prefix: no match can start where that text is absent, so the engine's result is unchanged, and
// a page is mostly text where it is absent.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex.h"

#include <pcre2.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform {

namespace {

// Work bounds for one attempt. The match limit counts backtracking steps; ten million is far
// beyond any real ranking page (a few thousand) yet ends a pathological attempt within a fraction
// of a second.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

// The literal text at the start of `pattern` that every match begins with, under the default
// options (case-sensitive, not extended). Stops at the first character with a meaning of its own,
// and drops a character that a quantifier follows ("ab*" gives "a"); an escape ends it too. A
// pattern with a "|" anywhere has none: an alternative may begin otherwise ("ab|cd").
std::string literal_prefix_of(std::string_view pattern) {
    constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
    constexpr std::string_view kQuantifiers = "?*+{";
    std::string prefix;
    if (pattern.find('|') != std::string_view::npos) return prefix;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (kSpecial.find(pattern[i]) != std::string_view::npos) break;
        if (i + 1 < pattern.size() && kQuantifiers.find(pattern[i + 1]) != std::string_view::npos) break;
        prefix += pattern[i];
    }
    return prefix;
}

// The first occurrence of `needle` (two bytes or more) in `text` at or after `from`, or npos.
// Candidates are the positions where both the needle's first and its last byte are in place,
// 32 (AVX2) or 16 (SSE2) positions per step; each is confirmed with memcmp.
std::size_t find_literal_scalar(std::string_view text, std::size_t from, std::string_view needle) {
    if (from >= text.size()) return std::string_view::npos;
    const void* at = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

#if defined(__x86_64__)
// Confirms the candidates of one step (bit n: position i + n) and returns the first true one.
inline std::size_t confirm(std::string_view text, std::size_t i, std::uint64_t candidates, std::string_view needle) {
    while (candidates != 0) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(candidates));
        if (std::memcmp(text.data() + at + 1, needle.data() + 1, needle.size() - 2) == 0) return at;
        candidates &= candidates - 1;
    }
    return std::string_view::npos;
}

__attribute__((target("avx2"))) std::size_t find_literal_avx2(std::string_view text, std::size_t from,
                                                              std::string_view needle) {
    const std::size_t last = needle.size() - 1;
    const __m256i first_byte = _mm256_set1_epi8(needle.front());
    const __m256i last_byte = _mm256_set1_epi8(needle.back());
    const auto step_mask = [&](std::size_t at) __attribute__((target("avx2"))) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at + last));
        return static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first_byte), _mm256_cmpeq_epi8(b, last_byte))));
    };
    std::size_t i = from;
    // Two steps at a time: most of a page holds no candidate, and the loop's overhead is then half.
    for (; i + last + 64 <= text.size(); i += 64) {
        const std::uint64_t candidates = step_mask(i) | static_cast<std::uint64_t>(step_mask(i + 32)) << 32;
        if (candidates != 0) {
            const std::size_t at = confirm(text, i, candidates, needle);
            if (at != std::string_view::npos) return at;
        }
    }
    for (; i + last + 32 <= text.size(); i += 32) {
        const std::uint32_t candidates = step_mask(i);
        if (candidates != 0) {
            const std::size_t at = confirm(text, i, candidates, needle);
            if (at != std::string_view::npos) return at;
        }
    }
    return find_literal_scalar(text, i, needle);
}

std::size_t find_literal_sse2(std::string_view text, std::size_t from, std::string_view needle) {
    const std::size_t last = needle.size() - 1;
    const __m128i first_byte = _mm_set1_epi8(needle.front());
    const __m128i last_byte = _mm_set1_epi8(needle.back());
    std::size_t i = from;
    for (; i + last + 16 <= text.size(); i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + last));
        const auto candidates = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first_byte), _mm_cmpeq_epi8(b, last_byte))));
        if (candidates != 0) {
            const std::size_t at = confirm(text, i, candidates, needle);
            if (at != std::string_view::npos) return at;
        }
    }
    return find_literal_scalar(text, i, needle);
}
#endif

std::size_t find_literal(std::string_view text, std::size_t from, std::string_view needle) {
    if (from >= text.size() || text.size() - from < needle.size()) return std::string_view::npos;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? find_literal_avx2(text, from, needle) : find_literal_sse2(text, from, needle);
#else
    return find_literal_scalar(text, from, needle);
#endif
}

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

}  // namespace

Regex::Regex(std::string_view pattern) {
    prefix_ = literal_prefix_of(pattern);
    if (prefix_.size() < 2) prefix_.clear();  // one byte is no cheaper to look for than to match
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    code_ =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &error_offset, nullptr);
    if (code_ == nullptr) {
        throw std::invalid_argument("pattern does not compile at offset " + std::to_string(error_offset) + ": " +
                                    error_text(error) + ": " + std::string(pattern));
    }
    context_ = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context_, kMatchLimit);
    jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
    if (jit_) {
        jit_stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    }
}

Regex::~Regex() {
    pcre2_jit_stack_free(jit_stack_);
    pcre2_match_context_free(context_);
    pcre2_code_free(code_);
}

Regex::Regex(Regex&& other) noexcept
    : prefix_(std::move(other.prefix_)),
      code_(std::exchange(other.code_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      jit_stack_(std::exchange(other.jit_stack_, nullptr)),
      jit_(other.jit_) {}

Regex& Regex::operator=(Regex&& other) noexcept {
    std::swap(prefix_, other.prefix_);
    std::swap(code_, other.code_);
    std::swap(context_, other.context_);
    std::swap(jit_stack_, other.jit_stack_);
    std::swap(jit_, other.jit_);
    return *this;
}

bool Regex::find(std::string_view subject, std::size_t offset, RegexMatch& match) const {
    match.subject_ = subject;
    if (!prefix_.empty()) {
        // The engine, started here, finds the same leftmost match: none can start before.
        offset = find_literal(subject, offset, prefix_);
        if (offset == std::string_view::npos) return false;
    }
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const int rc = jit_ ? pcre2_jit_match(code_, bytes, subject.size(), offset, 0, match.data_, context_)
                        : pcre2_match(code_, bytes, subject.size(), offset, 0, match.data_, context_);
    // rc == 0 would mean the ovector was too small; it is sized from the pattern, so any
    // non-positive result is "no (further) match": no match, match limit, or stack limit.
    return rc > 0;
}

RegexMatch::RegexMatch(const Regex& regex) : data_(pcre2_match_data_create_from_pattern(regex.code_, nullptr)) {}

RegexMatch::~RegexMatch() { pcre2_match_data_free(data_); }

std::string_view RegexMatch::group(int n) const {
    if (n < 0 || static_cast<uint32_t>(n) >= pcre2_get_ovector_count(data_)) return {};
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
    const PCRE2_SIZE start = ovector[2 * n];
    const PCRE2_SIZE stop = ovector[2 * n + 1];
    if (start == PCRE2_UNSET || stop < start) return {};
    return subject_.substr(start, stop - start);
}

std::size_t RegexMatch::begin() const { return pcre2_get_ovector_pointer(data_)[0]; }
std::size_t RegexMatch::end() const { return pcre2_get_ovector_pointer(data_)[1]; }

}  // namespace platform
