/*
 * Holds an export's running state: it reads a page's stated member count and turns it into the
 * last page to ask for, records the names written so a repeat can be recognised, tallies the ranks
 * seen so missing ones can be counted, and checks UTF-8 and quotes words for a shell. NameSet
 * keeps each name's bytes once in append-only blocks and puts in its power-of-two slot table only
 * a packed 64-bit reference and some hash bits. insert and contains share find_slot's linear
 * probe, and grow rehashes from the stored bytes.
 */
#include "cli/export_state.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "ranking/ranking_page.h"

namespace cli {

std::optional<std::int64_t> member_count_value(std::string_view text) {
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // A leading '+' or space fails from_chars. A '-' parses but is rejected by count < 0. Trailing
    // text leaves end short of the text's end, and a number too large for int64 sets an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < 0) return std::nullopt;
    return count;
}

std::optional<std::int32_t> last_page(std::optional<std::int64_t> member_count, std::optional<std::int32_t> to) {
    // With no count, `to` alone decides, and when both are missing there is no known end.
    if (!member_count) return to;
    // Exact for every count that gives fewer than INT32_MAX pages: the quotient of a count below
    // 2^53 is correctly rounded, and a partly filled page leaves a fraction of at least 1/20.
    const double pages = std::ceil(ranking::page_quotient(*member_count));
    // Example: a quotient of 12.35 rounds up to 13 pages; with --to 5 the cap gives 5, and without
    // it INT32_MAX leaves 13.
    const double cap = to ? *to : INT32_MAX;
    return static_cast<std::int32_t>(std::min(pages, cap));
}

// ---------------------------------------------------------------------------------------------

namespace {

// A slot: 0 when empty, else the tag (bit 63 set, then 15 bits of the hash), the block (32 bits)
// and the offset in it (16 bits: a block holds 64 KiB, and a longer name has a block of its own).
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kLengthBytes = 4;
// These are the top 16 bits. Bit 63 is set in every used slot, so no used slot equals 0, even for
// block 0 at offset 0 with a hash whose top bits are zero.
constexpr std::uint64_t kTagMask = 0xFFFFull << 48;

std::uint64_t hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }
std::uint64_t tag_of(std::uint64_t hash) { return (hash & kTagMask) | (1ull << 63); }

}  // namespace

NameSet::NameSet() : slots_(1024, 0) {}

std::string_view NameSet::at(std::uint64_t slot) const {
    // Bits 16 to 47 select the block and the low 16 bits give the offset, and the masking drops
    // the tag. An entry is a 4-byte length followed by the bytes; memcpy reads the length because
    // the offset need not be aligned.
    const char* entry = blocks_[(slot >> 16) & 0xFFFFFFFFu].get() + (slot & 0xFFFFu);
    std::uint32_t length = 0;
    std::memcpy(&length, entry, kLengthBytes);
    return {entry + kLengthBytes, length};
}

std::uint64_t NameSet::store(std::string_view name) {
    const std::size_t need = kLengthBytes + name.size();
    // A new block starts when there is none or when the entry would not fit, and the rest of the
    // old block stays unused. Blocks never move, so views returned by at stay valid.
    if (blocks_.empty() || block_used_ + need > kBlockBytes) {
        // A name longer than a block gets a block of its own size.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(need, kBlockBytes)));
        block_used_ = 0;
    }
    char* entry = blocks_.back().get() + block_used_;
    const auto length = static_cast<std::uint32_t>(name.size());
    std::memcpy(entry, &length, kLengthBytes);
    std::memcpy(entry + kLengthBytes, name.data(), name.size());
    // The offset fits in 16 bits: an entry starts only where it fits within 64 KiB, so block_used_
    // is at most 65532 here, and an oversized block starts at 0.
    const std::uint64_t location = (static_cast<std::uint64_t>(blocks_.size() - 1) << 16) | block_used_;
    block_used_ += need;
    return location;
}

std::size_t NameSet::find_slot(std::string_view name, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = tag_of(hash);
    // Linear probing starts from the hash's low bits, and the mask wraps because the size is a
    // power of two (1024, doubled by grow). insert keeps the table at most half full, so an empty
    // slot always ends the loop. The result is the matching slot or the first empty one.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0 || ((slot & kTagMask) == tag && at(slot) == name)) return i;
    }
}

void NameSet::grow() {
    // After the swap, `old` holds the current slots and slots_ is a zeroed table twice the size.
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t slot : old) {
        if (slot == 0) continue;
        // Slots keep only 15 hash bits, so the full hash is recomputed from the stored name. The
        // names are distinct, so the first empty slot is taken without any comparison.
        std::size_t i = hash_of(at(slot)) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

bool NameSet::insert(std::string_view name) {
    const std::uint64_t hash = hash_of(name);
    std::size_t slot = find_slot(name, hash);
    if (slots_[slot] != 0) return false;
    // The table grows before it would pass half full: with 1024 slots the 512th name still fits,
    // and the 513th ((512+1)*2 = 1026) doubles it to 2048.
    if ((count_ + 1) * 2 > slots_.size()) {
        grow();
        // Positions depend on the table size, so the empty slot must be found again after growing.
        slot = find_slot(name, hash);
    }
    slots_[slot] = tag_of(hash) | store(name);
    ++count_;
    return true;
}

bool NameSet::contains(std::string_view name) const { return slots_[find_slot(name, hash_of(name))] != 0; }

// ---------------------------------------------------------------------------------------------

void RankTally::add(std::string_view rank, std::int64_t limit) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(rank.data(), rank.data() + rank.size(), value);
    // Only whole numbers from 1 to `limit` count, so seen_ grows to at most limit + 1 entries.
    if (rank.empty() || error != std::errc() || end != rank.data() + rank.size() || value < 1 || value > limit) return;
    if (static_cast<std::size_t>(value) >= seen_.size()) seen_.resize(static_cast<std::size_t>(value) + 1, false);
    seen_[static_cast<std::size_t>(value)] = true;
    highest_ = std::max(highest_, value);
}

std::int64_t RankTally::missing(std::int64_t first, std::int64_t last) const {
    std::int64_t absent = 0;
    // Ranks past the end of seen_ were never added. An empty range (last < first) gives 0, and
    // ranks below 1 are skipped.
    for (std::int64_t rank = std::max<std::int64_t>(first, 1); rank <= last; ++rank) {
        if (static_cast<std::size_t>(rank) >= seen_.size() || !seen_[static_cast<std::size_t>(rank)]) ++absent;
    }
    return absent;
}

// ---------------------------------------------------------------------------------------------

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above go past
        // U+10FFFF. Those leads fail here, and so does a stray continuation byte (80 to BF).
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // This rejects overlong forms, such as E0 80 80 decoding to 0, which is below 0x800. It
        // also rejects code points past U+10FFFF and those in the UTF-16 surrogate range.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string shell_quote(std::string_view text) {
    // Only these characters pass unquoted. The empty string is not plain, so it becomes ''.
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                            "_-+=./:,@%") == std::string_view::npos;
    if (plain) return std::string(text);
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // A quote cannot appear inside single quotes, so it closes them, adds an escaped quote
            // and reopens them: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace cli
