/*
 * Looks each watched name up in the old and new diff sides and records whether it stayed, joined,
 * left or is in neither, with its rank, level and experience on each side. The moves then become a
 * DiffTable for the text report. watched_name_fault checks a name on its own, before any lookup,
 * for emptiness, bad UTF-8 and characters that would disturb a terminal line.
 */
#include "analysis/watched.h"

#include <algorithm>

#include "text/utf8.h"

namespace analysis {

// A change of experience alone does not count as a move, and an absent name never moves.
bool WatchedMove::moved() const {
    return status == WatchedStatus::joined || status == WatchedStatus::left ||
           (status == WatchedStatus::stayed && (old_rank != new_rank || old_level != new_level));
}

std::vector<WatchedMove> watched_moves(const DiffSide& old_side, const DiffSide& new_side,
                                       const std::vector<std::string>& names) {
    std::vector<WatchedMove> moves;
    for (const std::string& name : names) {
        // Repeats are found by scanning the moves built so far, so the first occurrence keeps its
        // place in the list.
        const bool again =
            std::any_of(moves.begin(), moves.end(), [&](const WatchedMove& m) { return m.name == name; });
        if (again) continue;
        WatchedMove& move = moves.emplace_back();
        move.name = name;
        // find gives DiffSide::kNone for a name a side lacks; the member pointer is then null.
        const std::uint32_t old_index = old_side.find(name);
        const std::uint32_t new_index = new_side.find(name);
        const DiffSide::Member* old_member = old_index == DiffSide::kNone ? nullptr : &old_side.members()[old_index];
        const DiffSide::Member* new_member = new_index == DiffSide::kNone ? nullptr : &new_side.members()[new_index];
        // Both sides present gives stayed; for example, a name only in the new side gives joined.
        move.status = old_member && new_member ? WatchedStatus::stayed
                      : new_member             ? WatchedStatus::joined
                      : old_member             ? WatchedStatus::left
                                               : WatchedStatus::absent;
        move.old_rank = rank_of(old_member);
        move.new_rank = rank_of(new_member);
        move.old_level = level_of(old_member);
        move.new_level = level_of(new_member);
        move.old_experience = experience_of(old_member);
        move.new_experience = experience_of(new_member);
    }
    return moves;
}

DiffTable watched_table(const std::vector<WatchedMove>& moves) {
    DiffTable table;
    table.title = "watched";
    table.order = "as listed";
    table.members = moves.size();
    table.headers = {"old rank", "new rank", "old level", "new level"};
    for (const WatchedMove& move : moves) {
        // Absent names get a row too, so table.members always equals the number of moves.
        table.rows.push_back({{move.old_rank, move.new_rank, move.old_level, move.new_level}, move.name});
    }
    return table;
}

namespace {

// Embeddings and overrides, isolates, and the left-to-right, right-to-left and Arabic letter
// marks.
bool is_bidi_control(char32_t code) {
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0x200E ||
           code == 0x200F || code == 0x061C;
}

// C0 controls, DEL with the C1 range, and the Unicode line and paragraph separators.
bool is_control(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

}  // namespace

std::optional<WatchedNameFault> watched_name_fault(std::string_view name) {
    if (name.empty()) return WatchedNameFault::empty;
    // Validity is checked first so the loop decodes only well-formed sequences; the first bad code
    // point decides the fault, so "a\tb" gives control_character.
    if (!text::is_valid_utf8(name)) return WatchedNameFault::invalid_utf8;
    while (!name.empty()) {
        char32_t code = 0;
        const std::size_t length = text::utf8_sequence(name, code);
        if (is_control(code)) return WatchedNameFault::control_character;
        if (is_bidi_control(code)) return WatchedNameFault::bidi_control;
        name.remove_prefix(length);
    }
    return std::nullopt;
}

}  // namespace analysis
