// A pattern searched with PCRE2 itself, with nothing of the tool's own in front: the reference the
// regex wrapper and the parser are held to, by the tests and by the fuzz targets. It searches
// from every position the way the engine does on its own, stepping past an empty match by one
// byte, so that the wrapper's literal-prefix skipping and its empty-match rule are checked rather
// than trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct ReferenceMatch {
    std::size_t begin = 0, end = 0;
    std::vector<std::string> groups;  // group 1 onwards; "" for a group that took no part
    bool operator==(const ReferenceMatch&) const = default;
};

// "[begin, end)" and the groups in quotes, for a test's failure message.
std::ostream& operator<<(std::ostream& out, const ReferenceMatch& match);

class ReferenceSearch {
public:
    struct Options {
        bool jit = false;               // the JIT compiler, as the tool uses it
        std::uint32_t match_limit = 0;  // 0: PCRE2's default
    };

    // Throws std::invalid_argument when PCRE2 does not compile `pattern`.
    explicit ReferenceSearch(std::string_view pattern) : ReferenceSearch(pattern, Options{}) {}
    ReferenceSearch(std::string_view pattern, Options options);
    ~ReferenceSearch();
    ReferenceSearch(const ReferenceSearch&) = delete;
    ReferenceSearch& operator=(const ReferenceSearch&) = delete;

    int capture_count() const;
    // Every non-overlapping match, left to right; nothing when the engine gave up on a limit,
    // where the answer is not determined.
    std::optional<std::vector<ReferenceMatch>> matches(std::string_view text) const;

private:
    struct Engine;
    Engine* engine_;
};

}  // namespace testing_support
