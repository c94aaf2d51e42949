// Builds the benchmark pages in UTF-8 markup shaped like the service's ranking page and converts
// them to GBK once; the expected rows are converted field by field the same way.
#include "bench/bench_pages.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "tests/support/seeded_random.h"
#include "text/gbk.h"

namespace bench_pages {

namespace {

using Random = testing_support::SeededRandom;

const char* const kSyllables[] = {"小", "明", "天", "蓝", "风", "云", "雨", "星", "月", "海", "山", "林",
                                  "花", "雪", "龙", "虎", "猫", "鱼", "梦", "书", "茶", "酒", "剑", "琴"};
const char* const kLatin[] = {"tom", "ace", "neo", "kid", "max", "zed", "lulu", "momo"};

// kind picks the form: 0 is two to six characters, 1 adds a number up to 9999, 2 puts a Latin word
// and "_" in front, 3 appends "&amp;" and a Latin word. The expected name keeps "&amp;" as
// written, so the parse must return the markup's text unchanged.
std::string member_name(Random& random) {
    std::string name;
    const int kind = static_cast<int>(random.below(4));
    const int length = 2 + static_cast<int>(random.below(5));
    for (int i = 0; i < length; ++i) name += kSyllables[random.below(std::size(kSyllables))];
    if (kind == 1) name += std::to_string(random.below(10000));
    if (kind == 2) name = kLatin[random.below(std::size(kLatin))] + std::string("_") + name;
    if (kind == 3) name += "&amp;" + std::string(kLatin[random.below(std::size(kLatin))]);
    return name;
}

// Markup that carries none of the six patterns' starts: styles, scripts, navigation, the kind of
// text a ranking page is mostly made of. About `bytes` long, in lines of 60 to 200 bytes, with an
// inline script on one long line now and then.
std::string filler(Random& random, std::size_t bytes) {
    // None of these lines holds a pattern start, so the parser must skip all of them.
    static const char* const kLines[] = {
        ".drl_list_item td{padding:4px 6px;border-bottom:1px solid #e6e6e6;vertical-align:middle}\n",
        ".drl_item_card_name{color:#2d64b3;text-decoration:none;max-width:120px;overflow:hidden}\n",
        "<li class=\"nav_item\"><a href=\"/f?kw=%C3%C0%CA%B3&amp;fr=index\" title=\"美食\">美食</a></li>\n",
        "<div class=\"forum_card_tip\"><span class=\"tip_text\">关注本吧，第一时间获取更新</span></div>\n",
        "<a class=\"ui_btn ui_btn_m\" href=\"javascript:void(0);\" data-field='{\"id\":7,\"t\":1}'>签到</a>\n",
        "<p class=\"footer_text\">&copy;2013 Baidu 使用百度前必读 贴吧协议 隐私政策 投诉反馈</p>\n",
        "<input type=\"hidden\" name=\"tbs\" value=\"8c2f1e9ab7c04d5d1670000000\" />\n",
        "<div class=\"aside_region\"><h3 class=\"region_title\">本吧热议</h3><ul class=\"hot_list\"></ul></div>\n",
        "    <td class=\"drl_item_title\"><span class=\"drl_item_title_text\">初级粉丝</span></td>\n",
    };
    std::string text;
    text.reserve(bytes + 4096);
    // The last line appended may run past `bytes`, so the text is at least `bytes` long; the
    // reserve leaves headroom for that overshoot.
    while (text.size() < bytes) {
        // About one line in 40 is an inline script. room caps its pieces by the bytes still
        // wanted: with 900 bytes left, room is 900 / 45 + 1 = 21, so at most 21 pieces instead of
        // 60 to 259.
        if (random.below(40) == 0) {
            text += "<script>F.use('spage/widget/forumRank',function(r){r.init({\"forum\":\"";
            const std::size_t room = (bytes - text.size()) / 45 + 1;
            const std::size_t pieces = std::min<std::size_t>(60 + random.below(200), room);
            for (std::size_t k = 0; k < pieces; ++k) text += "ab9c\",\"x\":[1,2,3],\"msg\":\"加载中\",";
            text += "\"})});</script>\n";
        } else {
            text += kLines[random.below(std::size(kLines))];
        }
    }
    return text;
}

// Every field is decimal or plain text in UTF-8; the name alone needs converting for the expected
// row.
struct Member {
    std::string rank;
    std::string name;
    std::string level;
    std::string experience;
    std::string image;
    std::string amount;
};

// Experience falls with the rank: rank 4 gets 250000 to 250999. The image is 0 to 2 and the amount
// 0 to 49.
Member random_member(Random& random, int rank) {
    Member m;
    m.rank = std::to_string(rank);
    m.name = member_name(random);
    m.level = std::to_string(1 + random.below(18));
    m.experience = std::to_string(1000000 / rank + random.below(1000));
    m.image = std::to_string(random.below(3));
    m.amount = std::to_string(random.below(50));
    return m;
}

std::string row_markup(const Member& m, std::string_view image_host) {
    // Only a one-character rank of at most "3" gets its own class: rank 2 gives "2", and rank 7 or
    // 12 gives "normal".
    const std::string index_class = m.rank.size() == 1 && m.rank <= "3" ? m.rank : "normal";
    std::string row;
    row += "<tr class=\"drl_list_item\">\n";
    row += "    <td class=\"drl_item_index\"><p class=\"drl_item_index_" + index_class + "\">" + m.rank + "</p></td>\n";
    // The name appears twice, in the username attribute and as the link's text.
    row +=
        "    <td class=\"drl_item_card\"><div class=\"drl_item_card_inner\"><a class=\"drl_item_card_pic\" "
        "href=\"/home/main?un=x&amp;ie=utf-8&amp;fr=furank\" target=\"_blank\"><img class=\"drl_item_avatar\" "
        "src=\"http://tb.himg.example/sys/portraitn/item/tb.1.5a3c9e\" /></a><a class=\"drl_item_card_name\" "
        "username=\"" +
        m.name + "\" href=\"/home/main?un=x&amp;fr=furank\" target=\"_blank\">" + m.name + "</a></div></td>\n";
    row += "    <td class=\"drl_item_title\"><div class=\"drl_item_title_icon bg_lv" + m.level +
           "\"></div><span class=\"drl_item_title_text\">知名人士</span></td>\n";
    row += "    <td class=\"drl_item_exp\"><span>" + m.experience + "</span></td>\n";
    // The image number that chooses the rank-change sign sits in the file name on kImageHost.
    row += "    <td class=\"drl_item_up\"><img src=\"http://" + std::string(image_host) +
           "/tb/static-member/img/furank_num_" + m.image + ".png\" /><span>" + m.amount + "</span></td>\n";
    row += "</tr>\n";
    return row;
}

std::string head_markup(Random& random, std::size_t bytes) {
    std::string head =
        "<!DOCTYPE html>\n<html><head><meta charset=\"gbk\" />\n<title>吧成员排行榜_百度贴吧</title>\n<style>\n";
    head += filler(random, bytes);
    head += "</style></head><body>\n<div class=\"drl_info\">\n";
    return head;
}

std::string count_markup(std::string_view count) {
    return "<div class=\"forum_info\"><span class=\"forum_info_title\">本吧会员数：<span class=\"drl_info_num\">" +
           std::string(count) + "</span></span></div>\n";
}

// Image 0 gives "-" and the amount, 1 the GBK up arrow and the amount, 2 the GBK down arrow: image
// 2 with amount 7 gives "↓7" in GBK.
std::string gbk_rank_change(const std::string& image, const std::string& amount) {
    if (image == "0") return "-" + amount;
    if (image == "1") return text::utf8_to_gbk("↑") + amount;
    if (image == "2") return text::utf8_to_gbk("↓") + amount;
    return "";
}

void add_expected(ranking::RankingPage& page, const Member& m) {
    page.rows.push_back({m.rank, text::utf8_to_gbk(m.name), m.level, m.experience, gbk_rank_change(m.image, m.amount)});
    // Every member's row has all five cells: each column lines up with the ranks.
    const std::size_t rows = page.rows.size();
    // Reset after every row, so each of the five columns always matches all rows added so far.
    page.column_matches = {rows, rows, rows, rows, rows};
}

// The head, the count, `rows` members each followed by `padding` bytes of markup, the foot.
BenchPage ranking_page(std::string name, std::uint64_t seed, int rows, std::size_t head_bytes, std::size_t padding,
                       std::size_t foot_bytes) {
    // The seed alone decides the page; the member count is drawn first, between 100000 and 999999.
    Random random(seed);
    BenchPage page;
    page.name = std::move(name);
    const std::string count = std::to_string(100000 + random.below(900000));
    std::string utf8 = head_markup(random, head_bytes);
    utf8 += count_markup(count);
    utf8 += "</div>\n<table class=\"drl_list\">\n";
    for (int i = 1; i <= rows; ++i) {
        const Member m = random_member(random, i);
        utf8 += row_markup(m, kImageHost);
        if (padding > 0) utf8 += filler(random, padding);
        add_expected(page.expected, m);
    }
    utf8 += "</table>\n";
    utf8 += filler(random, foot_bytes);
    utf8 += "</body></html>\n";
    // The whole page is built in UTF-8 and converted to GBK once, after the expected rows were
    // converted cell by cell.
    page.bytes = text::utf8_to_gbk(utf8);
    page.expected.member_count = count;
    return page;
}

// One stretch of near-misses: each start is followed on its line by none of the texts that would
// close it (no "</p>", "</a>" or "</span>" anywhere on the line, levels of three digits or none).
std::string near_misses(int i) {
    // Each start is left unclosed on its line: "</P>" in upper case and "</b>" close nothing,
    // "bg_lv123" has three digits and "bg_lvx" none, the second image is on another host, and the
    // count is followed by "<b>".
    const std::string n = std::to_string(i);
    return "<p class=\"drl_item_index_normal\">" + n + "</P><a class=\"drl_item_card_name\" username=\"u" + n +
           "\" href=\"/home/main?un=u\" target=\"_blank\">u" + n +
           "</b><div class=\"drl_item_title_icon bg_lv123\"></div><i class=\"bg_lvx\"></i>"
           "<td class=\"drl_item_exp\"><span>77</b><img src=\"http://" +
           std::string(kImageHost) +
           "/tb/static-member/img/furank_num_1.png\" /><span>3</b>"
           "<img src=\"http://other.example/tb/x.png\" />本吧会员数：<b>88</b>";
}

}  // namespace

BenchPage realistic_page() { return ranking_page("realistic", 1, 20, 36 * 1024, 0, 9 * 1024); }

BenchPage large_page() { return ranking_page("large", 2, 4000, 36 * 1024, 1750, 9 * 1024); }

BenchPage adversarial_page(int scale) {
    Random random(3);
    BenchPage page;
    page.name = "adversarial_" + std::to_string(scale) + "x";
    const std::size_t line_bytes = 256 * 1024 * static_cast<std::size_t>(scale);
    std::string utf8 = "<!DOCTYPE html>\n<html><head><meta charset=\"gbk\" /></head><body>\n";
    int start = 0;
    for (int line = 0; line < 20; ++line) {
        // start keeps counting across lines, so no two stretches carry the same numbers.
        const std::size_t end = utf8.size() + line_bytes;
        while (utf8.size() < end) utf8 += near_misses(start++);
        utf8 += "\n";
    }
    // A fixed count, and rows without padding; this Random only draws the 20 members.
    const std::string count = "4321";
    utf8 += count_markup(count);
    utf8 += "<table class=\"drl_list\">\n";
    for (int i = 1; i <= 20; ++i) {
        const Member m = random_member(random, i);
        utf8 += row_markup(m, kImageHost);
        add_expected(page.expected, m);
    }
    utf8 += "</table></body></html>\n";
    page.bytes = text::utf8_to_gbk(utf8);
    page.expected.member_count = count;
    return page;
}

std::vector<std::string> page_names() {
    return {"realistic", "large", "adversarial_1x", "adversarial_2x", "adversarial_4x"};
}

// Takes the same names page_names lists; any other name throws std::invalid_argument.
BenchPage page_by_name(std::string_view name) {
    if (name == "realistic") return realistic_page();
    if (name == "large") return large_page();
    if (name == "adversarial_1x") return adversarial_page(1);
    if (name == "adversarial_2x") return adversarial_page(2);
    if (name == "adversarial_4x") return adversarial_page(4);
    throw std::invalid_argument("no benchmark page named " + std::string(name));
}

// The member count's start is converted to GBK because the pages are GBK; the other five are ASCII
// and read the same in either encoding.
std::vector<std::string> literal_prefixes() {
    return {"drl_item_index_",       "username=",          "bg_lv",
            "drl_item_exp\"><span>", "<img src=\"http://", text::utf8_to_gbk("本吧会员数")};
}

}  // namespace bench_pages
