// The peer a C++ developer reaches for first: the six patterns with std::regex (ECMAScript) over
// the page's bytes, every match found left to right as the parser does. It recurses deeply on
// long lines, so bench/run runs it in a child process with a stack and a time limit.
//
//   kr_std_regex_peer PAGE_FILE [REPEAT]
// Prints "seconds S" (the median CPU time of REPEAT passes, 1 by default) and "matches N" (all
// six patterns' matches in one pass).
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_pages.h"
#include "ranking/ranking_patterns.h"

namespace {

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: kr_std_regex_peer PAGE_FILE [REPEAT]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

    const std::string texts[] = {std::string(ranking::RANK_PATTERN),
                                 std::string(ranking::MEMBER_NAME_PATTERN),
                                 std::string(ranking::LEVEL_PATTERN),
                                 std::string(ranking::EXPERIENCE_PATTERN),
                                 ranking::rank_change_pattern(bench_pages::kImageHost),
                                 std::string(ranking::MEMBER_COUNT_PATTERN)};
    std::vector<std::regex> patterns;
    for (const std::string& text : texts) patterns.emplace_back(text, std::regex::ECMAScript);

    std::vector<double> seconds;
    std::size_t matches = 0;
    for (int r = 0; r < repeat; ++r) {
        const double start = cpu_seconds();
        matches = 0;
        for (const std::regex& pattern : patterns) {
            for (auto it = std::cregex_iterator(page.data(), page.data() + page.size(), pattern);
                 it != std::cregex_iterator(); ++it) {
                ++matches;
            }
        }
        seconds.push_back(cpu_seconds() - start);
    }
    std::sort(seconds.begin(), seconds.end());
    std::cout << "seconds " << seconds[seconds.size() / 2] << "\nmatches " << matches << "\n";
    return 0;
}
