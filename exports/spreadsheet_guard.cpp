/*
 * Guards a cell by putting an apostrophe before any cell that starts with optional apostrophes and
 * then a formula trigger, and unguards by taking one off, so the two are exact inverses.
 */
#include "exports/spreadsheet_guard.h"

namespace exports {

namespace {

// Whether `cell` is apostrophes (`apostrophes_at_least` of them or more) and then a trigger.
bool apostrophes_then_trigger(std::string_view cell, std::size_t apostrophes_at_least) {
    // The first non-apostrophe's index is also the count of leading apostrophes. For "''=x" it is
    // 2 and cell[2] is '='. An empty or all-apostrophe cell gives npos and counts as no trigger.
    const std::size_t apostrophes = cell.find_first_not_of('\'');
    return apostrophes != std::string_view::npos && apostrophes >= apostrophes_at_least &&
           is_formula_trigger(cell[apostrophes]);
}

}  // namespace

bool is_formula_trigger(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

bool needs_spreadsheet_guard(std::string_view cell) { return apostrophes_then_trigger(cell, 0); }

std::string guard_cell(std::string_view cell) {
    std::string guarded;
    if (needs_spreadsheet_guard(cell)) {
        guarded.reserve(cell.size() + 1);
        guarded += '\'';
    }
    guarded += cell;
    return guarded;
}

std::string unguard_cell(std::string_view cell) {
    // Needing at least one apostrophe turns "'=1" back into "=1". "'abc" stays as it is, because
    // guard_cell never adds an apostrophe to it.
    if (apostrophes_then_trigger(cell, 1)) cell.remove_prefix(1);
    return std::string(cell);
}

}  // namespace exports
