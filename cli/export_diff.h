// Comparing two exports of one forum: who joined, who left, who stayed, and how each member who
// stayed moved. Members are matched by name, exactly as read back (the spreadsheet guard taken off).
//
// Each export is held compactly, as the comparison of two rankings of 200,000 members each must fit
// in a few dozen megabytes: the names of one export in one arena, a fixed-size record of numbers per
// member, and an open-addressing index from name to member. Nothing is kept per row beyond that.
//
// The records come in this order: the members of NEW in NEW's order, then those only in OLD in
// OLD's order.
//
// Two exports need not cover the same ranks (an export that stopped early, one taken with --from or
// --to). A member in only one export whose rank lies outside the ranks the other export covers (from
// its first to its last rank) is no evidence of joining or leaving: the other export never reached
// that rank. Such a member keeps the status the rule gives (joined or left) in the records, but the
// text report counts and lists them apart ("beyond OLD's ranks"), so that the headline counts of
// joined and left members hold only what both exports saw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/export_reader.h"

namespace cli {

// One export, read for comparing.
class DiffSide {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static constexpr std::uint64_t kNoExperience = 0xFFFFFFFFFFFFFFFF;

    struct Member {
        std::uint32_t name_offset;
        std::uint32_t name_size;
        std::uint32_t rank;        // kNone: the cell is not decimal digits (or too large)
        std::uint32_t level;       // kNone likewise
        std::uint64_t experience;  // kNoExperience likewise
    };

    explicit DiffSide(std::string file) : file_(std::move(file)) {}

    // Takes one row; a name already taken keeps its first row. Throws ExportReadError when the
    // row's forum is not the forum of the rows before it.
    void add(const ExportRowView& row);
    // Makes room for the members of a file of `file_bytes` bytes at once, so that the arena and the
    // records are not copied as they grow.
    void reserve_for(std::uint64_t file_bytes);
    // Forgets every row (the reader reads the file again).
    void clear();

    const std::string& file() const { return file_; }
    const std::optional<std::string>& forum() const { return forum_; }
    const std::vector<Member>& members() const { return members_; }
    std::string_view name(const Member& member) const {
        return std::string_view(names_).substr(member.name_offset, member.name_size);
    }
    // The member named `name`, or kNone.
    std::uint32_t find(std::string_view name) const;

    // The ranks it covers: its first and last rank (kNone when no member has one).
    std::uint32_t first_rank() const { return first_rank_; }
    std::uint32_t last_rank() const { return last_rank_; }
    bool covers(std::uint32_t rank) const { return rank != kNone && rank >= first_rank_ && rank <= last_rank_; }

    // Rows dropped because their name came earlier in the file, and the first of them.
    std::size_t repeats() const { return repeats_; }
    const std::string& first_repeat() const { return first_repeat_; }
    std::size_t first_repeat_line() const { return first_repeat_line_; }

private:
    void grow_index();

    std::string file_;
    std::optional<std::string> forum_;
    std::string names_;
    std::vector<Member> members_;
    // Open addressing, linear probing: each slot holds a member's index + 1 (0: empty) and the low
    // bits of its name's hash.
    struct Slot {
        std::uint32_t member_plus_one;
        std::uint32_t hash;
    };
    std::vector<Slot> slots_;
    std::uint32_t first_rank_ = kNone;
    std::uint32_t last_rank_ = 0;
    std::size_t repeats_ = 0;
    std::string first_repeat_;
    std::size_t first_repeat_line_ = 0;
};

// Reads the export `file` into `side` (cli/export_reader.h); throws ExportReadError.
void read_diff_side(DiffSide& side);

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

// Where the report goes: `out` is flushed (written on) whenever it holds enough, and at the end.
class DiffOutput {
public:
    virtual ~DiffOutput() = default;
    std::string out;
    void maybe_flush() {
        if (out.size() >= (1u << 16)) flush();
    }
    virtual void flush() = 0;
};

enum class DiffFormat { text, csv, jsonl };

// The records as CSV (a header line, RFC 4180, names with the spreadsheet guard) or JSON Lines:
// name, status, old_rank, new_rank, places_up, old_level, new_level, old_experience,
// new_experience, experience_gained; numbers as numbers, empty (CSV) or null (JSON) where they do
// not apply or the export's cell is not decimal digits.
void write_diff_records(const DiffSide& old_side, const DiffSide& new_side, DiffFormat format, DiffOutput& output);

// The text report for a terminal: what each export covers, the counts, and the top `top` (0: all)
// of each list, as tables that fit 80 columns.
void write_diff_report(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output);

}  // namespace cli
