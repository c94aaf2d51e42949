// The members at each level of a sample forum as the sample forum itself draws them, rank by rank:
// what a count of its levels from the pages (the command line's `levels`, the window's 等级分布…)
// must come to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sample_server/sample_forum.h"

namespace testing_support {

// The members at each level (index 1 to 18) of ranks 1 to `last` of `forum`.
inline std::vector<std::int64_t> drawn_levels(const std::string& forum, std::int32_t last) {
    std::vector<std::int64_t> levels(19, 0);
    for (std::int32_t rank = 1; rank <= last; ++rank) ++levels.at(sample_forum::member_at(forum, rank).level);
    return levels;
}

}  // namespace testing_support
