// Whole ranking pages for the tests and benchmarks, written by the sample forum's page writer, so
// that every page a test serves is marked up as the sample server (and the service) marks it up.
// A test chooses the rows and the member count; the writer does the markup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sample_server/sample_forum.h"

namespace testing_support {

// Where the builder's rank-change images live by default (the window fixture's image host).
inline constexpr std::string_view kTestImageHost = "img.test";

// The member at `rank` of a test forum: named "<name_prefix><rank>" (UTF-8), level 1 + rank % 18,
// experience 100000 - rank, rank change by rank % 3 (0 unchanged, 1 up, 2 down) and amount
// rank % 7. An unchanged rank shows an empty amount, as on the service.
sample_forum::Member test_member(int rank, const std::string& name_prefix);

// A ranking page, GBK: `rows` test members from `first_rank` on (20 to a page, so it is page
// (first_rank - 1) / 20 + 1), stating `member_count` as the count (none: no count on the page).
std::string ranking_page(int first_rank, int rows, const std::optional<std::string>& member_count,
                         const std::string& name_prefix = "成员", std::string_view image_host = kTestImageHost);

// One forum as a test's loopback server serves it: its members and whether pages state the count.
struct TestForum {
    explicit TestForum(int members = 0, bool states_count = true, std::optional<std::string> count_text = {})
        : members(members), states_count(states_count), count_text(std::move(count_text)) {}
    int members;
    bool states_count;
    std::optional<std::string> count_text;  // overrides the stated count, e.g. "" for an empty one
};

// Page `page` of `forum`, whose members are named "<forum_name>成员<rank>": 20 to a page, and a
// page outside 1 to the last page lists nobody (it still states the count).
std::string forum_page(const TestForum& forum, const std::string& forum_name, int page);

}  // namespace testing_support
