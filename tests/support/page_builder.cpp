#include "tests/support/page_builder.h"

#include <algorithm>

#include "ranking/ranking_page.h"
#include "text/gbk.h"

namespace testing_support {

sample_forum::Member test_member(int rank, const std::string& name_prefix) {
    sample_forum::Member member;
    member.rank = rank;
    member.name = name_prefix + std::to_string(rank);
    member.level = 1 + rank % 18;
    member.experience = 100000 - rank;
    member.change = static_cast<sample_forum::RankChange>(rank % 3);
    member.change_amount = member.change == sample_forum::RankChange::unchanged ? 0 : rank % 7;
    return member;
}

std::string ranking_page(int first_rank, int rows, const std::optional<std::string>& member_count,
                         const std::string& name_prefix, std::string_view image_host) {
    sample_forum::PageContents contents;
    contents.forum_name = "test";
    contents.page = std::max(1, (first_rank - 1) / ranking::PAGE_SIZE + 1);
    contents.pages = contents.page;
    for (int i = 0; i < rows; ++i) contents.members.push_back(test_member(first_rank + i, name_prefix));
    contents.member_count_text = member_count;
    return sample_forum::page_of(contents, image_host);
}

std::string forum_page(const TestForum& forum, const std::string& forum_name, int page) {
    const int per_page = ranking::PAGE_SIZE;
    const int pages = (forum.members + per_page - 1) / per_page;
    const int rows = page >= 1 && page <= pages ? std::min(per_page, forum.members - (page - 1) * per_page) : 0;
    std::optional<std::string> count;
    if (forum.states_count) count = forum.count_text.value_or(std::to_string(forum.members));
    return ranking_page((page - 1) * per_page + 1, rows, count, forum_name + "成员");
}

}  // namespace testing_support
