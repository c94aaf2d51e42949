// Watched members: where each stands in two snapshots whatever the size of the move, and which
// names can be watched at all.
#include "analysis/watched.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using analysis::DiffSide;
using analysis::WatchedMove;
using analysis::WatchedNameFault;
using analysis::WatchedStatus;

// A snapshot of members {name, rank, level}, one row each.
struct Row {
    // The rank and level are given as text, the way an export file holds them, and fill passes
    // them on unchanged.
    std::string name, rank, level;
};
void fill(DiffSide& side, const std::vector<Row>& rows) {
    std::size_t line = 2;
    for (const Row& row : rows) {
        side.add(exports::ExportRowView{"f", "1", row.rank, row.name, row.level, "100", "-", line++, 0, 0});
    }
}

// Of the six watched names, c moves from rank 3 and level 7 to rank 1 and level 8, b is only in
// the old snapshot and e only in the new one. d is unchanged and zz is in neither. "a" stands in
// both snapshots but is not reported, because it is not watched.
TEST(WatchedMoves, EachNameOnceWithWhereItStoodAndWhetherItMoved) {
    DiffSide old_side("old.csv");
    DiffSide new_side("new.csv");
    fill(old_side, {{"a", "1", "9"}, {"b", "2", "8"}, {"c", "3", "7"}, {"d", "4", "7"}});
    fill(new_side, {{"c", "1", "8"}, {"a", "2", "9"}, {"d", "4", "7"}, {"e", "5", "1"}});
    // "c" is asked for twice but comes back once, so six names give five moves, in the order each
    // name was first asked for.
    const std::vector<WatchedMove> moves = analysis::watched_moves(old_side, new_side, {"c", "b", "e", "d", "zz", "c"});
    struct Expected {
        std::string name;
        WatchedStatus status;
        std::optional<std::int64_t> old_rank, new_rank, old_level, new_level;
        bool moved;
    };
    // A missing side is an empty optional, not 0. moved() is true for c, b and e and false for d
    // and zz, so an absent name never counts as moved.
    const Expected expected[] = {
        {"c", WatchedStatus::stayed, 3, 1, 7, 8, true},       {"b", WatchedStatus::left, 2, {}, 8, {}, true},
        {"e", WatchedStatus::joined, {}, 5, {}, 1, true},     {"d", WatchedStatus::stayed, 4, 4, 7, 7, false},
        {"zz", WatchedStatus::absent, {}, {}, {}, {}, false},
    };
    ASSERT_EQ(moves.size(), std::size(expected));
    for (std::size_t i = 0; i < moves.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(moves[i].name, expected[i].name);
        EXPECT_EQ(moves[i].status, expected[i].status);
        EXPECT_EQ(moves[i].old_rank, expected[i].old_rank);
        EXPECT_EQ(moves[i].new_rank, expected[i].new_rank);
        EXPECT_EQ(moves[i].old_level, expected[i].old_level);
        EXPECT_EQ(moves[i].new_level, expected[i].new_level);
        EXPECT_EQ(moves[i].moved(), expected[i].moved);
    }
    // Row 1 is b, and its values are old rank, new rank, old level and new level, in that order.
    // The side b left keeps empty cells, so 2, empty, 8, empty.
    const analysis::DiffTable table = analysis::watched_table(moves);
    ASSERT_EQ(table.rows.size(), moves.size());
    EXPECT_EQ(table.rows[1].values, (std::vector<std::optional<std::int64_t>>{2, {}, 8, {}}));
}

// A name with CJK letters, '&' and digits passes, and so does one with a plain space. Each failing
// name gets one fault: empty, bytes that are not UTF-8, a control character (tab, ESC, U+2028), or
// a bidi control (U+202E, U+2066).
TEST(WatchedNames, OnlyNamesThatShowAsThemselvesCanBeWatched) {
    struct Case {
        std::string name;
        std::optional<WatchedNameFault> fault;
    };
    const Case cases[] = {
        {"山&鱼956829", std::nullopt},
        {"a b", std::nullopt},
        {"", WatchedNameFault::empty},
        {"\xFF\xFE", WatchedNameFault::invalid_utf8},
        {"a\tb", WatchedNameFault::control_character},
        {"a\x1b[2Jb", WatchedNameFault::control_character},
        {"a\xE2\x80\xA8", WatchedNameFault::control_character},  // U+2028, a line separator
        {"\xE2\x80\xAE"
         "abc",
         WatchedNameFault::bidi_control},                     // U+202E, right-to-left override
        {"abc\xE2\x81\xA6", WatchedNameFault::bidi_control},  // U+2066, an isolate
    };
    // SCOPED_TRACE puts the name into any failure message, so a failing case can be told from the
    // others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analysis::watched_name_fault(c.name), c.fault);
    }
}

}  // namespace
