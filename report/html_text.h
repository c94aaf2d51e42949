// Text from an export on an HTML page: every forum and member name goes through here, so that
// nothing a file holds ever becomes markup. A name is escaped for where it stands (element content
// or a quoted attribute), shown with its control and bidirectional characters as U+FFFD (as the
// text reports show them, exports/display_width.h) and isolated in <bdi>, so that a name written
// right to left cannot turn the rest of its line around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace report {

// `text` with & < > " ' written as character references: safe in element content and in an
// attribute value in double or single quotes. Bytes are otherwise kept as they are.
void append_escaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

// A name (or forum) from a file, as element content: printable (control and bidirectional
// characters, invalid UTF-8 as U+FFFD), escaped, in <bdi>. One wider than `columns` terminal
// columns (0: never cut) is cut there with "…" and the whole name is kept in the element's title.
void append_name(std::string& out, std::string_view name, std::size_t columns = 0);

// "1,234": a count as the page shows it.
std::string count_text(std::uint64_t number);
// "3,356 members", "1 member".
std::string members_text(std::uint64_t number);

}  // namespace report
