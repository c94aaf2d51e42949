// The sample forum's pages in the service's markup: a ranking page from what it shows (page_of) or
// from a forum (ranking_page), and the PageWriter that puts a page together as UTF-8 and writes
// it as GBK, as every page of the sample forum is written.
//
// How a page is marked up, as the service does it (and as scrapers of the service rely on): each
// member is one line, `<tr class="drl_list_item">` with no white space between its cells:
//   <td class="drl_item_index"><p class="drl_item_index_1">1</p></td>   (_1 _2 _3, then _nor)
//   <td class="drl_item_name"><div class="drl_item_card[ drl_item_vip]"><a href="/home/main?un=
//     NAME&fr=furank" class="drl_item_name_top|drl_item_name_nor" target="_blank" username="NAME">
//     NAME</a></div></td>
//   <td class="drl_item_title"><div class="bg_lvN">TITLE</div></td>
//   <td class="drl_item_exp"><span>POINTS</span></td>
//   <td class="drl_item_status"><img src="http://IMAGE_HOST/tb/static-member/img/furank_num_K.png"
//     title=""><span>AMOUNT</span></td>
// The count is `本吧会员数：<span class="drl_info_txt_gray">N</span>`, and the pager is
// `<ul class="p_rank_pager" data-field='{"cur_page":P,"total_num":PAGES}'>`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sample_server/forums.h"

namespace sample_forum {

// The page is put together as UTF-8 and written as GBK at the end, which also turns every
// character outside GBK into a numeric character reference, as a GBK page does.
class PageWriter {
public:
    PageWriter& operator<<(std::string_view text) {
        out_ += text;
        return *this;
    }
    PageWriter& operator<<(std::int64_t number) {
        out_ += std::to_string(number);
        return *this;
    }
    // What has been written, as GBK bytes.
    std::string gbk() const;

private:
    std::string out_;
};

// The member's name as the page writes it: HTML-escaped, then GBK with a numeric character
// reference for every character GBK lacks.
std::string name_as_written(const Member& member);

// HTML escaping of UTF-8 text: & < > " and ' become &amp; &lt; &gt; &quot; &#39;.
std::string escape_html(std::string_view utf8);

// What one ranking page shows: the forum it belongs to, where it stands in the forum's pages, its
// member rows and the member count it states.
struct PageContents {
    std::string forum_name;  // the raw GBK bytes of the name
    std::int32_t page = 1;
    std::int32_t pages = 0;  // how many pages the pager offers
    std::vector<Member> members;
    // The text after "本吧会员数" (UTF-8; digits on the service, but any text is written as given);
    // none: the page states no count.
    std::optional<std::string> member_count_text;
};

// The whole page (GBK bytes) showing `contents` in the service's markup, with the rank-change
// images under `image_host`. A page without members says there is no ranking data.
std::string page_of(const PageContents& contents, std::string_view image_host);

// The whole ranking page (GBK bytes) for `page` of `forum_name`, with the rank-change images
// under `image_host`: page_of with the forum's own members and count.
std::string ranking_page(std::string_view forum_name, std::int32_t page, std::string_view image_host,
                         std::int32_t snapshot = 1);

}  // namespace sample_forum
