// How many terminal columns a UTF-8 text takes, and padding to line texts up in columns, for the
// text reports of the commands that read exports: a Chinese member name takes two columns a
// character, so padding by bytes or by characters would push every later column out of line.
//
// The widths follow what terminals do (as wcwidth does): East Asian Wide and Fullwidth characters
// (CJK ideographs, kana, Hangul syllables, fullwidth forms, most emoji) take 2 columns; combining
// marks, zero-width characters (U+200B..U+200F, the word joiner, the byte-order mark), variation
// selectors and tag characters take 0; every other character takes 1. A byte that does not begin a
// valid UTF-8 sequence counts 1 column (a terminal shows it as one replacement character).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/printable.h"

namespace exports {

// The columns one code point takes: 0, 1 or 2.
int code_point_width(std::uint32_t code);

// The columns `text` takes.
std::size_t display_width(std::string_view text);

// `text` safe to show on a terminal, in a table or a message: text/printable.h's rule, which the
// window's list shares (each control character, separator, bidirectional control and invalid byte
// becomes U+FFFD). Every text from a file or a page that the command line shows goes through it.
using text::printable;

// `text` cut to at most `columns` columns, ending with "…" when something was cut off (never cutting
// a character in two).
std::string fit_width(std::string_view text, std::size_t columns);

// `text` followed (pad_right) or preceded (pad_left) by spaces up to `columns` columns; a text
// already as wide or wider is returned as it is.
std::string pad_right(std::string_view text, std::size_t columns);
std::string pad_left(std::string_view text, std::size_t columns);

// "1,234,567": the number with a comma between groups of three digits, as the reports print counts.
std::string grouped(std::uint64_t number);

}  // namespace exports
