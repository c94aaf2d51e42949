/*
 * Simulates the ranking pages of a sample forum from the forum's name alone. The name is hashed
 * into a seed, and the member count, the members, the weekly snapshots and the side column are all
 * derived from that seed, the same way on every call. '-'-separated words in the name, read by
 * read_instructions, set the member count and ask for moved or empty pages, faults and other
 * quirks. members_on_page picks the ranks of a page, member_at builds each member with a generator
 * of its own, and weekly_standings replays every week from snapshot 1 for later snapshots.
 * ranking_page gathers this into PageContents and page_of writes it through PageWriter, which
 * builds UTF-8 and converts to GBK once at the end. page_faults and page_answer turn a request
 * number, kept per forum and page by the mutex-guarded RequestCounter, into the ranking or an
 * error or verification page; RequestCounter is the only state kept between calls.
 */
#include "sample_server/sample_forum.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "ranking/ranking_page.h"
#include "ranking/request_address.h"
#include "text/gbk.h"
#include "text/percent_encoding.h"

namespace sample_forum {

namespace {

// FNV-1a over the name's bytes, then a final mix so that similar names spread well.
std::uint64_t forum_seed(std::string_view forum_name) {
    // FNV-1a's 64-bit offset basis, with each byte XORed in and then multiplied by the FNV prime,
    // so the same name always gives the same seed and every member, snapshot and aside derived
    // from it repeats exactly.
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char c : forum_name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    // Two xor-shifts around a multiply spread the high bits into the low ones, which later code
    // reads through small moduli such as kMemberSpread, 400000 and 9000000.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    return hash;
}

// splitmix64: a small generator whose whole state is one number, so member k of a forum can be
// made without making members 1 to k - 1.
class Random {
public:
    // The seed is the whole state, so two generators built from the same seed give the same
    // sequence; member_at, write_aside and weekly_standings rely on this to make the same draws on
    // every call.
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // The state only ever advances by a fixed step and a copy of it is mixed, so draw k
        // depends on nothing but the seed and k.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 to bound - 1.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    // pick makes exactly one draw whatever N is, so each pick advances the generator by one step;
    // below needs a bound above zero because it divides by it, and every array picked from here is
    // non-empty.
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[below(N)];
    }

private:
    // The only member: copying a Random copies all of its future draws.
    std::uint64_t state_;
};

// Experience needed for each level, as the service's levels go (level 1 from the first point).
constexpr std::array<std::int64_t, 18> kLevelThresholds = {
    1, 5, 15, 30, 50, 100, 200, 500, 1000, 2000, 3000, 6000, 10000, 18000, 30000, 60000, 100000, 300000};

// Returns the highest level whose threshold the experience reaches, from 1 to 18, because the
// thresholds ascend and a later match overwrites an earlier one; 0 or negative experience stays
// level 1. For example, 250 reaches 200, the seventh threshold, but not 500, giving level 7.
std::int32_t level_for(std::int64_t experience) {
    std::int32_t level = 1;
    for (std::size_t i = 0; i < kLevelThresholds.size(); ++i) {
        if (experience >= kLevelThresholds[i]) level = static_cast<std::int32_t>(i + 1);
    }
    return level;
}

// Indexed as kLevelTitles[level - 1] with level from level_for, so this array must keep one entry
// per threshold, 18 in all.
constexpr std::array<std::string_view, 18> kLevelTitles = {
    "初级粉丝", "中级粉丝", "高级粉丝", "正式会员", "核心会员", "铁杆会员", "知名人士", "人气楷模", "黄金会员",
    "职业侠客", "吧中达人", "传奇人物", "风云人物", "元老",     "大师",     "至尊",     "神话",     "传说"};

// Each entry is one CJK character of three UTF-8 bytes that GBK can write.
constexpr std::array<std::string_view, 24> kHanzi = {"小", "明", "风", "云", "月", "星", "雨", "雪",
                                                     "花", "龙", "虎", "猫", "鱼", "书", "天", "海",
                                                     "山", "林", "秋", "青", "白", "梦", "心", "歌"};
// Multi-character prefixes; member_name's first kind puts two more characters after one of these
// before the number.
constexpr std::array<std::string_view, 8> kHanziPrefixes = {"爱吃",   "路过的", "会飞的", "安静的",
                                                            "快乐的", "吧友",   "资深",   "夜行"};
// None of these ends in a digit, so a name with a word just before the rank's number still has a
// non-digit there.
constexpr std::array<std::string_view, 12> kWords = {"reader", "tieba", "night", "river", "pixel", "coder",
                                                     "panda",  "maple", "echo",  "nova",  "Tom",   "Jerry"};
// Characters GBK cannot write: emoji, and an ideograph from Unicode's extension B.
constexpr std::array<std::string_view, 6> kOutsideGbk = {"😀", "😺", "🐟", "🌙", "🎮", "𠀀"};

// One pick per character, each advancing the generator once; the result is count * 3 bytes.
std::string hanzi(Random& random, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += random.pick(kHanzi);
    return out;
}

// One draw per digit, so digits(random, 2) may start with zero, such as "07".
std::string digits(Random& random, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('0' + random.below(10));
    return out;
}

// A number of its own for each rank of a forum: rank * kScramble + offset modulo kIdentities is one
// to one for ranks below kIdentities (kScramble is odd and does not end in 5, so it shares no
// factor with kIdentities), so no two ranks of a forum get the same number.
constexpr std::int64_t kIdentities = 10'000'000;
// With offset 0, rank 1 gives 3141593, rank 2 gives 6283186, and rank 4 gives 12566372, reduced to
// 2566372.
constexpr std::int64_t kScramble = 3'141'593;

// The offset is the seed modulo kIdentities, so forums start their numbering at different points.
// The result is written without leading zeros, from 0 to 9999999, and for any positive int32 rank
// the product stays far inside int64.
std::string identity(std::uint64_t seed, std::int32_t rank) {
    const std::int64_t offset = static_cast<std::int64_t>(seed % static_cast<std::uint64_t>(kIdentities));
    return std::to_string((std::int64_t{rank} * kScramble + offset) % kIdentities);
}

// Ranks ending in 1, 2, ..., 0 cycle through ten kinds of name, so every full page shows each.
// Every name ends in the rank's own number after a part that never ends in an ASCII digit, so the
// trailing digits give the number back and no two ranks share a name.
// Each draw is its own statement: the order in which the parts are drawn must not depend on the
// compiler. Names are built by appending, never by "literal" + string.
std::string member_name(Random& random, std::int32_t rank, std::string_view number) {
    std::string name;
    // (rank - 1) % 10 chooses the kind: ranks 1, 11 and 21 take case 0, and ranks 10 and 20 take
    // the default. The cases make different numbers of draws, which matters for nothing else
    // because member_at gives every rank its own generator.
    switch ((rank - 1) % 10) {
    case 0:
        name = random.pick(kHanziPrefixes);
        name += hanzi(random, 2);
        break;
    case 1:
        name = random.pick(kWords);
        name += '_';
        break;
    case 2:
        name = random.pick(kWords);
        // '&' here and, in later cases, '<', '>', quotes and an apostrophe give names that
        // escape_html must rewrite on the page.
        name += '&';
        name += random.pick(kWords);
        break;
    // No draws at all: every name of this kind is the same word, told apart only by its trailing
    // number.
    case 3: name = "吧友"; break;
    // An emoji or extension-B ideograph, which the GBK conversion turns into a numeric character
    // reference.
    case 4:
        name = hanzi(random, 2);
        name += random.pick(kOutsideGbk);
        break;
    // Two digits inside the name followed by a Chinese character, such as word + "07" + character
    // + number, so the trailing digits are still only the rank's number.
    case 5:
        name = random.pick(kWords);
        name += digits(random, 2);
        name += hanzi(random, 1);
        break;
    case 6:
        name = '<';
        name += hanzi(random, 2);
        name += '>';
        break;
    case 7: name = hanzi(random, 3); break;
    case 8:
        name = random.pick(kOutsideGbk);
        name += random.pick(kWords);
        name += "'s \"";
        name += hanzi(random, 1);
        name += '"';
        break;
    default:
        name = hanzi(random, 1);
        name += '&';
        name += hanzi(random, 1);
        break;
    }
    // number is identity()'s output, so every name ends in 1 to 7 digits that belong to this rank
    // alone.
    name += number;
    return name;
}

// A number written in 1 to `max_digits` ASCII digits and nothing else.
std::optional<std::int64_t> decimal(std::string_view text, std::size_t max_digits) {
    // Empty or over-long text is rejected before parsing, so with max_digits at most 18 the value
    // cannot overflow int64. Leading zeros are accepted ("007" gives 7); a sign or space gives
    // none.
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The longest Retry-After a name can ask for: a day.
constexpr std::int64_t kLongestRetryAfter = 86400;

// What "formulas" puts in front of member names, in turn: what a spreadsheet would run, and a
// name that already begins with an apostrophe before one of those.
constexpr std::array<std::string_view, 7> kFormulaStarts = {"=", "+", "-", "@", "\t", "\r", "'="};

// "pK": a page number K from 1.
std::optional<std::int32_t> page_part(std::string_view text) {
    // "p3" gives 3, while "p", "p0", "p3a" and values beyond int32 give none, so a page read here
    // is always at least 1.
    if (!text.starts_with('p')) return std::nullopt;
    const std::optional<std::int64_t> page = decimal(text.substr(1), 10);
    if (!page || *page < 1 || *page > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(*page);
}

// The page is put together as UTF-8 and written as GBK at the end, which also turns every
// character outside GBK into a numeric character reference, as a GBK page does.
class PageWriter {
public:
    // Appends the text as given: nothing is escaped here, so callers escape names before writing
    // them.
    PageWriter& operator<<(std::string_view text) {
        out_ += text;
        return *this;
    }
    // Writes the number in decimal ASCII, with a leading '-' when negative.
    PageWriter& operator<<(std::int64_t number) {
        out_ += std::to_string(number);
        return *this;
    }
    // ASCII is the same in both encodings, and most of a page is ASCII: only the runs of other
    // characters go through the converter, which is slow per byte.
    std::string gbk() const {
        std::string gbk;
        gbk.reserve(out_.size());
        const std::string_view text = out_;
        std::size_t at = 0;
        // Splits out_ into maximal runs of bytes below 0x80 and runs of bytes from 0x80 up. Every
        // byte of a multi-byte UTF-8 character is 0x80 or above, so a run boundary never cuts a
        // character and each non-ASCII run is whole UTF-8. For "a吧b" the runs are "a", the three
        // bytes of 吧, and "b".
        while (at < text.size()) {
            std::size_t end = at;
            const bool ascii = static_cast<unsigned char>(text[at]) < 0x80;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) < 0x80) == ascii) ++end;
            if (ascii) {
                gbk.append(text.substr(at, end - at));
            } else {
                gbk += text::utf8_to_gbk(text.substr(at, end - at));
            }
            at = end;
        }
        return gbk;
    }

private:
    std::string out_;
};

// Style sheet rules, as the service inlines them ahead of its own widgets.
void write_style(PageWriter& page) {
    // Fixed text except for the level badge rules below. The badge sprite's host is written here
    // literally, unlike the rank-change images, which take image_host; the Chinese font name also
    // goes through the final GBK conversion.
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
        // Three rules for each of the 18 levels, 54 in all: the x offset is -(level - 1) * 30 px
        // and the y offset is 0, 16 or 32 px for the plain, hover and gray states. Level 3 hover
        // gives ".drl_item_title .bg_lv3_hover{background-position:-60px -16px}".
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
    page << "<script type=\"text/javascript\">\n"
            "var PageData = {\"tbs\": \"";
    static constexpr char kHex[] = "0123456789abcdef";
    // The 64-bit seed as 16 lower-case hex digits, highest nibble first (shift 60 down to 0), so
    // tbs is fixed for a forum name.
    for (int shift = 60; shift >= 0; shift -= 4) page << std::string_view(&kHex[(seed >> shift) & 0xF], 1);
    // The forum id is seed % 9000000 + 100000, from 100000 to 9099999; kw takes the same
    // percent-encoded GBK name that the links use.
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
    // One F.module definition per widget name, with the name used three times: in the module path,
    // the .j_ selector and the track label.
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
    // Escaped once and written twice, as the username attribute and as the link text; the href
    // instead percent-encodes the GBK bytes of the unescaped name.
    const std::string name = escape_html(member.name);
    // Ranks 1 to 3 get drl_item_index_1, _2 or _3 and drl_item_name_top; every other rank,
    // including 0 or a negative one, gets _nor and drl_item_name_nor.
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
    // A member whose level_cell is false gets an empty title cell; otherwise level must be 1 to
    // 18, as level_for gives, because it indexes kLevelTitles.
    if (member.level_cell) {
        page << "<div class=\"bg_lv" << std::int64_t{member.level} << "\">"
             << kLevelTitles[static_cast<std::size_t>(member.level - 1)] << "</div>";
    }
    // The image number K is the RankChange value as an integer, written for every member whatever
    // the change.
    page << "</td><td class=\"drl_item_exp\"><span>" << member.experience
         << "</span></td><td class=\"drl_item_status\"><img src=\"http://" << image_host
         << "/tb/static-member/img/furank_num_" << static_cast<std::int64_t>(member.change)
         << ".png\" title=\"\"><span>";
    // An unchanged member's amount span stays empty rather than showing 0.
    if (member.change != RankChange::unchanged) page << std::int64_t{member.change_amount};
    page << "</span></td></tr>\n";
}

// The pager: the page number and the number of pages in its data-field, which the service's
// scripts (and client libraries) read, around links to the neighbouring pages.
void write_pager(PageWriter& page, std::string_view encoded_name, std::int32_t page_number, std::int32_t pages) {
    // Every link repeats the percent-encoded forum name, with &amp; as the escaped query separator
    // inside the href.
    const auto link = [&](std::int64_t target, std::string_view caption) {
        page << "<li><a href=\"/f/like/furank?kw=" << encoded_name << "&amp;pn=" << target << "\">" << caption
             << "</a></li>";
    };
    // The data-field states the page and the page count exactly as passed, even when the page lies
    // past the count.
    page << "<ul class=\"p_rank_pager\" data-field='{\"cur_page\":" << std::int64_t{page_number}
         << ",\"total_num\":" << std::int64_t{pages} << "}'>";
    // First and previous links appear only when an earlier page exists and the current page is
    // within the count.
    if (page_number > 1 && page_number <= pages) {
        link(1, "首页");
        link(std::int64_t{page_number} - 1, "上一页");
    }
    // A window of at most ten numbers starting four before the current page. Page 7 of 30 lists 3
    // to 12, and page 2 of 3 lists 1 to 3; with 0 pages, or a page more than four past the last,
    // first exceeds last and no numbers appear.
    const std::int64_t first = std::max<std::int64_t>(1, std::int64_t{page_number} - 4);
    const std::int64_t last = std::min<std::int64_t>(pages, first + 9);
    for (std::int64_t p = first; p <= last; ++p) {
        // The current page is a span rather than a link, and it is marked only when it falls
        // inside the window.
        if (p == page_number) {
            page << "<li class=\"active\"><span>" << p << "</span></li>";
        } else {
            link(p, std::to_string(p));
        }
    }
    // Next and last links appear only when a later page exists, so a page at or past the count
    // gets neither.
    if (page_number >= 1 && page_number < pages) {
        link(std::int64_t{page_number} + 1, "下一页");
        link(pages, "尾页");
    }
    page << "</ul>\n";
}

// The side column: forums of the same kind, and the service's notices.
void write_aside(PageWriter& page, std::uint64_t seed) {
    static constexpr std::array<std::string_view, 20> kTopics = {"动漫", "游戏", "音乐", "电影", "小说", "足球", "篮球",
                                                                 "摄影", "旅行", "美食", "数码", "编程", "历史", "天文",
                                                                 "宠物", "园艺", "书法", "象棋", "钓鱼", "骑行"};
    static constexpr std::array<std::string_view, 8> kSuffixes = {"",     "爱好者", "交流", "研究",
                                                                  "之家", "同好会", "天地", "部落"};
    // Seeded from the forum alone, not the page, so every page of a forum shows the same side
    // column.
    Random random(seed ^ 0xA5A5A5A5A5A5A5A5ULL);
    page << "<div class=\"aside j_aside\">\n<div class=\"aside_title\">同类吧</div>\n<ul class=\"aside_list\">\n";
    // 80 related forums, each a topic plus a suffix (the empty suffix gives a bare topic), so
    // names may repeat. The href carries GBK percent-encoding while the title and text keep UTF-8
    // for the final conversion; follower counts run from 100 to 900099.
    for (int i = 0; i < 80; ++i) {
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
    // 50 hot threads with ids from 3000000000 to 3899999999 and fewer than 5000 replies. The fixed
    // order of draws (opening, subject, id, replies) fixes the whole list for a seed.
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

}  // namespace

// Splitting on every '-' yields empty parts for "--" or a trailing '-', and a name without '-' is
// one part. Words are read left to right; a word with an argument consumes it only when it is
// valid, otherwise the next part is read as a word of its own. Unknown words are ignored.
NameInstructions read_instructions(std::string_view forum_name) {
    // The parts between "-" (a byte GBK never uses inside a character).
    std::vector<std::string_view> parts;
    for (std::size_t begin = 0;;) {
        const std::size_t end = forum_name.find('-', begin);
        parts.push_back(forum_name.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    // Past the last part this yields an empty view, which every argument check rejects.
    const auto part = [&](std::size_t index) { return index < parts.size() ? parts[index] : std::string_view(); };

    NameInstructions instructions;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view word = parts[i];
        if (word == "members") {
            // "members-N" takes up to 7 digits and at most kMaximumMembers. Only the first valid
            // one sets the count, though later ones still consume their number; in "members-x",
            // "x" is then read as a word.
            const std::optional<std::int64_t> count = decimal(part(i + 1), 7);
            if (count && *count <= kMaximumMembers) {
                if (!instructions.members) instructions.members = static_cast<std::int32_t>(*count);
                ++i;
            }
        } else if (word == "fail503" || word == "verify" || word == "toofast") {
            // Without a valid pK the fault word is dropped and its next part is read as a word.
            const std::optional<std::int32_t> page = page_part(part(i + 1));
            if (!page) continue;
            // By default a fault lasts for every request of its page; toofast also gets a default
            // RetryAfter, while verification never carries one.
            PageFault fault{*page, kEveryRequest, std::nullopt};
            if (word == "toofast") fault.retry_after = RetryAfter{};
            ++i;
            // Then xN, and for the answers that may say when to come back wN or dN, in any order.
            for (;;) {
                const std::string_view next = part(i + 1);
                // "xN" needs N of at least 1 and at most 18 digits; "x0" or a bad number ends the
                // options and is then read as a word.
                if (next.starts_with('x')) {
                    const std::optional<std::int64_t> requests = decimal(next.substr(1), 18);
                    if (!requests || *requests < 1) break;
                    fault.requests = *requests;
                } else if (word != "verify" && (next.starts_with('w') || next.starts_with('d'))) {
                    // "wN" asks for a Retry-After in seconds and "dN" for the same wait written as
                    // a date, with N of up to 5 digits and at most a day. A later option replaces
                    // an earlier one, so "fail503-p3-x2-w10-d60" makes page 3 unavailable for 2
                    // requests with a date 60 seconds on.
                    const std::optional<std::int64_t> seconds = decimal(next.substr(1), 5);
                    if (!seconds || *seconds > kLongestRetryAfter) break;
                    fault.retry_after = RetryAfter{static_cast<std::int32_t>(*seconds), next.starts_with('d')};
                } else {
                    break;
                }
                ++i;
            }
            (word == "verify"    ? instructions.verification
             : word == "toofast" ? instructions.too_fast
                                 : instructions.unavailable)
                .push_back(fault);
        } else if (word == "moving" || word == "empty" || word == "endafter" || word == "nolevel" ||
                   word == "linebreak") {
            // Each of these words needs a pK; pages are appended as given, duplicates included.
            const std::optional<std::int32_t> page = page_part(part(i + 1));
            if (!page) continue;
            ++i;
            if (word == "moving") {
                instructions.moves_after.push_back(*page);
            } else if (word == "empty") {
                instructions.empty_pages.push_back(*page);
            } else if (word == "endafter") {
                // Several endafter words keep the smallest page, so "endafter-p5-endafter-p3" ends
                // after page 3.
                instructions.ends_after = std::min(instructions.ends_after.value_or(*page), *page);
            } else if (word == "nolevel") {
                instructions.missing_level_pages.push_back(*page);
            } else {
                instructions.line_break_pages.push_back(*page);
            }
        } else if (word == "cookie") {
            // Flag words take no argument and may appear anywhere; repeating one changes nothing.
            instructions.cookie_check = true;
        } else if (word == "grouped") {
            instructions.grouped_count = true;
        } else if (word == "formulas") {
            instructions.formula_names = true;
        } else if (word == "weekly") {
            instructions.weekly = true;
        }
    }
    return instructions;
}

namespace {

// The count of snapshot 1, which every forum has.
std::int32_t first_member_count(std::string_view forum_name) {
    // The name is parsed again on each call, as it is in every function here. An asked count may
    // be 0 ("members-0").
    const std::optional<std::int32_t> asked = read_instructions(forum_name).members;
    if (asked) return *asked;
    // Otherwise kMinimumMembers plus the seed modulo kMemberSpread, fixed for the name.
    return kMinimumMembers + static_cast<std::int32_t>(forum_seed(forum_name) % kMemberSpread);
}

// The snapshot a weekly forum shows: 1 for every other forum.
std::int32_t weeks_of(std::string_view forum_name, std::int32_t snapshot) {
    // Snapshots above kLastSnapshot show the last one, and 0 or negative snapshots show the first.
    if (snapshot <= 1 || !read_instructions(forum_name).weekly) return 1;
    return std::min(snapshot, kLastSnapshot);
}

// The experience of the member at `rank` of snapshot 1: strictly falling with the rank, the top
// member's points shared out, plus one per member below.
std::int64_t first_experience(std::uint64_t seed, std::int32_t count, std::int32_t rank) {
    // top runs from 50000 to 449999, and rank must be at least 1 because it divides. With top
    // 60000 and 100 members, rank 1 gets 60000 + 99 + 1 = 60100, rank 2 gets 30000 + 98 + 1 =
    // 30099, and rank 100 gets 600 + 0 + 1 = 601.
    const std::int64_t top = 50000 + static_cast<std::int64_t>(seed % 400000);
    return top / rank + (std::int64_t{count} - rank) + 1;
}

// Who holds each place of a weekly forum's ranking: `id` is the member's rank in snapshot 1, or,
// for a member who joined later, a number past snapshot 1's count (so every member has a name of
// its own, made as member_at makes it).
struct Standing {
    // Joiners' ids are handed out upward from count + 1 across all weeks and never reused.
    std::int32_t id = 0;
    std::int64_t experience = 0;
};

// The places of `snapshot` (from 1, at most kLastSnapshot), first place first; the places of the
// snapshot before go into `before` when asked.
std::vector<Standing> weekly_standings(std::string_view forum_name, std::int32_t snapshot,
                                       std::vector<Standing>* before) {
    const std::uint64_t seed = forum_seed(forum_name);
    const std::int32_t count = first_member_count(forum_name);
    std::vector<Standing> places;
    places.reserve(static_cast<std::size_t>(count) + static_cast<std::size_t>(kWeeklyJoiners) * snapshot);
    // Snapshot 1's ranking itself, with each member's id equal to its rank.
    for (std::int32_t rank = 1; rank <= count; ++rank) places.push_back({rank, first_experience(seed, count, rank)});
    std::int32_t next_id = count + 1;
    for (std::int32_t week = 2; week <= snapshot; ++week) {
        // The copy is taken before this week's changes, so *before holds snapshot - 1's order;
        // with snapshot 1 the loop never runs and *before is left untouched.
        if (before != nullptr && week == snapshot) *before = places;
        // Each week's generator depends only on the seed and the week, so every call replays weeks
        // 2 to snapshot identically and all pages of one snapshot agree.
        Random random(seed ^ (static_cast<std::uint64_t>(week) * 0xA24BAED4963EE407ULL));
        // Leavers are removed at random positions, never more than there are members.
        for (std::int32_t i = 0; i < kWeeklyLeavers && !places.empty(); ++i) {
            places.erase(places.begin() + static_cast<std::ptrdiff_t>(random.below(places.size())));
        }
        // Climbers: more experience than a member 3 to 12 places above them has.
        for (std::int32_t i = 0; i < kWeeklyClimbers && places.size() > 1; ++i) {
            // at runs from 1 to size - 1, and past is clamped at index 0, so it always lies above
            // at. The list is not sorted again until the week ends, so "above" means the order
            // left by this week's earlier changes.
            const std::size_t at = 1 + random.below(places.size() - 1);
            const std::size_t past = at - std::min<std::size_t>(at, 3 + random.below(10));
            places[at].experience = std::max(places[at].experience, places[past].experience + 1);
        }
        // Level-ups: the member just below a level's threshold reaches it, and passes at most the
        // few members between.
        for (std::int32_t i = 0; i < kWeeklyLevelUps && !places.empty(); ++i) {
            std::vector<std::int64_t> thresholds;
            for (const std::int64_t threshold : kLevelThresholds) {
                // Only thresholds above the last entry's experience qualify, so the find_if below
                // always finds at least that entry under the chosen threshold.
                if (threshold > places.back().experience) thresholds.push_back(threshold);
            }
            if (thresholds.empty()) break;
            const std::int64_t threshold = thresholds[random.below(thresholds.size())];
            // The first member in list order below the threshold is lifted to threshold plus 0 to
            // 49.
            const auto below = std::find_if(places.begin(), places.end(),
                                            [&](const Standing& standing) { return standing.experience < threshold; });
            below->experience = threshold + static_cast<std::int64_t>(random.below(50));
        }
        for (std::int32_t i = 0; i < kWeeklyJoiners; ++i) {
            // A joiner gets a random member's experience plus one, or 1 when everyone has left.
            const std::int64_t experience = places.empty() ? 1 : places[random.below(places.size())].experience + 1;
            places.push_back({next_id++, experience});
        }
        // A stable sort, so members with equal experience keep their order from before it, and
        // longer-standing places stay ahead of joiners appended after them.
        std::stable_sort(places.begin(), places.end(),
                         [](const Standing& a, const Standing& b) { return a.experience > b.experience; });
    }
    return places;
}

}  // namespace

// Replays only the leave-and-join arithmetic of weekly_standings (climbers and level-ups change no
// sizes), so it matches the size of that list for the same snapshot without building it. Starting
// from 100 members, week 2 gives 100 - min(100, kWeeklyLeavers) + kWeeklyJoiners.
std::int32_t member_count(std::string_view forum_name, std::int32_t snapshot) {
    std::int32_t count = first_member_count(forum_name);
    const std::int32_t weeks = weeks_of(forum_name, snapshot);
    for (std::int32_t week = 2; week <= weeks; ++week) {
        count -= std::min(count, kWeeklyLeavers);
        count += kWeeklyJoiners;
    }
    return count;
}

bool changes_weekly(std::string_view forum_name) { return read_instructions(forum_name).weekly; }

// Only names starting with kNoCountPrefix go without a count line.
bool states_member_count(std::string_view forum_name) { return !forum_name.starts_with(kNoCountPrefix); }

std::int32_t page_count(std::string_view forum_name, std::int32_t snapshot) {
    // std::ceil rounds ranking::page_quotient of the member count up, so a partly filled last page
    // still counts as a page.
    return static_cast<std::int32_t>(std::ceil(ranking::page_quotient(member_count(forum_name, snapshot))));
}

Member member_at(std::string_view forum_name, std::int32_t rank) {
    const std::uint64_t seed = forum_seed(forum_name);
    // A generator per rank, seeded by the forum seed and the rank, so each member is the same on
    // every page and every call.
    Random random(seed ^ (static_cast<std::uint64_t>(rank) * 0xD1B54A32D192ED03ULL));
    Member member;
    member.rank = rank;
    // The name is drawn first, then the change, the amount and vip, in that order; reordering
    // these lines changes every member.
    member.name = member_name(random, rank, identity(seed, rank));
    if (read_instructions(forum_name).formula_names) {
        // With "formulas", rank r gets kFormulaStarts[(r - 1) % 7]: ranks 1 to 7 start with =, +,
        // -, @, tab, carriage return and '=, and rank 8 starts over with =.
        member.name.insert(0, kFormulaStarts[static_cast<std::size_t>(rank - 1) % kFormulaStarts.size()]);
    }
    member.experience = first_experience(seed, member_count(forum_name), rank);
    member.level = level_for(member.experience);
    // below(3) gives RankChange values 0, 1 or 2; the amount is 1 to 30 unless unchanged, and
    // about one member in eight is vip.
    member.change = static_cast<RankChange>(random.below(3));
    member.change_amount = member.change == RankChange::unchanged ? 0 : static_cast<std::int32_t>(1 + random.below(30));
    member.vip = random.below(8) == 0;
    return member;
}

std::int32_t page_answered(std::string_view forum_name, std::int32_t page) {
    const std::optional<std::int32_t> ends_after = read_instructions(forum_name).ends_after;
    // Past the endafter page every page is answered as page 1: with "endafter-p5", pages 6 and 100
    // both show page 1, while page 5 is itself.
    return ends_after && page > *ends_after ? 1 : page;
}

std::string written_member_count(std::string_view forum_name, std::int32_t snapshot) {
    const std::string digits = std::to_string(member_count(forum_name, snapshot));
    if (!read_instructions(forum_name).grouped_count) return digits;
    std::string written;
    // A comma goes before digit k when the number of digits from k to the end is a multiple of
    // three, so "1234567" becomes "1,234,567" and "123" stays as it is.
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) written += ',';
        written += digits[k];
    }
    return written;
}

std::vector<Member> members_on_page(std::string_view forum_name, std::int32_t page, std::int32_t snapshot) {
    std::vector<Member> members;
    // The page is answered and the snapshot clamped before anything else, so every later step sees
    // the page actually shown.
    page = page_answered(forum_name, page);
    const NameInstructions instructions = read_instructions(forum_name);
    const auto on_page = [page](const std::vector<std::int32_t>& pages) {
        return std::find(pages.begin(), pages.end(), page) != pages.end();
    };
    snapshot = weeks_of(forum_name, snapshot);
    // Out-of-range pages and "empty-pK" pages give no members, which page_of shows as its no-data
    // row.
    if (page < 1 || page > page_count(forum_name, snapshot) || on_page(instructions.empty_pages)) return members;
    // Ranks first to last, both inclusive; the last page stops at the member count.
    const std::int32_t first = (page - 1) * ranking::PAGE_SIZE + 1;
    const std::int32_t last = std::min(first + ranking::PAGE_SIZE - 1, member_count(forum_name, snapshot));
    // A later snapshot of a weekly forum: who holds each place now, and where each stood a week ago.
    std::vector<Standing> places;
    std::vector<std::int32_t> place_before;  // by id; 0 for a member who was not there
    if (snapshot > 1) {
        std::vector<Standing> before;
        places = weekly_standings(forum_name, snapshot, &before);
        // place_before is indexed by id and sized to the largest id still present; a member of the
        // week before whose id lies beyond that has left and is skipped.
        std::int32_t ids = 0;
        for (const Standing& standing : places) ids = std::max(ids, standing.id);
        place_before.assign(static_cast<std::size_t>(ids) + 1, 0);
        for (std::size_t i = 0; i < before.size(); ++i) {
            const auto id = static_cast<std::size_t>(before[i].id);
            // Stores the 1-based place of a week ago, while 0 means the member was absent then, as
            // a joiner was.
            if (id < place_before.size()) place_before[id] = static_cast<std::int32_t>(i + 1);
        }
    }
    const auto member_at_place = [&](std::int32_t place) {
        // Snapshot 1 needs no standings, because place and rank are the same.
        if (snapshot == 1) return member_at(forum_name, place);
        const Standing& standing = places[static_cast<std::size_t>(place - 1)];
        Member member = member_at(forum_name, standing.id);
        member.experience = standing.experience;
        member.level = level_for(standing.experience);
        const std::int32_t was = place_before[static_cast<std::size_t>(standing.id)];
        // A smaller place number than before is a rise: was 10 and now 7 gives up by 3. Joiners
        // and members who kept their place show unchanged.
        member.change = was == 0 || was == place ? RankChange::unchanged
                        : was > place            ? RankChange::up
                                                 : RankChange::down;
        member.change_amount = member.change == RankChange::unchanged ? 0 : std::abs(was - place);
        return member;
    };
    // Each move that happened before this page pushes every place down by one.
    std::int32_t shift = 0;
    // Counts every moving entry for an earlier page, duplicates included, so "moving-p1-moving-p2"
    // shifts page 3 by 2.
    for (const std::int32_t moved_after : instructions.moves_after) {
        if (moved_after < page) ++shift;
    }
    // Clamped so that rank - shift never drops below 1; on page 1 nothing shifts.
    shift = std::min(shift, first - 1);
    members.reserve(static_cast<std::size_t>(last - first + 1));
    for (std::int32_t rank = first; rank <= last; ++rank) {
        // The row shows the member from place rank - shift under the page's own rank, so the first
        // rows repeat members who ended the page before.
        Member member = member_at_place(rank - shift);
        member.rank = rank;
        members.push_back(std::move(member));
    }
    // Only the first row of such a page is changed.
    if (on_page(instructions.missing_level_pages)) members.front().level_cell = false;
    if (on_page(instructions.line_break_pages)) {
        // Before the number every name ends in.
        std::string& name = members.front().name;
        // find_last_not_of finds the last non-digit, so the break goes just before the trailing
        // number: "吧友2566372" becomes "吧友\n2566372".
        name.insert(name.find_last_not_of("0123456789") + 1, "\n");
    }
    return members;
}

PageFaults page_faults(std::string_view forum_name, std::int32_t page) {
    const NameInstructions instructions = read_instructions(forum_name);
    // Faults are looked up for the page answered, so past an endafter page the faults of page 1
    // apply.
    page = page_answered(forum_name, page);
    // Sums the requests of every fault on this page, with the comparison arranged so the addition
    // happens only when it stays within kEveryRequest; otherwise the sum caps there.
    // "verify-p2-x2-verify-p2-x3" gives 5 requests.
    const auto total = [page](const std::vector<PageFault>& faults) {
        std::int64_t requests = 0;
        for (const PageFault& fault : faults) {
            if (fault.page != page) continue;
            requests = fault.requests > kEveryRequest - requests ? kEveryRequest : requests + fault.requests;
        }
        return requests;
    };
    // The first fault on the page that carries a RetryAfter supplies it, and later ones are not
    // consulted.
    const auto retry_after = [page](const std::vector<PageFault>& faults) -> std::optional<RetryAfter> {
        for (const PageFault& fault : faults) {
            if (fault.page == page && fault.retry_after) return fault.retry_after;
        }
        return std::nullopt;
    };
    PageFaults faults;
    faults.unavailable = total(instructions.unavailable);
    faults.verification = total(instructions.verification);
    faults.too_fast = total(instructions.too_fast);
    faults.unavailable_retry_after = retry_after(instructions.unavailable);
    faults.too_fast_retry_after = retry_after(instructions.too_fast);
    return faults;
}

// With request numbers as RequestCounter::next gives them, the first being 1, and with unavailable
// 2, too_fast 0 and verification 1: requests 1 and 2 are unavailable, request 3 needs
// verification, and request 4 onward gets the ranking.
PageAnswer page_answer(const PageFaults& faults, std::int64_t request_number) {
    // Each kind takes the requests after the kinds before it; "for ever" hides what comes after.
    std::int64_t before = 0;
    const std::pair<std::int64_t, PageAnswer> kinds[] = {{faults.unavailable, PageAnswer::unavailable},
                                                         {faults.too_fast, PageAnswer::too_fast},
                                                         {faults.verification, PageAnswer::verification}};
    for (const auto& [requests, answer] : kinds) {
        if (request_number - before <= requests) return answer;
        // before caps at kEveryRequest rather than overflowing when an earlier kind lasts for
        // ever.
        before = requests > kEveryRequest - before ? kEveryRequest : before + requests;
    }
    return PageAnswer::ranking;
}

std::string verification_address(std::string_view request_host, int port, std::string_view requested_address) {
    // The host name without its port ("[::1]:8080" keeps its brackets).
    std::string_view host = request_host;
    // The last ':' ends a port only if no ']' follows it: "localhost:8080" gives "localhost" and
    // "[::1]:8080" gives "[::1]", while "[::1]" keeps its whole text because its ']' follows the
    // last colon.
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos)
        host = host.substr(0, colon);
    std::string address = "http://";
    address += host == "127.0.0.1" ? "localhost" : "127.0.0.1";
    address += ':';
    address += std::to_string(port);
    address += kVerificationPath;
    address += "?ak=korvel-ranvik-sample&backurl=";
    // The requested address goes in as a single percent-encoded query value.
    address += text::percent_encode(requested_address);
    return address;
}

std::string verification_page() {
    // Written through PageWriter so that the Chinese text reaches the client as GBK, as the meta
    // tag declares.
    PageWriter page;
    page << "<!DOCTYPE html>\n<html>\n<head>\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\n"
            "<title>百度安全验证</title>\n</head>\n<body>\n"
            "<div class=\"timeout\"><div class=\"timeout-img\"></div>\n"
            "<p class=\"timeout-title\">网络不给力，请稍后重试</p>\n"
            "<p class=\"timeout-tip\">请完成下方验证后继续操作</p>\n"
            "<div id=\"captcha\" class=\"vcode-body\"><div class=\"vcode-spin\"></div>"
            "<p class=\"vcode-tip\">请拖动下方滑块完成拼图</p></div>\n"
            "<a class=\"timeout-button\" href=\"javascript:location.reload()\">返回首页</a>\n"
            "</div>\n</body>\n</html>\n";
    return page.gbk();
}

std::string unavailable_page() {
    PageWriter page;
    page << "<!DOCTYPE html>\n<html>\n<head>\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\n"
            "<title>503 Service Unavailable</title>\n</head>\n<body>\n"
            "<h1>503 Service Unavailable</h1>\n<p>服务暂时不可用，请稍后再试。</p>\n</body>\n</html>\n";
    return page.gbk();
}

std::string too_fast_page() {
    PageWriter page;
    page << "<!DOCTYPE html>\n<html>\n<head>\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\n"
            "<title>429 Too Many Requests</title>\n</head>\n<body>\n"
            "<h1>429 Too Many Requests</h1>\n<p>访问过于频繁，请稍后再试。</p>\n</body>\n</html>\n";
    return page.gbk();
}

std::string retry_after_value(const RetryAfter& retry_after, std::chrono::system_clock::time_point now) {
    // The seconds form is just the number, such as "30".
    if (!retry_after.as_date) return std::to_string(retry_after.seconds);
    static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Whole seconds, rounded up, so that the date is never before the wait it stands for.
    const auto when = std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::seconds(retry_after.seconds);
    // The time point is split into its day and the time within it; both are in system_clock's UTC,
    // hence the GMT suffix.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(when - day);
    // Pads to two digits: 7 becomes "07" and 12 stays "12".
    const auto two = [](long value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    // weekday's c_encoding counts from Sunday as 0, matching kDays, while months count from 1,
    // hence the - 1; the result reads "Wkd, DD Mon YYYY HH:MM:SS GMT".
    std::string text(kDays[std::chrono::weekday(day).c_encoding()]);
    text += ", ";
    text += two(static_cast<unsigned>(date.day()));
    text += ' ';
    text += kMonths[static_cast<unsigned>(date.month()) - 1];
    text += ' ';
    text += std::to_string(static_cast<int>(date.year()));
    text += ' ';
    text += two(time.hours().count());
    text += ':';
    text += two(time.minutes().count());
    text += ':';
    text += two(static_cast<long>(time.seconds().count()));
    text += " GMT";
    return text;
}

bool checks_cookie(std::string_view forum_name) { return read_instructions(forum_name).cookie_check; }

bool carries_check_cookie(std::string_view cookie_header) {
    // "name=value" pairs separated by ";" and optional spaces.
    while (!cookie_header.empty()) {
        const std::size_t end = cookie_header.find(';');
        std::string_view pair = cookie_header.substr(0, end);
        while (pair.starts_with(' ')) pair.remove_prefix(1);
        while (pair.ends_with(' ')) pair.remove_suffix(1);
        // Each pair is trimmed of spaces only, and the name and value must match exactly, case
        // included. Pairs without '=' are skipped, and an empty header gives false.
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == kCheckCookieName &&
            pair.substr(equals + 1) == kCheckCookieValue) {
            return true;
        }
        // The last pair has no ';' after it, so the loop ends once that pair is checked.
        if (end == std::string_view::npos) break;
        cookie_header.remove_prefix(end + 1);
    }
    return false;
}

std::string check_cookie_header() {
    std::string header(kCheckCookieName);
    header += '=';
    header += kCheckCookieValue;
    // Path=/ makes the client send the cookie back with requests for every path on the server.
    header += "; Path=/";
    return header;
}

std::int64_t RequestCounter::next(const std::string& forum_name, std::int32_t page) {
    // All three methods lock the same mutex, so counting from several threads is serialised.
    const std::lock_guard lock(mutex_);
    // The first request for a (forum, page) pair starts its count at 0 and records the key in
    // arrival order.
    const auto [at, inserted] = counts_.try_emplace({forum_name, page}, 0);
    if (inserted) {
        order_.push_back(at);
        // Over capacity, the key inserted earliest is dropped whether or not it is still in use,
        // and its next request counts from 1 again.
        if (order_.size() > capacity_) {
            counts_.erase(order_.front());
            order_.pop_front();
        }
    }
    // Returns the count including this request, so the first request for a page gets 1.
    return ++at->second;
}

std::int64_t RequestCounter::count(const std::string& forum_name, std::int32_t page) const {
    const std::lock_guard lock(mutex_);
    const auto at = counts_.find({forum_name, page});
    // 0 both for pages never asked for and for pages dropped from the counter.
    return at == counts_.end() ? 0 : at->second;
}

std::size_t RequestCounter::pages_counted() const {
    const std::lock_guard lock(mutex_);
    return counts_.size();
}

std::string escape_html(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // Works byte by byte: the bytes of multi-byte UTF-8 characters are all 0x80 or above and never
    // equal one of the five ASCII characters, so they pass through unchanged.
    for (const char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Escaping comes before the GBK conversion, so the '&' of a numeric reference made for a character
// outside GBK is not itself escaped to &amp;.
std::string name_as_written(const Member& member) { return text::utf8_to_gbk(escape_html(member.name)); }

std::string page_of(const PageContents& contents, std::string_view image_host) {
    const std::string_view forum_name = contents.forum_name;
    const std::int32_t page_number = contents.page;
    const std::int32_t pages = contents.pages;
    // tbs, the forum id and the aside all come from this seed, so every page of a forum shares
    // them.
    const std::uint64_t seed = forum_seed(forum_name);
    // The name as a reader sees it; bytes that are not GBK show as U+FFFD.
    const std::string shown_name = escape_html(text::gbk_to_utf8(forum_name));
    // The raw GBK bytes, percent-encoded, go into every link and into the script data, while
    // shown_name goes into text and attributes.
    const std::string encoded_name = text::percent_encode(forum_name);

    PageWriter page;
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
    write_style(page);
    write_scripts(page, seed, encoded_name, page_number, pages);
    page << "</head>\n<body>\n"
            "<div id=\"head\"><div class=\"nav\"><a href=\"/\">贴吧首页</a><a href=\"/f/index/forumclass\">"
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
            "</div>\n</div>\n"
            "<div class=\"drl_main j_rank_list\">\n<div class=\"drl_title\">会员排行榜</div>\n";
    // The count stands in the first "drl_info_txt_gray" after "本吧会员数", on the same line.
    if (contents.member_count_text) {
        // The text goes in unescaped; without a count the line keeps its wording about ordering
        // but has no drl_info_txt_gray span.
        page << "<div class=\"drl_info\">本吧会员数：<span class=\"drl_info_txt_gray\">" << *contents.member_count_text
             << "</span>按经验值排列，每日更新</div>\n";
    } else {
        page << "<div class=\"drl_info\">会员统计更新中，按经验值排列，每日更新</div>\n";
    }
    page << "<table class=\"drl_list\" cellspacing=\"0\" cellpadding=\"0\">\n<tbody>\n"
            "<tr "
            "class=\"drl_list_head\"><th>排名</th><th>会员名</th><th>等级</th><th>经验值</th><th>排名变化</th></tr>\n";
    const std::vector<Member>& members = contents.members;
    // Rows follow the order of contents.members, and each rank number comes from its Member rather
    // than its position.
    for (const Member& member : members) write_member_row(page, member, image_host);
    // The only row of an empty page, spanning all five columns.
    if (members.empty()) page << "<tr class=\"drl_list_empty\"><td colspan=\"5\">暂无会员排行数据</td></tr>\n";
    page << "</tbody>\n</table>\n";
    // The pager follows the table inside drl_main and takes contents.page and contents.pages as
    // given.
    write_pager(page, encoded_name, page_number, pages);
    page << "</div>\n";
    write_aside(page, seed);
    write_footer(page);
    page << "</body>\n</html>\n";
    // The single conversion of the whole page to GBK.
    return page.gbk();
}

std::string ranking_page(std::string_view forum_name, std::int32_t page_number, std::string_view image_host,
                         std::int32_t snapshot) {
    PageContents contents;
    contents.forum_name = std::string(forum_name);
    // The pager gets the page as answered, so past an endafter page it says page 1;
    // members_on_page receives the page as asked and answers it itself, with the same result.
    contents.page = page_answered(forum_name, page_number);
    // The snapshot is passed as asked, and member_count clamps it through weeks_of.
    contents.pages = page_count(forum_name, snapshot);
    contents.members = members_on_page(forum_name, page_number, snapshot);
    // Names starting with kNoCountPrefix leave member_count_text empty, so page_of writes the line
    // without a count.
    if (states_member_count(forum_name)) contents.member_count_text = written_member_count(forum_name, snapshot);
    return page_of(contents, image_host);
}

}  // namespace sample_forum
