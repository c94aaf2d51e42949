// Keeping a spreadsheet from running what a member wrote. A spreadsheet that opens a CSV file
// takes a cell beginning with "=", "+", "-" or "@" (and, in some, a tab or a carriage return
// before one) as a formula: a member named "=HYPERLINK(...)" becomes a live link. A leading
// apostrophe makes it show the cell as text, as OWASP advises for CSV files.
//
// The guard must not make two members one when the file is read back, so it also guards a cell
// that already begins with apostrophes followed by one of those characters: taking one apostrophe
// off again gives back every cell exactly, whatever it held (unguard_cell(guard_cell(x)) == x).
#pragma once

#include <string>
#include <string_view>

namespace exports {

// "=", "+", "-", "@", a tab or a carriage return: the first characters a spreadsheet may run.
bool is_formula_trigger(char c);

// Whether guard_cell adds an apostrophe to `cell`: it begins with a trigger, or with one or more
// apostrophes and then a trigger.
bool needs_spreadsheet_guard(std::string_view cell);

// `cell` with one apostrophe put in front when needs_spreadsheet_guard, else unchanged.
std::string guard_cell(std::string_view cell);

// The cell as it was before guard_cell: one leading apostrophe taken off a cell that begins with
// one or more apostrophes and then a trigger; any other cell unchanged. Only for cells written
// guarded: a file written raw is read back as it is.
std::string unguard_cell(std::string_view cell);

}  // namespace exports
