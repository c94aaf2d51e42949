// Generated GBK ranking pages for the benchmarks, each with the result the parser must give for
// it. Generation is deterministic: every benchmark process builds the same bytes for a page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ranking/ranking_page.h"

namespace bench_pages {

// The image host every generated page uses (the tool's default).
inline constexpr std::string_view kImageHost = "static.tieba.baidu.com";

struct BenchPage {
    std::string name;
    std::string bytes;              // GBK
    ranking::RankingPage expected;  // what parse() must return
};

// 20 ranked members inside a page of about 60 KB: a head of styles, scripts and navigation, the
// member count, the list, a foot.
BenchPage realistic_page();

// 4,000 ranked members in about 10 MB: the same markup, each row followed by about 2 KB of the
// other markup a member's row carries.
BenchPage large_page();

// About 5 MB x `scale` of near-misses: 20 lines, each of about 256 KB x `scale`, made of
// thousands of pattern starts that never close on their line (rank, name, level, experience,
// rank-change image and member count), then the 20 real rows and the count at the very end.
// The scale lengthens the lines, so work that grows with the square of a line's length shows.
BenchPage adversarial_page(int scale);

// The pages by name: "realistic", "large", "adversarial_1x", "adversarial_2x", "adversarial_4x".
std::vector<std::string> page_names();
BenchPage page_by_name(std::string_view name);

// The six literal starts of the patterns, in pattern order (the member count's in GBK).
std::vector<std::string> literal_prefixes();

}  // namespace bench_pages
