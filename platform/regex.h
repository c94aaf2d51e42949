// A small wrapper over PCRE2 (8-bit, JIT where the library has it): the only regular-expression
// engine the tool uses. Patterns and subjects are raw bytes (GBK pages are matched byte for byte).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace platform {

class RegexMatch;

// One compiled pattern. Compiled with the engine's default options; a pattern that does not
// compile throws std::invalid_argument naming the pattern and PCRE2's message.
// Not thread-safe: one Regex serves one thread (it owns its JIT stack).
class Regex {
public:
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Finds the leftmost match starting at or after `offset`. Returns false when there is none,
    // and also when the engine's match limit or stack limit was hit: a page that would take too
    // long to search simply has no further matches.
    bool find(std::string_view subject, std::size_t offset, RegexMatch& match) const;

    bool jit_compiled() const { return jit_; }

    // The text every match begins with, read off the pattern ("" when it begins otherwise). The
    // search skips straight to its next occurrence before the engine takes over.
    const std::string& literal_prefix() const { return prefix_; }

    // Calls `on_match` for every non-overlapping match, left to right. When `on_match` returns
    // bool, returning false stops the search there.
    template <typename OnMatch>
    void for_each_match(std::string_view subject, OnMatch&& on_match) const;

private:
    std::string prefix_;
    pcre2_real_code_8* code_ = nullptr;
    pcre2_real_match_context_8* context_ = nullptr;
    pcre2_real_jit_stack_8* jit_stack_ = nullptr;
    bool jit_ = false;
    friend class RegexMatch;
};

// The result of the last successful Regex::find: group texts point into the subject.
class RegexMatch {
public:
    explicit RegexMatch(const Regex& regex);
    ~RegexMatch();
    RegexMatch(const RegexMatch&) = delete;
    RegexMatch& operator=(const RegexMatch&) = delete;

    // The text of capture group n; "" for a group that matched nothing or took no part.
    std::string_view group(int n) const;
    std::size_t begin() const;
    std::size_t end() const;

private:
    pcre2_real_match_data_8* data_ = nullptr;
    std::string_view subject_;
    friend class Regex;
};

template <typename OnMatch>
void Regex::for_each_match(std::string_view subject, OnMatch&& on_match) const {
    RegexMatch match(*this);
    std::size_t offset = 0;
    while (offset <= subject.size() && find(subject, offset, match)) {
        if constexpr (std::is_same_v<std::invoke_result_t<OnMatch&, const RegexMatch&>, bool>) {
            if (!on_match(static_cast<const RegexMatch&>(match))) return;
        } else {
            on_match(static_cast<const RegexMatch&>(match));
        }
        // An empty match must not be found again at the same place.
        offset = match.end() > match.begin() ? match.end() : match.end() + 1;
    }
}

}  // namespace platform
