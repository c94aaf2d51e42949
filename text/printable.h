// The one rule for showing a text from a page or a file where its invisible characters would do
// harm: the command line's terminal reports and messages, and the window's ranking list, where a
// member name that begins with a tab or a line break would otherwise show as an empty cell.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `text` (UTF-8) safe to show: each control character (C0, DEL, C1: an escape sequence from a
// crafted file would retitle or clear a terminal, a tab or line break would break a table's lines or
// leave a list's cell blank), each line or paragraph separator, each bidirectional control (the
// embeddings and overrides U+202A..U+202E, the isolates U+2066..U+2069 and the marks U+200E, U+200F,
// U+061C, which reorder what follows them on the line) and each byte that is not valid UTF-8
// becomes U+FFFD, the replacement character, which every font shows.
std::string printable(std::string_view text);

}  // namespace text
