#include "fuzz/properties.h"

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "platform/config.h"
#include "ranking/ranking_parser.h"
#include "ranking/ranking_patterns.h"
#include "tests/support/parser_oracle.h"
#include "tests/support/reference_search.h"
#include "text/character_references.h"
#include "text/gbk.h"

namespace fuzz_properties {

namespace {

bool digits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Strict UTF-8, read off the table of well-formed byte sequences in the Unicode standard rather
// than decoded as the converter decodes: each row gives the allowed range of every byte of one
// kind of sequence. The rows leave out overlong forms, surrogates and everything beyond U+10FFFF.
bool valid_utf8(std::string_view text) {
    struct Range {
        unsigned char low, high;
    };
    struct Sequence {
        std::size_t length;
        Range bytes[4];
    };
    static constexpr Range kTail{0x80, 0xBF};
    static constexpr Sequence kWellFormed[] = {
        {1, {{0x00, 0x7F}}},                              // U+0000..U+007F
        {2, {{0xC2, 0xDF}, kTail}},                       // U+0080..U+07FF
        {3, {{0xE0, 0xE0}, {0xA0, 0xBF}, kTail}},         // U+0800..U+0FFF
        {3, {{0xE1, 0xEC}, kTail, kTail}},                // U+1000..U+CFFF
        {3, {{0xED, 0xED}, {0x80, 0x9F}, kTail}},         // U+D000..U+D7FF
        {3, {{0xEE, 0xEF}, kTail, kTail}},                // U+E000..U+FFFF
        {4, {{0xF0, 0xF0}, {0x90, 0xBF}, kTail, kTail}},  // U+10000..U+3FFFF
        {4, {{0xF1, 0xF3}, kTail, kTail, kTail}},         // U+40000..U+FFFFF
        {4, {{0xF4, 0xF4}, {0x80, 0x8F}, kTail, kTail}},  // U+100000..U+10FFFF
    };
    const auto fits = [&](const Sequence& sequence, std::size_t at) {
        if (text.size() - at < sequence.length) return false;
        for (std::size_t j = 0; j < sequence.length; ++j) {
            const auto b = static_cast<unsigned char>(text[at + j]);
            if (b < sequence.bytes[j].low || b > sequence.bytes[j].high) return false;
        }
        return true;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const Sequence* match = nullptr;
        for (const Sequence& sequence : kWellFormed) {
            if (fits(sequence, i)) {
                match = &sequence;
                break;
            }
        }
        if (match == nullptr) return false;
        i += match->length;
    }
    return true;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The same pattern straight through PCRE2, with JIT and the match limit as the tool has them.
class ReferencePattern {
public:
    explicit ReferencePattern(std::string_view pattern) : search_(pattern, {true, 10'000'000}) {}
    // Groups 1 and 2 of every non-overlapping match; nothing when the engine gave up on a limit,
    // where the answer is not determined.
    std::optional<std::vector<std::pair<std::string, std::string>>> matches(std::string_view text) const {
        const auto found = search_.matches(text);
        if (!found) return std::nullopt;
        std::vector<std::pair<std::string, std::string>> groups;
        for (const testing_support::ReferenceMatch& match : *found) {
            groups.emplace_back(match.groups.size() > 0 ? match.groups[0] : std::string(),
                                match.groups.size() > 1 ? match.groups[1] : std::string());
        }
        return groups;
    }

private:
    testing_support::ReferenceSearch search_;
};

struct Column {
    ReferencePattern pattern;
    text::Text ranking::RankingRow::*field;
};

}  // namespace

std::string ranking_page_violation(std::string_view page) {
    // Compiled once; the fuzzers and the tests call this from one thread.
    static const ranking::RankingParser parser(platform::kDefaultImageHost);
    static const ReferencePattern rank(ranking::RANK_PATTERN);
    static const Column columns[] = {
        {ReferencePattern(ranking::MEMBER_NAME_PATTERN), &ranking::RankingRow::member_name},
        {ReferencePattern(ranking::LEVEL_PATTERN), &ranking::RankingRow::level},
        {ReferencePattern(ranking::EXPERIENCE_PATTERN), &ranking::RankingRow::experience},
    };
    static const ReferencePattern rank_change(ranking::rank_change_pattern(platform::kDefaultImageHost));
    static const testing_support::ReferenceSearch member_count(ranking::MEMBER_COUNT_PATTERN, {true, 10'000'000});

    const ranking::RankingPage result = parser.parse(page);
    const std::string_view text = text::text_of(page);

    // The pairing rules, on the matches PCRE2 finds. Where the reference search gave up on a limit
    // it makes no claim, and the parser's own result stands in for it.
    const auto first_groups = [](const std::vector<std::pair<std::string, std::string>>& matches) {
        std::vector<std::string> groups;
        for (const auto& match : matches) groups.push_back(match.first);
        return groups;
    };
    testing_support::PatternMatches found;
    if (const auto ranks = rank.matches(text)) {
        found.ranks = first_groups(*ranks);
    } else {
        for (const ranking::RankingRow& row : result.rows) found.ranks.push_back(row.rank);
    }
    std::vector<std::string>* const cells[] = {&found.names, &found.levels, &found.experience};
    for (std::size_t i = 0; i < std::size(columns); ++i) {
        if (const auto matches = columns[i].pattern.matches(text)) {
            *cells[i] = first_groups(*matches);
        } else {
            for (const ranking::RankingRow& row : result.rows) cells[i]->push_back(row.*columns[i].field);
        }
    }
    const auto changes = rank_change.matches(text);
    if (changes) found.rank_changes = *changes;
    const auto counts = member_count.matches(text);
    if (counts) {
        for (const testing_support::ReferenceMatch& match : *counts) {
            // The match ends in "</span>"; the count is read off what comes before it.
            const std::string_view before_span = text.substr(match.begin, match.end - match.begin - 7);
            found.counts.push_back(testing_support::stated_count(before_span, match.groups.at(0)));
        }
    }
    ranking::RankingPage expected = testing_support::expected_ranking_page(found);
    if (!counts) expected.member_count = result.member_count;

    if (result.rows.size() != expected.rows.size()) return "one row per rank match";
    for (std::size_t k = 0; k < result.rows.size(); ++k) {
        if (result.rows[k].rank != expected.rows[k].rank) return "rank k is match k";
    }
    for (const Column& column : columns) {
        for (std::size_t k = 0; k < result.rows.size(); ++k) {
            if (result.rows[k].*column.field != expected.rows[k].*column.field) return "column cell k is match k";
        }
    }
    if (changes) {
        for (std::size_t k = 0; k < result.rows.size(); ++k) {
            if (result.rows[k].rank_change != expected.rows[k].rank_change) return "rank change k is match k";
        }
    }
    if (result.member_count.has_value() != expected.member_count.has_value()) {
        return "a count exactly when the count pattern matches";
    }
    if (result.member_count && *result.member_count != *expected.member_count) return "the count is the first match";
    // What the patterns let through.
    for (const ranking::RankingRow& row : result.rows) {
        if (!digits(row.rank)) return "rank is digits";
        if (row.level.size() > 2 || !digits(row.level)) return "level is at most two digits";
        if (!digits(row.experience)) return "experience is digits";
        if (row.member_name.find('\n') != text::Text::npos) return "a name never crosses a line";
        for (int column = 0; column < ranking::kRankingColumns; ++column) {
            if (ranking::row_cell(row, column).find('\0') != text::Text::npos) return "no cell holds a zero byte";
        }
    }
    if (result.member_count && !digits(*result.member_count)) return "the member count is digits";
    return {};
}

std::string text_conversion_violation(std::string_view bytes) {
    // Any bytes as GBK: valid UTF-8 comes out, and GBK that decoded cleanly encodes back to itself.
    const std::string decoded = text::gbk_to_utf8(bytes);
    if (!valid_utf8(decoded)) return "GBK decodes to valid UTF-8";
    if (decoded.find(kReplacement) == std::string::npos && text::utf8_to_gbk(decoded) != bytes) {
        return "clean GBK round-trips";
    }

    // Any bytes as UTF-8: the GBK decodes again without a bad byte, and when the input was valid
    // UTF-8 without "&", decoding the references restores every character.
    const std::string encoded = text::utf8_to_gbk(bytes);
    const std::string back = text::gbk_to_utf8(encoded);
    if (back.find(kReplacement) != std::string::npos) return "encoded GBK is valid GBK";
    if (valid_utf8(bytes) && bytes.find('&') == std::string_view::npos &&
        text::decode_character_references(back) != bytes) {
        return "every character survives the GBK round trip";
    }

    // Character references: never longer, UTF-8 stays UTF-8, no "&" means no change.
    const std::string references = text::decode_character_references(bytes);
    if (references.size() > bytes.size()) return "decoding never lengthens a text";
    if (valid_utf8(bytes) && !valid_utf8(references)) return "decoding keeps UTF-8 valid";
    if (bytes.find('&') == std::string_view::npos && references != bytes) return "a text without & is unchanged";
    return {};
}

}  // namespace fuzz_properties
