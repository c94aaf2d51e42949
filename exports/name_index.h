// Member names, each once, each with its number in the order it was first added: the export's
// names already written (resumed ones included), and each side of a comparison of two exports.
//
// Kept compact, since a large forum has hundreds of thousands of members: every name's bytes in
// one arena, an 8-byte entry per name, and an open-addressing table (linear probing, at most half
// full) of 8-byte slots, each a name's number and 32 bits of its hash. A lookup compares whole names
// only where the hashes agree, so it seldom reads the arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exports {

class NameIndex {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    // Adds `name` unless it is there: its number, and whether it was added now. Throws
    // std::length_error when the names would pass 4 GiB or their count 2^32 - 2.
    std::pair<std::uint32_t, bool> insert(std::string_view name) { return insert(name, hash_of(name)); }
    // The same with the name's hash_of computed (and maybe its slot prefetched) beforehand.
    std::pair<std::uint32_t, bool> insert(std::string_view name, std::uint32_t hash);
    // The number of `name`, or kNone.
    std::uint32_t find(std::string_view name) const { return find(name, hash_of(name)); }

    // Looking many names up, a caller hides the wait for memory: it hashes a name some lookups
    // ahead and has its slot loaded (prefetch) while it looks up the names before it, each with
    // the hash it computed (find). A table of a large forum is far larger than the caches, so a
    // lookup without it waits for memory at its first slot.
    static std::uint32_t hash_of(std::string_view name);
    void prefetch(std::uint32_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }
    // A lookup that finds its name reads two more places far apart: the name's entry and its bytes.
    // Once the slot is loaded, prefetch_entry() loads the entry of the name in the hash's first
    // slot (when its hash agrees), and once that is loaded prefetch_name() loads its bytes.
    void prefetch_entry(std::uint32_t hash) const {
        if (const Slot* slot = first_slot_of(hash)) __builtin_prefetch(&entries_[slot->number_plus_one - 1]);
    }
    void prefetch_name(std::uint32_t hash) const {
        if (const Slot* slot = first_slot_of(hash))
            __builtin_prefetch(bytes_.data() + entries_[slot->number_plus_one - 1].offset);
    }
    std::uint32_t find(std::string_view name, std::uint32_t hash) const;
    bool contains(std::string_view name) const { return find(name) != kNone; }
    std::string_view name(std::uint32_t number) const {
        const Entry& entry = entries_[number];
        return std::string_view(bytes_).substr(entry.offset, entry.size);
    }
    std::size_t size() const { return entries_.size(); }

    // Makes room for `names` names of `name_bytes` bytes in all, so that nothing is copied as they
    // come (address space only: pages never written are never resident).
    void reserve(std::size_t names, std::size_t name_bytes);
    // Makes the table for `names` names at once, so that it is not rebuilt as they come. The table
    // is written whole when made, so this is for the count a caller expects, not for a bound.
    void expect(std::size_t names);
    void clear();

private:
    struct Entry {
        std::uint32_t offset;
        std::uint32_t size;
    };
    struct Slot {
        std::uint32_t number_plus_one;  // 0: empty
        std::uint32_t hash;
    };
    std::size_t probe(std::string_view name, std::uint32_t hash) const;
    // The hash's first slot when it holds a name of that hash, else nullptr.
    const Slot* first_slot_of(std::uint32_t hash) const {
        if (slots_.empty()) return nullptr;
        const Slot& slot = slots_[hash & (slots_.size() - 1)];
        return slot.number_plus_one != 0 && slot.hash == hash ? &slot : nullptr;
    }
    void grow();

    std::string bytes_;
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
};

}  // namespace exports
