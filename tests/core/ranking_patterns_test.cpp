// The image host inside the rank-change pattern: its dots match any byte, and every other
// character, pattern syntax included, matches only itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ranking/ranking_parser.h"
#include "ranking/ranking_patterns.h"

namespace {

// One ranked member whose rank-change image is served from `page_host`.
std::string page_with_image_on(const std::string& page_host) {
    return "<p class=\"drl_item_index_1\">1</p>\n<img src=\"http://" + page_host +
           "/tb/static-member/img/furank_num_1.png\"><span>4</span>\n";
}

struct ImageHostCase {
    const char* title;
    const char* configured;  // KORVEL_RANVIK_IMAGE_HOST
    const char* on_page;     // the host in the page's image address
    bool found;              // whether the rank change is read
};

TEST(ImageHostPattern, OnlyTheDotsAreWildcards) {
    const std::vector<ImageHostCase> cases = {
        {"plain host", "img.test", "img.test", true},
        {"a dot matches any byte", "a.b", "aXb", true},
        {"a dot matches itself", "a.b", "a.b", true},
        {"host and port", "img.test:8080", "img.test:8080", true},
        {"IPv6 literal with port", "[::1]:8080", "[::1]:8080", true},
        {"IPv6 literal is no character class", "[::1]:8080", "1:8080", false},
        {"IPv6 literal with dots", "[::ffff:127.0.0.1]:80", "[::ffff:127.0.0.1]:80", true},
        {"unbalanced parenthesis", "a(b", "a(b", true},
        {"closing parenthesis", "a)b", "a)b", true},
        {"plus is no repetition", "a+b", "a+b", true},
        {"plus does not repeat a", "a+b", "aab", false},
        {"star is no repetition", "a*b", "a*b", true},
        {"star does not drop a", "a*b", "b", false},
        {"question mark", "ab?c", "ab?c", true},
        {"question mark does not drop b", "ab?c", "ac", false},
        {"braces are no count", "a{2}", "a{2}", true},
        {"braces do not repeat a", "a{2}", "aa", false},
        {"bar is no alternative", "a|b", "a|b", true},
        {"bar does not choose b", "a|b", "b", false},
        {"caret and dollar", "^a$", "^a$", true},
        {"backslash", "a\\d", "a\\d", true},
        {"backslash is no escape", "a\\d", "a7", false},
        {"hash and space", "a# b", "a# b", true},
        {"dash and brackets", "[a-c]", "[a-c]", true},
        {"brackets are no class", "[a-c]", "b", false},
        {"another host", "img.test", "other.host", false},
    };
    for (const ImageHostCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::unique_ptr<ranking::RankingParser> parser;
        ASSERT_NO_THROW(parser = std::make_unique<ranking::RankingParser>(c.configured));
        const ranking::RankingPage page = parser->parse(page_with_image_on(c.on_page));
        ASSERT_EQ(page.rows.size(), 1u);
        EXPECT_EQ(page.rows[0].rank_change, c.found ? "\xA1\xFC"
                                                      "4"
                                                    : "");
    }
}

TEST(ImageHostPattern, EscapesEverythingButDotsLettersAndDigits) {
    EXPECT_EQ(ranking::image_host_pattern("static.tieba.baidu.com"), "static.tieba.baidu.com");
    EXPECT_EQ(ranking::image_host_pattern("[::1]:8080"), "\\[\\:\\:1\\]\\:8080");
    EXPECT_EQ(ranking::image_host_pattern("a(b+c)"), "a\\(b\\+c\\)");
    EXPECT_EQ(ranking::image_host_pattern(""), "");
}

}  // namespace
