// What an export keeps while it runs, apart from the network: which pages to ask for, which
// names were already written, which ranks appeared; and the small text checks of the command line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The member count a page states, read as a whole decimal number; std::nullopt for anything else.
std::optional<std::int64_t> member_count_value(std::string_view text);

// The last page to ask for: the page quotient of the count (ranking::page_quotient) rounded up when
// a count is known, capped by `to`; std::nullopt when neither is known (go on until a page shows no
// rows).
std::optional<std::int32_t> last_page(std::optional<std::int64_t> member_count, std::optional<std::int32_t> to);

// The names written so far, each once. Kept compact, since a large forum has hundreds of
// thousands: the names' bytes in fixed blocks that never move, and an open-addressing table of
// 64-bit slots, each the name's place in the blocks and 15 bits of its hash. A lookup compares
// whole names only where those bits agree, so it seldom reads a block.
class NameSet {
public:
    NameSet();
    // True when `name` was not there (it is now).
    bool insert(std::string_view name);
    bool contains(std::string_view name) const;
    std::size_t size() const { return count_; }

private:
    std::string_view at(std::uint64_t slot) const;
    std::uint64_t store(std::string_view name);
    std::size_t find_slot(std::string_view name, std::uint64_t hash) const;
    void grow();

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t block_used_ = 0;
    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// The ranks written, to tell how many of a range never appeared.
class RankTally {
public:
    // Counts `rank` (a captured text) when it is a whole number from 1 to `limit`; a rank beyond
    // the pages asked for is not counted (a hostile page cannot make the tally large).
    void add(std::string_view rank, std::int64_t limit);
    // How many ranks from `first` to `last` were never added.
    std::int64_t missing(std::int64_t first, std::int64_t last) const;
    std::int64_t highest() const { return highest_; }

private:
    std::vector<bool> seen_;
    std::int64_t highest_ = 0;
};

bool is_valid_utf8(std::string_view text);

// `text` as one word for a POSIX shell: unchanged when it needs no quoting, else in single quotes.
std::string shell_quote(std::string_view text);

}  // namespace cli
