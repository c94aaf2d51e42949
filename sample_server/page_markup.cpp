// The pages in the service's markup: the PageWriter's GBK, HTML escaping, and a ranking page's
// parts in order (head with style and scripts, forum header, member rows, pager, side column,
// footer).
#include "sample_server/page_markup.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "sample_server/forum_seed.h"
#include "text/character_references.h"
#include "text/gbk.h"
#include "text/percent_encoding.h"

namespace sample_forum {

// ASCII is the same in both encodings, and most of a page is ASCII: only the runs of other
// characters go through the converter, which is slow per byte.
std::string PageWriter::gbk() const {
    // The UTF-8 size is only a starting reserve: ASCII runs copy over byte for byte, and the other
    // runs are whatever the converter returns.
    std::string gbk;
    gbk.reserve(out_.size());
    const std::string_view text = out_;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        // The first byte decides whether the run is ASCII, and the inner loop extends it while
        // bytes stay in the same class. For example, "ab中c" gives the runs "ab", the three bytes
        // of 中, and "c". In UTF-8, every byte of a multi-byte character is 0x80 or above, so a
        // non-ASCII run never cuts a character in half.
        const bool ascii = static_cast<unsigned char>(text[at]) < 0x80;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) < 0x80) == ascii) ++end;
        if (ascii) {
            gbk.append(text.substr(at, end - at));
        } else {
            gbk += text::utf8_to_gbk(text.substr(at, end - at));
        }
        // A run always holds at least the byte at `at`, so `end` is past `at` and the loop always
        // advances.
        at = end;
    }
    return gbk;
}

namespace {

// There are eighteen titles, read by write_member_row at index level - 1. That covers levels 1 to
// 18, the same range write_style makes badge rules for.
constexpr std::array<std::string_view, 18> kLevelTitles = {
    "初级粉丝", "中级粉丝", "高级粉丝", "正式会员", "核心会员", "铁杆会员", "知名人士", "人气楷模", "黄金会员",
    "职业侠客", "吧中达人", "传奇人物", "风云人物", "元老",     "大师",     "至尊",     "神话",     "传说"};

// Style sheet rules, as the service inlines them ahead of its own widgets.
void write_style(PageWriter& page) {
    page << "<style type=\"text/css\">\n"
            "body{margin:0;padding:0;font:12px/1.5 arial,\"宋体\",sans-serif;color:#333;background:#f2f2f2}\n"
            "a{color:#2d64b3;text-decoration:none}a:hover{text-decoration:underline}\n"
            "#head{height:36px;background:#fff;border-bottom:1px solid #e5e5e5}\n"
            "#head .nav{width:980px;margin:0 auto;line-height:36px}\n"
            "#head .nav a{margin-right:16px;color:#666}\n"
            ".forum_header{width:980px;margin:12px auto 0;background:#fff;padding:16px 20px}\n"
            ".forum_title{font-size:24px;font-weight:bold;margin:0}\n"
            ".forum_info{margin-top:8px;color:#999}\n"
            ".forum_info_item{margin-right:24px}\n"
            ".drl_main{float:left;width:700px;margin:12px 0 0 0;background:#fff;padding:16px 20px}\n"
            ".drl_title{font-size:16px;font-weight:bold;border-bottom:2px solid #2d64b3;padding-bottom:6px}\n"
            ".drl_info{margin-top:8px;color:#666}\n"
            ".drl_info_txt_gray{color:#999;margin:0 4px}\n"
            ".drl_list{width:100%;border-collapse:collapse;margin-top:10px}\n"
            ".drl_list th{height:32px;background:#f7f7f7;color:#666;font-weight:normal}\n"
            ".drl_list_item td{height:40px;border-bottom:1px dotted #e1e1e1;text-align:center}\n"
            ".drl_item_index p{width:24px;height:24px;line-height:24px;margin:0 auto;color:#999}\n"
            ".drl_item_index_1,.drl_item_index_2,.drl_item_index_3{color:#fff;border-radius:12px}\n"
            ".drl_item_index_1{background:#f54545}.drl_item_index_2{background:#ff8547}.drl_item_index_3{background:#"
            "ffac38}\n"
            ".drl_item_index_nor{color:#999}\n"
            ".drl_item_name{text-align:left}\n"
            ".drl_item_card{width:220px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis}\n"
            ".drl_item_vip a{color:#f74c31}\n"
            ".drl_item_name_top{font-weight:bold}\n"
            ".drl_item_name_nor{font-weight:normal}\n"
            ".drl_item_title div{display:inline-block;height:16px;line-height:16px;padding-left:34px;color:#999;"
            "background:url(http://tb1.example.invalid/tb/static-member/img/lv_icons.png) no-repeat}\n"
            ".drl_item_exp span{color:#f60}\n"
            ".drl_item_status img{vertical-align:middle;margin-right:4px}\n"
            ".p_rank_pager{margin:16px 0;text-align:center;list-style:none;padding:0}\n"
            ".p_rank_pager li{display:inline-block;margin:0 2px}\n"
            ".p_rank_pager a,.p_rank_pager span{display:inline-block;padding:2px 8px;border:1px solid #e1e1e1}\n"
            ".p_rank_pager .active span{background:#2d64b3;color:#fff;border-color:#2d64b3}\n"
            ".aside{float:right;width:220px;margin-top:12px;background:#fff;padding:12px}\n"
            ".aside_title{font-weight:bold;margin-bottom:8px}\n"
            ".aside_list li{list-style:none;line-height:24px;overflow:hidden}\n"
            ".aside_list .rel_members{float:right;color:#999}\n"
            "#footer{clear:both;width:980px;margin:20px auto;color:#999;text-align:center}\n";
    // The level badges: one rule per level and state, as the service's sprite sheet has them.
    for (std::int64_t level = 1; level <= 18; ++level) {
        // Each level gets three rules, so 54 in all. Each level moves 30px left in the sprite, and
        // the state picks the row: 0, 16 or 32px down. For example, level 3 with "_hover" gives
        // background-position:-60px -16px.
        for (const std::string_view state : {"", "_hover", "_gray"}) {
            page << ".drl_item_title .bg_lv" << level << state << "{background-position:-" << (level - 1) * 30 << "px -"
                 << (state.empty()       ? 0
                     : state == "_hover" ? 16
                                         : 32)
                 << "px}\n";
        }
    }
    page << "</style>\n";
}

// The service's page scripts: its module loader and the page's data.
void write_scripts(PageWriter& page, std::uint64_t seed, std::string_view encoded_name, std::int32_t page_number,
                   std::int32_t pages) {
    // PageData carries "tbs" as the seed written as hex, a forum id taken from the seed, the
    // percent-encoded name and the pager numbers. The loader after it registers module factories
    // and runs each one only once, on its first F.use.
    page << "<script type=\"text/javascript\">\n"
            "var PageData = {\"tbs\": \"";
    static constexpr char kHex[] = "0123456789abcdef";
    // This writes sixteen nibbles, most significant first, keeping leading zeros. For example,
    // seed 0x1f gives "000000000000001f".
    for (int shift = 60; shift >= 0; shift -= 4) page << std::string_view(&kHex[(seed >> shift) & 0xF], 1);
    // The id is seed % 9000000 + 100000, so it lies between 100000 and 9099999. For example, seed
    // 12345678 gives 3345678 + 100000 = 3445678.
    page << "\", \"forum\": {\"id\": " << static_cast<std::int64_t>(seed % 9000000 + 100000) << ", \"kw\": \""
         << encoded_name << "\"}, \"pager\": {\"current\": " << page_number << ", \"total\": " << pages
         << "}, \"user\": {\"is_login\": 0}};\n"
            "var F = window.F || {};\n"
            "(function () {\n"
            "  var modules = {}, cache = {};\n"
            "  F.module = function (name, factory) { modules[name] = factory; };\n"
            "  F.use = function (name) {\n"
            "    if (cache[name]) return cache[name].exports;\n"
            "    var module = cache[name] = {exports: {}};\n"
            "    modules[name].call(module, F.use, module.exports, module);\n"
            "    return module.exports;\n"
            "  };\n"
            "})();\n";
    // Widget modules, one per part of the page.
    static constexpr std::array<std::string_view, 16> kWidgets = {
        "header",  "search",    "userbar",    "forum_card", "rank_list", "pager",    "aside",        "footer",
        "tooltip", "user_card", "level_icon", "stats",      "share",     "feedback", "login_dialog", "lazy_image"};
    // Every widget gets the same module body. Only the name changes, through the selector
    // ".j_<name>" and the tracking key "furank_<name>". These scripts register the modules, but
    // nothing here calls F.use on them.
    for (const std::string_view widget : kWidgets) {
        page << "F.module(\"furank/widget/" << widget
             << "\", function (require, exports, module) {\n"
                "  var $ = require(\"common/lib/jquery\"), Stats = require(\"common/widget/stats\");\n"
                "  var Widget = function (options) {\n"
                "    this.options = $.extend({}, Widget.defaults, options);\n"
                "    this.root = $(this.options.selector);\n"
                "    this.bind();\n"
                "  };\n"
                "  Widget.defaults = {selector: \".j_"
             << widget << "\", delay: 200, track: \"furank_" << widget
             << "\"};\n"
                "  Widget.prototype.bind = function () {\n"
                "    var self = this;\n"
                "    this.root.on(\"click\", \"a\", function (event) {\n"
                "      Stats.send({page: \"furank\", widget: self.options.track, href: this.href});\n"
                "    });\n"
                "    this.root.on(\"mouseenter\", function () { self.root.addClass(\"hover\"); });\n"
                "    this.root.on(\"mouseleave\", function () { self.root.removeClass(\"hover\"); });\n"
                "  };\n"
                "  module.exports = Widget;\n"
                "});\n";
    }
    page << "</script>\n";
}

// One member: one line, no white space between the cells, as the service writes it.
void write_member_row(PageWriter& page, const Member& member, std::string_view image_host) {
    // The escaped name is made once and used for both the username attribute and the link text.
    // The href instead takes the raw name in GBK, percent-encoded, so the URL carries GBK bytes.
    const std::string name = escape_html(member.name);
    // Ranks 1 to 3 get the classes drl_item_index_1 to _3, which the style sheet colours. Every
    // other rank, including 0 or a negative rank, gets drl_item_index_nor. For example, rank 2
    // gives "drl_item_index_2" and rank 7 gives "drl_item_index_nor".
    const bool top = member.rank >= 1 && member.rank <= 3;
    page << "<tr class=\"drl_list_item\"><td class=\"drl_item_index\"><p class=\"drl_item_index_";
    if (top) {
        page << std::int64_t{member.rank};
    } else {
        page << "nor";
    }
    page << "\">" << std::int64_t{member.rank} << "</p></td><td class=\"drl_item_name\"><div class=\"drl_item_card"
         << (member.vip ? " drl_item_vip" : "")
         << "\"><a href=\"/home/main?un=" << text::percent_encode(text::utf8_to_gbk(member.name))
         << "&fr=furank\" class=\"" << (top ? "drl_item_name_top" : "drl_item_name_nor")
         << "\" target=\"_blank\" username=\"" << name << "\">" << name
         << "</a></div></td><td class=\"drl_item_title\">";
    // Without level_cell the title cell is left empty. With it, level must be between 1 and 18,
    // because it indexes kLevelTitles at level - 1 and selects one of the bg_lv rules.
    if (member.level_cell) {
        page << "<div class=\"bg_lv" << std::int64_t{member.level} << "\">"
             << kLevelTitles[static_cast<std::size_t>(member.level - 1)] << "</div>";
    }
    // The status image name takes the numeric value of the RankChange enumerator, so each kind of
    // change points to its own furank_num_<n>.png.
    page << "</td><td class=\"drl_item_exp\"><span>" << member.experience
         << "</span></td><td class=\"drl_item_status\"><img src=\"http://" << image_host
         << "/tb/static-member/img/furank_num_" << static_cast<std::int64_t>(member.change)
         << ".png\" title=\"\"><span>";
    // For an unchanged rank the span stays empty; otherwise it shows the amount of the move.
    if (member.change != RankChange::unchanged) page << std::int64_t{member.change_amount};
    page << "</span></td></tr>\n";
}

// The pager: the page number and the number of pages in its data-field, which the service's
// scripts (and client libraries) read, around links to the neighbouring pages.
void write_pager(PageWriter& page, std::string_view encoded_name, std::int32_t page_number, std::int32_t pages) {
    // Each link keeps the same forum parameter and only swaps in the page number. The separator is
    // written as &amp; because it sits inside an HTML attribute.
    const auto link = [&](std::int64_t target, std::string_view caption) {
        page << "<li><a href=\"/f/like/furank?kw=" << encoded_name << "&amp;pn=" << target << "\">" << caption
             << "</a></li>";
    };
    // The JSON goes in a single-quoted attribute, so its double quotes need no escaping.
    page << "<ul class=\"p_rank_pager\" data-field='{\"cur_page\":" << std::int64_t{page_number}
         << ",\"total_num\":" << std::int64_t{pages} << "}'>";
    // The first-page and previous links appear only when the current page is from 2 to pages. Page
    // 1, or a page number past the end, shows neither.
    if (page_number > 1 && page_number <= pages) {
        link(1, "首页");
        link(std::int64_t{page_number} - 1, "上一页");
    }
    // The window starts up to four pages before the current one and spans at most ten numbers, cut
    // off at the last page. For example, page 7 of 20 lists 3 to 12, page 2 of 5 lists 1 to 5, and
    // page 18 of 20 lists 14 to 20. With pages below 1, or a current page beyond pages + 9, no
    // numbers are written.
    const std::int64_t first = std::max<std::int64_t>(1, std::int64_t{page_number} - 4);
    const std::int64_t last = std::min<std::int64_t>(pages, first + 9);
    for (std::int64_t p = first; p <= last; ++p) {
        // The current page is a plain span, styled by ".active span", not a link.
        if (p == page_number) {
            page << "<li class=\"active\"><span>" << p << "</span></li>";
        } else {
            link(p, std::to_string(p));
        }
    }
    // The next and last links appear only when there is a later page. For example, page 20 of 20,
    // or any page past pages, shows neither.
    if (page_number >= 1 && page_number < pages) {
        link(std::int64_t{page_number} + 1, "下一页");
        link(pages, "尾页");
    }
    page << "</ul>\n";
}

// The side column: forums of the same kind, and the service's notices.
void write_aside(PageWriter& page, std::uint64_t seed) {
    // A forum name is a topic plus a suffix, which gives 160 combinations. The suffix list starts
    // with an empty entry, so a bare topic can appear, and over 80 draws the same name can repeat.
    static constexpr std::array<std::string_view, 20> kTopics = {"动漫", "游戏", "音乐", "电影", "小说", "足球", "篮球",
                                                                 "摄影", "旅行", "美食", "数码", "编程", "历史", "天文",
                                                                 "宠物", "园艺", "书法", "象棋", "钓鱼", "骑行"};
    static constexpr std::array<std::string_view, 8> kSuffixes = {"",     "爱好者", "交流", "研究",
                                                                  "之家", "同好会", "天地", "部落"};
    // Every pick in the side column, from names and follower counts to thread titles, ids and
    // replies, comes from this one generator in a fixed order. Adding or moving a draw therefore
    // changes everything drawn after it.
    Random random(seed ^ 0xA5A5A5A5A5A5A5A5ULL);
    page << "<div class=\"aside j_aside\">\n<div class=\"aside_title\">同类吧</div>\n<ul class=\"aside_list\">\n";
    for (int i = 0; i < 80; ++i) {
        // The names come only from the fixed lists above, so they are written into the title and
        // the text without escaping. Only the href needs encoding, as GBK percent-encoding like
        // the member links.
        std::string forum(random.pick(kTopics));
        forum += random.pick(kSuffixes);
        page << "<li><a href=\"/f?kw=" << text::percent_encode(text::utf8_to_gbk(forum))
             << "&amp;fr=furank_aside\" title=\"" << forum << "吧\" target=\"_blank\">" << forum
             << "吧</a><em class=\"rel_members\">" << static_cast<std::int64_t>(random.below(900000) + 100)
             << "人关注</em></li>\n";
    }
    page << "</ul>\n<div class=\"aside_title\">吧内热帖</div>\n<ul class=\"aside_list j_hot_threads\">\n";
    static constexpr std::array<std::string_view, 12> kThreadOpenings = {
        "【公告】",     "【讨论】", "【求助】", "【分享】", "【水贴】", "【活动】",
        "【新人报到】", "【经验】", "【吐槽】", "【投票】", "【攻略】", "【闲聊】"};
    static constexpr std::array<std::string_view, 12> kThreadSubjects = {
        "本吧会员排行每日更新说明", "签到经验怎么算",     "新人第一次发帖请多关照", "周末一起来聊聊",
        "整理了一份入门资料",       "大家都是怎么升级的", "吧务招募进行中",         "本月活动获奖名单",
        "有没有人和我一样",         "老吧友回来看看",     "求推荐同类的吧",         "晒一晒你的等级头衔"};
    // There are fifty hot threads, each titled with a bracketed opening plus a subject. Thread ids
    // start at 3000000000 plus a drawn offset.
    for (int i = 0; i < 50; ++i) {
        std::string title(random.pick(kThreadOpenings));
        title += random.pick(kThreadSubjects);
        const std::uint64_t thread_id = 3000000000ULL + random.below(900000000);
        page << "<li class=\"hot_thread\"><a href=\"/p/" << static_cast<std::int64_t>(thread_id)
             << "?fr=furank_hot\" title=\"" << title << "\" target=\"_blank\">" << title
             << "</a><em class=\"rel_members\">回复 " << static_cast<std::int64_t>(random.below(5000))
             << "</em></li>\n";
    }
    page << "</ul>\n<div class=\"aside_title\">排行说明</div>\n"
            "<p class=\"aside_note\">会员排行按本吧经验值排列，每日更新一次。经验值可通过签到、发帖、回复获得；"
            "排名变化与前一日相比。被封禁的账号不参与排行。</p>\n"
            "<p class=\"aside_note\">如对排行有疑问，请在本吧的意见反馈帖中留言，吧务团队会尽快处理。</p>\n"
            "</div>\n";
}

void write_footer(PageWriter& page) {
    page << "<div id=\"footer\">\n"
            "<p><a href=\"/tb/eula.html\" target=\"_blank\">贴吧协议</a> | "
            "<a href=\"/tb/help/index.html\" target=\"_blank\">帮助中心</a> | "
            "<a href=\"/tb/zt/feedback.html\" target=\"_blank\">意见反馈</a> | "
            "<a href=\"/tb/zt/report.html\" target=\"_blank\">举报中心</a></p>\n"
            "<p>&copy;2014 Baidu 贴吧 使用前必读</p>\n"
            "</div>\n";
}

// The head: title and meta data, then the style sheet and the scripts.
void write_head(PageWriter& page, std::string_view shown_name, std::uint64_t seed, std::string_view encoded_name,
                std::int32_t page_number, std::int32_t pages) {
    // The meta tag declares GBK because page_of converts the finished page to GBK. shown_name
    // arrives already HTML-escaped, so it goes into the title and the attributes as it is.
    page << "<!DOCTYPE html>\n<html>\n<head>\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\n"
            "<title>"
         << shown_name
         << "吧_会员排行榜_百度贴吧</title>\n"
            "<meta name=\"keywords\" content=\""
         << shown_name
         << "吧,会员,排行榜,经验值\">\n"
            "<meta name=\"description\" content=\""
         << shown_name << "吧的会员经验值排行榜。\">\n";
    // The style sheet comes before the scripts, and both sit inside the head before </head>.
    write_style(page);
    write_scripts(page, seed, encoded_name, page_number, pages);
    page << "</head>\n";
}

// The service's navigation bar, and the forum's own header with its name.
void write_forum_header(PageWriter& page, std::string_view shown_name, std::string_view encoded_name) {
    // The navigation links use the percent-encoded name for the query and the escaped name for the
    // visible text.
    page << "<div id=\"head\"><div class=\"nav\"><a href=\"/\">贴吧首页</a><a href=\"/f/index/forumclass\">"
            "吧分类</a><a href=\"/f?kw="
         << encoded_name
         << "\">进入本吧</a><a href=\"/i/sys/login\">登录</a>"
            "<a href=\"/i/sys/reg\">注册</a></div></div>\n"
            "<div class=\"forum_header\">\n"
            "<h1 class=\"forum_title\"><a href=\"/f?kw="
         << encoded_name << "\">" << shown_name
         << "吧</a></h1>\n"
            "<div class=\"forum_info\">\n";
    page << "<span class=\"forum_info_item\">会员称号：吧友</span>\n"
            "</div>\n</div>\n";
}

// The ranking itself: its title, the member count, the member rows and the pager.
void write_ranking(PageWriter& page, const PageContents& contents, std::string_view encoded_name,
                   std::string_view image_host) {
    page << "<div class=\"drl_main j_rank_list\">\n<div class=\"drl_title\">会员排行榜</div>\n";
    // The count stands in the first "drl_info_txt_gray" after "本吧会员数", on the same line.
    if (contents.member_count_text) {
        // The count text is written as given, with no escaping here, and ranking_page sets it only
        // for forums that state a member count. Without it, a fixed line stands where the count
        // would be.
        page << "<div class=\"drl_info\">本吧会员数：<span class=\"drl_info_txt_gray\">" << *contents.member_count_text
             << "</span>按经验值排列，每日更新</div>\n";
    } else {
        page << "<div class=\"drl_info\">会员统计更新中，按经验值排列，每日更新</div>\n";
    }
    // The five header cells fix the column count that each member row and the empty-list row
    // (colspan 5) must match.
    page << "<table class=\"drl_list\" cellspacing=\"0\" cellpadding=\"0\">\n<tbody>\n"
            "<tr "
            "class=\"drl_list_head\"><th>排名</th><th>会员名</th><th>等级</th><th>经验值</th><th>排名变化</th></tr>\n";
    const std::vector<Member>& members = contents.members;
    for (const Member& member : members) write_member_row(page, member, image_host);
    // An empty member list still gives a complete table, with one placeholder row.
    if (members.empty()) page << "<tr class=\"drl_list_empty\"><td colspan=\"5\">暂无会员排行数据</td></tr>\n";
    page << "</tbody>\n</table>\n";
    // The pager sits inside the drl_main div, directly under the table.
    write_pager(page, encoded_name, contents.page, contents.pages);
    page << "</div>\n";
}

}  // namespace

// The escaping itself is done by text::append_html_escaped. This wrapper only reserves the input
// size as a starting capacity.
std::string escape_html(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    text::append_html_escaped(out, utf8);
    return out;
}

// This gives the name's bytes exactly as write_member_row puts them into the final page: escaped
// in UTF-8 first, then converted by gbk() like the rest of the markup.
std::string name_as_written(const Member& member) { return text::utf8_to_gbk(escape_html(member.name)); }

std::string page_of(const PageContents& contents, std::string_view image_host) {
    const std::string_view forum_name = contents.forum_name;
    // The seed comes from the raw name bytes. The scripts and the side column both derive their
    // content from it, so these parts follow the forum name alone.
    const std::uint64_t seed = forum_seed(forum_name);
    // The name as a reader sees it; bytes that are not GBK show as U+FFFD.
    const std::string shown_name = escape_html(text::gbk_to_utf8(forum_name));
    // Percent-encoding the raw GBK bytes keeps URLs in the same encoding as the member and aside
    // links, which encode GBK as well.
    const std::string encoded_name = text::percent_encode(forum_name);

    // PageWriter only appends, so the calls below must run in document order: head, body, header,
    // ranking, side column and footer.
    PageWriter page;
    write_head(page, shown_name, seed, encoded_name, contents.page, contents.pages);
    page << "<body>\n";
    write_forum_header(page, shown_name, encoded_name);
    write_ranking(page, contents, encoded_name, image_host);
    write_aside(page, seed);
    write_footer(page);
    page << "</body>\n</html>\n";
    // Conversion happens once for the whole page. Only its non-ASCII runs go through the GBK
    // converter.
    return page.gbk();
}

// The pager takes its page number from page_answered, while the members come from members_on_page
// with the requested page_number and the snapshot. The page count and the member count text depend
// on the snapshot as well.
std::string ranking_page(std::string_view forum_name, std::int32_t page_number, std::string_view image_host,
                         std::int32_t snapshot) {
    PageContents contents;
    contents.forum_name = std::string(forum_name);
    contents.page = page_answered(forum_name, page_number);
    contents.pages = page_count(forum_name, snapshot);
    contents.members = members_on_page(forum_name, page_number, snapshot);
    // When states_member_count is false, member_count_text stays empty, and write_ranking writes
    // its line without a count.
    if (states_member_count(forum_name)) contents.member_count_text = written_member_count(forum_name, snapshot);
    return page_of(contents, image_host);
}

}  // namespace sample_forum
