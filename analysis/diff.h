// Comparing two exports of one forum: who joined, who left, who stayed, and how each member who
// stayed moved. Members are matched by name, exactly as read back (the spreadsheet guard taken off).
//
// Each export is held compactly, as the comparison of two rankings of 200,000 members each must fit
// in a few dozen megabytes: the names of one export in a name index (exports/name_index.h) and a
// fixed-size record of numbers per member. Nothing is kept per row beyond that.
//
// The records come in this order: the members of NEW in NEW's order, then those only in OLD in
// OLD's order.
//
// Two exports need not cover the same ranks: one may have stopped early, or been taken with --from or
// --to. A member found in only one export is joined (or left) only where the other export shows
// that the member was not (or is no longer) in the forum:
//
// - Its rank lies within the other export's first to last rank. A member beyond them is no evidence
//   of joining or leaving: the other export never reached that rank.
// - And the other export reaches every rank the member could have moved to. It does not when it may
//   have stopped early: its last rank ends a page (a multiple of 20: the service's list ends on a
//   page of fewer members, so a full last page may be where an export stopped rather than where
//   the list ended) and it reaches no further than this export. Nor when it starts late: its first
//   rank is above 1 and no earlier than this export's. A member missing from such an export may
//   just have moved past its last rank (or above its first), whatever its rank in this one, since a
//   member can move any number of places between two exports.
//
// Such members keep the status joined or left in the records (the status says which export the
// member is in), but the text report counts and lists them apart ("not in new, which stops at rank
// 100"), so that its counts of joined and left members hold only what the two exports show. An
// export of a forum whose members fill its last page cannot be told from one that stopped there: a
// member only in the other then counts apart too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/export_members.h"
#include "exports/name_index.h"
#include "exports/reader.h"

namespace analysis {

// One export, read for comparing.
class DiffSide {
public:
    static constexpr std::uint32_t kNone = exports::NameIndex::kNone;
    static constexpr std::uint64_t kNoExperience = 0xFFFFFFFFFFFFFFFF;

    // A member's name is the name numbered as the member in the side's name index.
    struct Member {
        std::uint32_t rank;        // kNone: the cell is not decimal digits (or too large)
        std::uint32_t level;       // kNone likewise
        std::uint64_t experience;  // kNoExperience likewise
    };

    explicit DiffSide(std::string file) : rows_(std::move(file)) {}

    // Takes one row; a name already taken keeps its first row (analysis/export_members.h). Throws
    // ExportReadError when the row's forum is not the forum of the rows before it.
    void add(const exports::ExportRowView& row);
    // The same for reading a whole file fast: the row's forum is checked at once, but its name is
    // taken (numbered, or counted as a repeat) only some rows later, its slot of the name index
    // loaded meanwhile, so that taking it seldom waits for memory. settle() takes the names still
    // waiting; the side is whole only after it. add() after add_soon() settles first.
    void add_soon(const exports::ExportRowView& row);
    void settle();
    // Makes room for the members of an export of `file_bytes` bytes (decoded, when it is kept
    // compressed) at once, so that the arena and the records are not copied as they grow; never
    // for more than a large forum has, whatever the size the file claims (a sparse file of 40 GB
    // holds no members to speak of).
    void reserve_for(std::uint64_t file_bytes);
    // Forgets every row (the reader reads the file again).
    void clear();

    const std::string& file() const { return rows_.file(); }
    const std::optional<std::string>& forum() const { return rows_.forum(); }
    const std::vector<Member>& members() const { return members_; }
    std::string_view name(const Member& member) const {
        return rows_.names().name(static_cast<std::uint32_t>(&member - members_.data()));
    }
    // The member named `name`, or kNone.
    std::uint32_t find(std::string_view name) const { return rows_.names().find(name); }
    // Its names, member i's numbered i.
    const exports::NameIndex& names() const { return rows_.names(); }

    // The ranks it covers: its first and last rank (kNone when no member has one).
    std::uint32_t first_rank() const { return first_rank_; }
    std::uint32_t last_rank() const { return last_rank_; }
    bool covers(std::uint32_t rank) const {
        return rank != kNone && (whole_ || (rank >= first_rank_ && rank <= last_rank_));
    }
    // A side known to hold the forum's whole ranking (a snapshot the folder's record holds): it
    // covers every rank, and a member missing from it is not in the forum.
    void set_whole(bool whole) { whole_ = whole; }
    bool whole() const { return whole_; }
    // Whether, compared with `other`, it may have stopped early or starts late (see above): a
    // member missing from it may be in the forum still, past its last rank or above its first.
    bool may_stop_early(const DiffSide& other) const;
    bool starts_late(const DiffSide& other) const;

    // Rows dropped because their name came earlier in the file, and the first of them.
    const RepeatedNames& repeated_names() const { return rows_.repeats(); }
    std::size_t repeats() const { return rows_.repeats().rows; }
    const std::string& first_repeat() const { return rows_.repeats().first; }
    std::size_t first_repeat_line() const { return rows_.repeats().first_line; }

private:
    // A row whose name waits to be taken: its name copied (the row's views hold only during the
    // call), its hash, line and numbers.
    struct Waiting {
        std::string name;
        std::uint32_t hash = 0;
        std::size_t line = 0;
        Member member{};
    };
    static constexpr std::size_t kWaiting = 16;
    void take(std::string_view name, std::uint32_t hash, std::size_t line, const Member& member);
    void take_oldest_waiting();

    Waiting waiting_[kWaiting];
    std::size_t waiting_first_ = 0;
    std::size_t waiting_count_ = 0;
    ExportMembers rows_;  // member i is name i
    std::vector<Member> members_;
    std::uint32_t first_rank_ = kNone;
    std::uint32_t last_rank_ = 0;
    bool whole_ = false;
};

// The ranks of a page of the service's ranking: an export's pages are full but for the list's last.
inline constexpr std::uint32_t kRanksPerPage = 20;

// Reads the export `file` into `side` (exports/reader.h); throws ExportReadError, also when the file
// holds more than memory does ("FILE: too large to compare").
void read_diff_side(DiffSide& side);

// Reads both exports at once, each on a thread of its own (the two are independent until they are
// compared); when both fail, OLD's error is the one thrown.
void read_diff_sides(DiffSide& old_side, DiffSide& new_side);

enum class DiffStatus { joined, left, stayed };

// One member of either export, compared.
struct DiffRecord {
    std::string_view name;
    DiffStatus status;
    const DiffSide::Member* old_member;  // nullptr: not in OLD
    const DiffSide::Member* new_member;  // nullptr: not in NEW
};

// Calls `record` for each member, NEW's in NEW's order, then those only in OLD in OLD's order.
void for_each_diff_record(const DiffSide& old_side, const DiffSide& new_side,
                          const std::function<void(const DiffRecord&)>& record);

// The same records by their place in that order, so that parts of them can be written on threads
// of their own. Holds the two sides by reference.
class DiffRecords {
public:
    DiffRecords(const DiffSide& old_side, const DiffSide& new_side);
    std::size_t size() const { return old_of_new_.size() + only_old_.size(); }
    DiffRecord operator[](std::size_t i) const;
    // Has record i's member of OLD loaded, which lies anywhere in OLD's members: a writer asks for
    // it some records ahead.
    void prefetch(std::size_t i) const {
        if (i < old_of_new_.size() && old_of_new_[i] != DiffSide::kNone)
            __builtin_prefetch(&old_.members()[old_of_new_[i]]);
    }

private:
    const DiffSide& old_;
    const DiffSide& new_;
    std::vector<std::uint32_t> old_of_new_;  // OLD's member of each of NEW's, or kNone
    std::vector<std::uint32_t> only_old_;    // OLD's members that NEW has not, in OLD's order
};

// A member's figures as numbers: none where the member is not in that export or its cell is not
// decimal digits. (The reader refuses an experience past 2^63 - 1, so any two subtract.)
std::optional<std::int64_t> rank_of(const DiffSide::Member* member);
std::optional<std::int64_t> level_of(const DiffSide::Member* member);
std::optional<std::int64_t> experience_of(const DiffSide::Member* member);
// a - b, none when either is none.
std::optional<std::int64_t> difference(std::optional<std::int64_t> a, std::optional<std::int64_t> b);

// A member of the comparison by its place in each export.
struct DiffItem {
    std::uint32_t new_index;  // DiffSide::kNone: only in OLD
    std::uint32_t old_index;  // DiffSide::kNone: only in NEW
};

// Who is where: each member of either export in the lists the text report shows, in NEW's order
// (then OLD's for those only in OLD). A member only in NEW is joined; or beyond_old when its rank
// lies outside OLD's ranks; or unseen_by_old when OLD may have stopped early or starts late (see
// above), so that the member may have been in the forum at a rank OLD did not reach. Likewise left,
// beyond_new and unseen_by_new. A member in both counts as stayed and is listed in each of climbed,
// fell, gained (experience) and levelled that its figures put it in.
struct DiffClassification {
    std::vector<DiffItem> joined;
    std::vector<DiffItem> left;
    std::vector<DiffItem> beyond_old;
    std::vector<DiffItem> beyond_new;
    std::vector<DiffItem> unseen_by_old;
    std::vector<DiffItem> unseen_by_new;
    std::vector<DiffItem> climbed;
    std::vector<DiffItem> fell;
    std::vector<DiffItem> gained;
    std::vector<DiffItem> levelled;
    std::size_t stayed = 0;
};
DiffClassification classify_members(const DiffSide& old_side, const DiffSide& new_side);

// The sizes of classify_members' joined and left lists, without the lists.
struct JoinedAndLeft {
    std::size_t joined = 0;
    std::size_t left = 0;
};
JoinedAndLeft count_joined_and_left(const DiffSide& old_side, const DiffSide& new_side);

}  // namespace analysis
