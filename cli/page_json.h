// A parsed ranking page as parse and fetch print it: one JSON object on stdout, the parser's own
// result with every text turned from GBK into UTF-8 (an invalid byte becomes U+FFFD) and nothing
// else changed, character references included:
//   {"member_count":"615","rows":[["1","name","18","123456","↑3"],...],"warnings":[...]}
// "member_count" is null when the page states no count; "warnings" names what may be wrong with
// the page's columns, and one warning line goes to stderr too.
#pragma once

#include "ranking/ranking_page.h"

namespace cli {

// Prints the page; throws CommandError (status 1) when stdout cannot be written.
void print_page(const ranking::RankingPage& page);

}  // namespace cli
