/*
 * Implements the compact name table. insert keeps the slot table at most half full, probes
 * linearly from the hash's slot, and on a new name appends its bytes to the arena along with an
 * entry for it. find probes the same way without changing anything. A slot holds its name's number
 * plus one, so zero marks an empty slot.
 */
#include "exports/name_index.h"

#include <functional>
#include <stdexcept>

namespace exports {

std::uint32_t NameIndex::hash_of(std::string_view name) {
    const std::uint64_t hash = std::hash<std::string_view>{}(name);
    // Folds the 64-bit hash to 32 bits by xoring its halves, so both halves count.
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// The slot that holds `name`, or the empty slot where it would go.
std::size_t NameIndex::probe(std::string_view name, std::uint32_t hash) const {
    // The mask works because the size is always a power of two (1024, doubled by grow). The loop
    // ends because the table is never full.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.number_plus_one == 0) return i;
        // Names are compared only when the stored hashes agree.
        if (slot.hash == hash && this->name(slot.number_plus_one - 1) == name) return i;
    }
}

void NameIndex::grow() {
    // Rehashing uses the stored hashes and needs no name comparisons, since every name is already
    // unique.
    std::vector<Slot> slots(slots_.empty() ? 1024 : slots_.size() * 2, Slot{0, 0});
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : slots_) {
        if (slot.number_plus_one == 0) continue;
        std::size_t i = slot.hash & mask;
        while (slots[i].number_plus_one != 0) i = (i + 1) & mask;
        slots[i] = slot;
    }
    slots_.swap(slots);
}

std::pair<std::uint32_t, bool> NameIndex::insert(std::string_view name, std::uint32_t hash) {
    // At most half full, so that probing stays short.
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t at = probe(name, hash);
    if (slots_[at].number_plus_one != 0) return {slots_[at].number_plus_one - 1, false};
    // Numbers stay below kNone - 1, so number + 1 fits and kNone stays distinct. Offsets fit 32
    // bits. The throw happens before anything is changed.
    if (entries_.size() >= kNone - 1 || bytes_.size() + name.size() >= kNone) {
        throw std::length_error("too many member names");
    }
    const auto number = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(Entry{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(name.size())});
    bytes_.append(name);
    slots_[at] = Slot{number + 1, hash};
    return {number, true};
}

std::uint32_t NameIndex::find(std::string_view name, std::uint32_t hash) const {
    // Skips probing an empty table, where `size() - 1` would wrap.
    if (slots_.empty()) return kNone;
    const Slot& slot = slots_[probe(name, hash)];
    return slot.number_plus_one == 0 ? kNone : slot.number_plus_one - 1;
}

void NameIndex::reserve(std::size_t names, std::size_t name_bytes) {
    bytes_.reserve(name_bytes);
    entries_.reserve(names);
}

void NameIndex::clear() {
    bytes_.clear();
    entries_.clear();
    // Dropping the slots means the next insert builds a fresh 1024-slot table.
    slots_.clear();
}

}  // namespace exports
