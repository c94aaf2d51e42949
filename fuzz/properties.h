// The rules the fuzz targets hold the code to, shared with the regular test suite: every input a
// fuzzer ever broke a rule with is kept under fuzz/regressions/ and replayed by the tests.
#pragma once

#include <string>
#include <string_view>

namespace fuzz_properties {

// Parses `page` with the default image host and checks the result against the pairing rules
// (one row per rank match, match k of every pattern in row k, with the matches found by PCRE2
// directly rather than through platform::Regex) and the shapes the patterns allow.
// Returns the first rule broken, or "" when all hold.
std::string ranking_page_violation(std::string_view page);

// Runs `bytes` through gbk_to_utf8, utf8_to_gbk and decode_character_references and checks what
// each promises. Returns the first rule broken, or "" when all hold.
std::string text_conversion_violation(std::string_view bytes);

}  // namespace fuzz_properties

namespace fuzz_properties {

// Reads `bytes` as an export file (cli/export_reader.h) and checks what the reader promises: rows
// or one error of the form "line N: ...", the same whatever chunks the bytes arrive in; rows that,
// written again as an export writes them, read back the same; --resume's reading of the same bytes
// ends in a resume point or an error, never anything else. Returns the first rule broken, or "".
std::string export_reader_violation(std::string_view bytes);

}  // namespace fuzz_properties
