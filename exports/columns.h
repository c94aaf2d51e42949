// The columns of an export, in the order every format writes them: the CSV header, the JSON Lines
// keys and the workbook's first row all come from this one list.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace exports {

inline constexpr std::size_t kColumnCount = 7;
inline constexpr std::array<std::string_view, kColumnCount> kColumns = {"forum", "page",       "rank",       "name",
                                                                        "level", "experience", "rank_change"};

// The CSV header line, with its line end.
inline constexpr std::string_view kCsvHeader = "forum,page,rank,name,level,experience,rank_change\n";

namespace detail {
constexpr bool header_lists_the_columns() {
    std::size_t at = 0;
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        if (kCsvHeader.substr(at, kColumns[i].size()) != kColumns[i]) return false;
        at += kColumns[i].size();
        if (kCsvHeader[at] != (i + 1 == kColumnCount ? '\n' : ',')) return false;
        ++at;
    }
    return at == kCsvHeader.size();
}
}  // namespace detail
static_assert(detail::header_lists_the_columns(), "the CSV header is the columns joined by commas");

}  // namespace exports
