// PCRE2 behind platform::Regex. The JIT is used where the library supports it; its stack and the
// match limit bound the work that any one page can cost, so a hostile page cannot hang the window.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex.h"

#include <pcre2.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

namespace {

// Work bounds for one search. The JIT's match limit counts backtracking steps; ten million is far
// beyond any real ranking page (a few thousand) yet ends a pathological one within a fraction of
// a second.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

}  // namespace

Regex::Regex(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                          &error_offset, nullptr);
    if (code_ == nullptr) {
        throw std::invalid_argument("pattern does not compile at offset " +
                                    std::to_string(error_offset) + ": " + error_text(error) +
                                    ": " + std::string(pattern));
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
    : code_(std::exchange(other.code_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      jit_stack_(std::exchange(other.jit_stack_, nullptr)),
      jit_(other.jit_) {}

Regex& Regex::operator=(Regex&& other) noexcept {
    std::swap(code_, other.code_);
    std::swap(context_, other.context_);
    std::swap(jit_stack_, other.jit_stack_);
    std::swap(jit_, other.jit_);
    return *this;
}

bool Regex::find(std::string_view subject, std::size_t offset, RegexMatch& match) const {
    match.subject_ = subject;
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const int rc = jit_ ? pcre2_jit_match(code_, bytes, subject.size(), offset, 0, match.data_, context_)
                        : pcre2_match(code_, bytes, subject.size(), offset, 0, match.data_, context_);
    // rc == 0 would mean the ovector was too small; it is sized from the pattern, so any
    // non-positive result is "no (further) match": no match, match limit, or stack limit.
    return rc > 0;
}

RegexMatch::RegexMatch(const Regex& regex)
    : data_(pcre2_match_data_create_from_pattern(regex.code_, nullptr)) {}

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
