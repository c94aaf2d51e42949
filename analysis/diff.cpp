#include "analysis/diff.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/compressed_file.h"
#include "text/decimal.h"

namespace analysis {

namespace {

// The number in a cell of decimal digits, or `none` (which no cell can then stand for).
template <typename Number>
Number digits_or(std::string_view text, Number none) {
    const std::optional<std::uint64_t> value = text::decimal_value(text, static_cast<std::uint64_t>(none) - 1);
    return value ? static_cast<Number>(*value) : none;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One export

namespace {

DiffSide::Member numbers_of(const exports::ExportRowView& row) {
    return DiffSide::Member{digits_or<std::uint32_t>(row.rank, DiffSide::kNone),
                            digits_or<std::uint32_t>(row.level, DiffSide::kNone),
                            digits_or<std::uint64_t>(row.experience, DiffSide::kNoExperience)};
}

}  // namespace

void DiffSide::add(const exports::ExportRowView& row) {
    settle();
    rows_.check_forum(row.forum, row.line);
    take(row.name, exports::NameIndex::hash_of(row.name), row.line, numbers_of(row));
}

void DiffSide::add_soon(const exports::ExportRowView& row) {
    rows_.check_forum(row.forum, row.line);
    if (waiting_count_ == kWaiting) take_oldest_waiting();
    Waiting& waiting = waiting_[(waiting_first_ + waiting_count_++) % kWaiting];
    waiting.name.assign(row.name);
    waiting.hash = exports::NameIndex::hash_of(row.name);
    waiting.line = row.line;
    waiting.member = numbers_of(row);
    rows_.names().prefetch(waiting.hash);
}

void DiffSide::settle() {
    while (waiting_count_ > 0) take_oldest_waiting();
}

void DiffSide::take_oldest_waiting() {
    const Waiting& waiting = waiting_[waiting_first_];
    waiting_first_ = (waiting_first_ + 1) % kWaiting;
    --waiting_count_;
    take(waiting.name, waiting.hash, waiting.line, waiting.member);
}

void DiffSide::take(const std::string_view name, std::uint32_t hash, std::size_t line, const Member& member) {
    if (rows_.add_name(name, hash, line) == ExportMembers::kRepeat) return;
    if (member.rank != kNone) {
        first_rank_ = std::min(first_rank_, member.rank);
        last_rank_ = std::max(last_rank_, member.rank);
    }
    members_.push_back(member);
}

void DiffSide::clear() {
    waiting_first_ = 0;
    waiting_count_ = 0;
    rows_.clear();
    members_.clear();
    first_rank_ = kNone;
    last_rank_ = 0;
}

void DiffSide::reserve_for(std::uint64_t file_bytes) {
    // A row takes 14 bytes at the very least ("f,1,1,a,1,2,-\n"), and its name fewer than the row.
    // Reserving by these bounds costs address space only (pages never written are never resident),
    // but the size is only what the file claims: a sparse file, or a device, claims any size. So
    // the room is never more than a forum of a million members takes (about 90 MB of address space);
    // a larger file grows past it as it is read.
    constexpr std::uint64_t kMostMembers = 1 << 20;
    constexpr std::uint64_t kMostNameBytes = 64 << 20;
    const auto members = static_cast<std::size_t>(std::min(file_bytes / 14 + 1, kMostMembers));
    // The name table is made for the members the file holds if its rows are as long as an export's
    // rows at the longest usual (45 bytes: a short forum name, a name of a few Chinese characters),
    // so that it is not rebuilt as they come; shorter rows, more members, and it grows from there.
    // Never more than the table of a million members (16 MB), whatever the file claims.
    constexpr std::uint64_t kLongRowBytes = 45;
    try {
        rows_.reserve(members, static_cast<std::size_t>(std::min(file_bytes, kMostNameBytes)));
        members_.reserve(members);
        rows_.expect(static_cast<std::size_t>(std::min(file_bytes / kLongRowBytes, kMostMembers / 2)));
    } catch (const std::bad_alloc&) {
        // Only copies were to be spared: the members may well fit as they come (under a limit on
        // the address space, the room asked for can be more than they take).
    }
}

bool DiffSide::may_stop_early(const DiffSide& other) const {
    if (whole_ || first_rank_ == kNone) return false;
    const bool full_last_page = last_rank_ % kRanksPerPage == 0;
    return full_last_page && (other.first_rank_ == kNone || last_rank_ <= other.last_rank_);
}

bool DiffSide::starts_late(const DiffSide& other) const {
    if (whole_ || first_rank_ == kNone || first_rank_ == 1) return false;
    return other.first_rank_ == kNone || first_rank_ >= other.first_rank_;
}

namespace {

// A compressed snapshot whose header does not say its size (gzip, or zstd written from a pipe) is
// taken to hold this many times its own bytes: CSV exports shrink 3.5 to 4 times, JSON Lines 9
// times (bench/compressed_read_bench.cpp). Too much costs only address space (reserve_for), too
// little costs the copies it is there to spare.
constexpr std::uint64_t kCompressedContentPerByte = 8;

// The bytes of content the regular file `file` holds, as far as can be told before reading it:
// a plain file's size; a compressed file's as its zstd frame header says, else a multiple of its
// size. std::nullopt for anything else (a FIFO, a device: no size to go by).
std::optional<std::uint64_t> expected_content_bytes(const std::string& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto bytes = static_cast<std::uint64_t>(status.st_size);
    const platform::ContentHeader header = platform::read_content_header(file);
    if (header.error != 0 || header.kind == platform::ContentKind::plain) return bytes;
    if (header.declared_size) return *header.declared_size;
    return bytes * kCompressedContentPerByte;
}

}  // namespace

void read_diff_side(DiffSide& side) {
    try {
        if (const std::optional<std::uint64_t> bytes = expected_content_bytes(side.file())) side.reserve_for(*bytes);
        exports::read_export_file(
            side.file(), [&](const exports::ExportRowView& row) { side.add_soon(row); }, [&] { side.clear(); });
        side.settle();
    } catch (const std::bad_alloc&) {
        // Held compactly as it is, the file's members need more memory than there is.
        side.clear();
        throw exports::ExportReadError(side.file(), 0, "too large to compare (out of memory)");
    }
}

void read_diff_sides(DiffSide& old_side, DiffSide& new_side) {
    // Deferred (read on this thread once NEW is read) when no thread can be started.
    std::future<void> old_read =
        std::async(std::launch::async | std::launch::deferred, [&old_side] { read_diff_side(old_side); });
    std::exception_ptr new_error;
    try {
        read_diff_side(new_side);
    } catch (...) {
        new_error = std::current_exception();
    }
    old_read.get();
    if (new_error) std::rethrow_exception(new_error);
}

// ---------------------------------------------------------------------------------------------
// Records

namespace {

// Members from which the lookups are split between two threads: below it, starting a thread costs
// more than it saves.
constexpr std::size_t kSplitFrom = 1 << 15;

// OLD's member of each of NEW's members (kNone: joined), and which of OLD's members NEW has.
struct Matches {
    std::vector<std::uint32_t> old_of_new;
    std::vector<bool> old_in_new;

    Matches(const DiffSide& old_side, const DiffSide& new_side)
        : old_of_new(new_side.members().size()), old_in_new(old_side.members().size(), false) {
        const std::size_t count = old_of_new.size();
        const auto look_up = [&](std::size_t begin, std::size_t end) {
            look_up_names(old_side.names(), new_side.names(), begin, end);
        };
        bool split = false;
        if (count >= kSplitFrom) {
            try {
                std::thread other(look_up, count / 2, count);
                look_up(0, count / 2);
                other.join();
                split = true;
            } catch (const std::system_error&) {
                // No thread to be had: all on this one.
            }
        }
        if (!split) look_up(0, count);
        for (const std::uint32_t found : old_of_new)
            if (found != DiffSide::kNone) old_in_new[found] = true;
    }

    // Looks NEW's names from `begin` to `end` up in OLD's, each slot loaded some lookups ahead, then
    // the entry of the name it holds, then that name's bytes: a lookup that finds its name then
    // waits for none of the three.
    void look_up_names(const exports::NameIndex& olds, const exports::NameIndex& news, std::size_t begin,
                       std::size_t end) {
        constexpr std::size_t kAhead = 16;
        constexpr std::size_t kEntryAhead = 8;
        constexpr std::size_t kNameAhead = 4;
        std::uint32_t hashes[kAhead];
        const auto ahead = [&](std::size_t i) {
            hashes[i % kAhead] = exports::NameIndex::hash_of(news.name(static_cast<std::uint32_t>(i)));
            olds.prefetch(hashes[i % kAhead]);
        };
        for (std::size_t i = begin; i < end && i < begin + kAhead; ++i) ahead(i);
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t hash = hashes[i % kAhead];
            if (i + kAhead < end) ahead(i + kAhead);
            if (i + kEntryAhead < end) olds.prefetch_entry(hashes[(i + kEntryAhead) % kAhead]);
            if (i + kNameAhead < end) olds.prefetch_name(hashes[(i + kNameAhead) % kAhead]);
            old_of_new[i] = olds.find(news.name(static_cast<std::uint32_t>(i)), hash);
        }
    }
};

template <typename Visit>
void visit_records(const DiffSide& old_side, const DiffSide& new_side, const Matches& matches, Visit&& visit) {
    const auto& olds = old_side.members();
    const auto& news = new_side.members();
    for (std::size_t i = 0; i < news.size(); ++i) {
        const std::uint32_t old_index = matches.old_of_new[i];
        const bool stayed = old_index != DiffSide::kNone;
        visit(DiffRecord{new_side.name(news[i]), stayed ? DiffStatus::stayed : DiffStatus::joined,
                         stayed ? &olds[old_index] : nullptr, &news[i]});
    }
    for (std::size_t i = 0; i < olds.size(); ++i) {
        if (!matches.old_in_new[i]) visit(DiffRecord{old_side.name(olds[i]), DiffStatus::left, &olds[i], nullptr});
    }
}

}  // namespace

DiffRecords::DiffRecords(const DiffSide& old_side, const DiffSide& new_side) : old_(old_side), new_(new_side) {
    Matches matches(old_side, new_side);
    for (std::uint32_t o = 0; o < old_side.members().size(); ++o)
        if (!matches.old_in_new[o]) only_old_.push_back(o);
    old_of_new_ = std::move(matches.old_of_new);
}

DiffRecord DiffRecords::operator[](std::size_t i) const {
    if (i < old_of_new_.size()) {
        const DiffSide::Member& member = new_.members()[i];
        const std::uint32_t o = old_of_new_[i];
        if (o == DiffSide::kNone) return DiffRecord{new_.name(member), DiffStatus::joined, nullptr, &member};
        return DiffRecord{new_.name(member), DiffStatus::stayed, &old_.members()[o], &member};
    }
    const DiffSide::Member& member = old_.members()[only_old_[i - old_of_new_.size()]];
    return DiffRecord{old_.name(member), DiffStatus::left, &member, nullptr};
}

void for_each_diff_record(const DiffSide& old_side, const DiffSide& new_side,
                          const std::function<void(const DiffRecord&)>& record) {
    const Matches matches(old_side, new_side);
    visit_records(old_side, new_side, matches, [&](const DiffRecord& r) { record(r); });
}

std::optional<std::int64_t> rank_of(const DiffSide::Member* member) {
    if (member == nullptr || member->rank == DiffSide::kNone) return std::nullopt;
    return member->rank;
}
std::optional<std::int64_t> level_of(const DiffSide::Member* member) {
    if (member == nullptr || member->level == DiffSide::kNone) return std::nullopt;
    return member->level;
}
std::optional<std::int64_t> experience_of(const DiffSide::Member* member) {
    if (member == nullptr || member->experience > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(member->experience);
}
std::optional<std::int64_t> difference(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a || !b) return std::nullopt;
    return *a - *b;
}

namespace {

// Where a member found only in one export stands against the other export.
enum class OnlyIn { counted, beyond, unseen };

// Whether `side` may have missed a member `other` has, wherever the member stands.
bool may_miss(const DiffSide& side, const DiffSide& other) {
    return side.may_stop_early(other) || side.starts_late(other);
}

// A member of one export missing from `other`: beyond the ranks `other` covers, unseen when `other`
// may have missed it, else joined or left as counted.
OnlyIn place_missing(const DiffSide::Member& member, const DiffSide& other, bool other_may_miss) {
    if (member.rank != DiffSide::kNone && !other.covers(member.rank)) return OnlyIn::beyond;
    return other_may_miss ? OnlyIn::unseen : OnlyIn::counted;
}

}  // namespace

namespace {

// The one walk over both exports that the lists and the counts share: each member only in NEW and
// only in OLD placed (place_missing), each member in both handed on with OLD's index.
template <typename OnlyNew, typename Both, typename OnlyOld>
void place_members(const DiffSide& old_side, const DiffSide& new_side, OnlyNew only_new, Both both, OnlyOld only_old) {
    const Matches matches(old_side, new_side);
    const auto& news = new_side.members();
    const auto& olds = old_side.members();
    const bool old_may_miss = may_miss(old_side, new_side);
    const bool new_may_miss = may_miss(new_side, old_side);
    for (std::uint32_t i = 0; i < news.size(); ++i) {
        const std::uint32_t o = matches.old_of_new[i];
        if (o == DiffSide::kNone) {
            only_new(i, place_missing(news[i], old_side, old_may_miss));
        } else {
            both(i, o);
        }
    }
    for (std::uint32_t o = 0; o < olds.size(); ++o) {
        if (!matches.old_in_new[o]) only_old(o, place_missing(olds[o], new_side, new_may_miss));
    }
}

}  // namespace

DiffClassification classify_members(const DiffSide& old_side, const DiffSide& new_side) {
    const auto& news = new_side.members();
    const auto& olds = old_side.members();
    DiffClassification lists;
    const auto only_new = [&](std::uint32_t i, OnlyIn place) {
        const DiffItem item{i, DiffSide::kNone};
        switch (place) {
        case OnlyIn::beyond: lists.beyond_old.push_back(item); break;
        case OnlyIn::unseen: lists.unseen_by_old.push_back(item); break;
        case OnlyIn::counted: lists.joined.push_back(item); break;
        }
    };
    const auto both = [&](std::uint32_t i, std::uint32_t o) {
        const DiffItem item{i, o};
        ++lists.stayed;
        const auto places = difference(rank_of(&olds[o]), rank_of(&news[i]));
        if (places && *places > 0) lists.climbed.push_back(item);
        if (places && *places < 0) lists.fell.push_back(item);
        const auto more = difference(experience_of(&news[i]), experience_of(&olds[o]));
        if (more && *more > 0) lists.gained.push_back(item);
        const auto levels = difference(level_of(&news[i]), level_of(&olds[o]));
        if (levels && *levels > 0) lists.levelled.push_back(item);
    };
    const auto only_old = [&](std::uint32_t o, OnlyIn place) {
        const DiffItem item{DiffSide::kNone, o};
        switch (place) {
        case OnlyIn::beyond: lists.beyond_new.push_back(item); break;
        case OnlyIn::unseen: lists.unseen_by_new.push_back(item); break;
        case OnlyIn::counted: lists.left.push_back(item); break;
        }
    };
    place_members(old_side, new_side, only_new, both, only_old);
    return lists;
}

JoinedAndLeft count_joined_and_left(const DiffSide& old_side, const DiffSide& new_side) {
    JoinedAndLeft counts;
    place_members(
        old_side, new_side, [&](std::uint32_t, OnlyIn place) { counts.joined += place == OnlyIn::counted; },
        [](std::uint32_t, std::uint32_t) {},
        [&](std::uint32_t, OnlyIn place) { counts.left += place == OnlyIn::counted; });
    return counts;
}

}  // namespace analysis
