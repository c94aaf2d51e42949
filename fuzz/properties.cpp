#include "fuzz/properties.h"

#include <vector>

#include "platform/config.h"
#include "platform/gbk.h"
#include "ranking/ranking_parser.h"
#include "ranking/ranking_patterns.h"
#include "ui/character_references.h"

namespace fuzz_properties {

namespace {

bool digits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::vector<std::string_view> groups(const platform::Regex& pattern, std::string_view text, int group) {
    std::vector<std::string_view> found;
    pattern.for_each_match(text, [&](const platform::RegexMatch& match) { found.push_back(match.group(group)); });
    return found;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        const std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        char32_t value = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t j = 1; j < length; ++j) {
            const auto b = static_cast<unsigned char>(text[i + j]);
            if ((b & 0xC0) != 0x80) return false;
            value = (value << 6) | (b & 0x3F);
        }
        static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Column {
    platform::Regex pattern;
    Text RankingRow::*field;
};

}  // namespace

std::string ranking_page_violation(std::string_view page) {
    // Compiled once; the fuzzers and the tests call this from one thread.
    static const RankingParser parser(platform::kDefaultImageHost);
    static const platform::Regex rank(RANK_PATTERN);
    static const Column columns[] = {
        {platform::Regex(MEMBER_NAME_PATTERN), &RankingRow::member_name},
        {platform::Regex(LEVEL_PATTERN), &RankingRow::level},
        {platform::Regex(EXPERIENCE_PATTERN), &RankingRow::experience},
    };
    static const platform::Regex rank_change(rank_change_pattern(platform::kDefaultImageHost));
    static const platform::Regex member_count(MEMBER_COUNT_PATTERN);

    const RankingPage result = parser.parse(page);
    const std::string_view text = text_of(page);

    const std::vector<std::string_view> ranks = groups(rank, text, 1);
    if (result.rows.size() != ranks.size()) return "one row per rank match";
    for (std::size_t k = 0; k < ranks.size(); ++k) {
        if (result.rows[k].rank != ranks[k]) return "rank k is match k";
    }
    for (const Column& column : columns) {
        const std::vector<std::string_view> found = groups(column.pattern, text, 1);
        for (std::size_t k = 0; k < result.rows.size(); ++k) {
            const std::string_view expected = k < found.size() ? found[k] : std::string_view();
            if (result.rows[k].*column.field != expected) return "column cell k is match k";
        }
    }
    const std::vector<std::string_view> images = groups(rank_change, text, 1);
    const std::vector<std::string_view> amounts = groups(rank_change, text, 2);
    for (std::size_t k = 0; k < result.rows.size(); ++k) {
        const Text expected = k < images.size() ? rank_change_text(images[k], amounts[k]) : Text();
        if (result.rows[k].rank_change != expected) return "rank change k is match k";
    }
    const std::vector<std::string_view> counts = groups(member_count, text, 1);
    if (result.member_count.has_value() != !counts.empty()) return "a count exactly when the count pattern matches";
    if (result.member_count && *result.member_count != counts.front()) return "the count is the first match";

    for (const RankingRow& row : result.rows) {
        if (!digits(row.rank)) return "rank is digits";
        if (row.level.size() > 2 || !digits(row.level)) return "level is at most two digits";
        if (!digits(row.experience)) return "experience is digits";
        if (row.member_name.find('\n') != Text::npos) return "a name never crosses a line";
        for (int column = 0; column < kRankingColumns; ++column) {
            if (row_cell(row, column).find('\0') != Text::npos) return "no cell holds a zero byte";
        }
    }
    if (result.member_count && !digits(*result.member_count)) return "the member count is digits";
    return {};
}

std::string text_conversion_violation(std::string_view bytes) {
    // Any bytes as GBK: valid UTF-8 comes out, and GBK that decoded cleanly encodes back to itself.
    const std::string decoded = platform::gbk_to_utf8(bytes);
    if (!valid_utf8(decoded)) return "GBK decodes to valid UTF-8";
    if (decoded.find(kReplacement) == std::string::npos && platform::utf8_to_gbk(decoded) != bytes) {
        return "clean GBK round-trips";
    }

    // Any bytes as UTF-8: the GBK decodes again without a bad byte, and when the input was valid
    // UTF-8 without "&", decoding the references restores every character.
    const std::string encoded = platform::utf8_to_gbk(bytes);
    const std::string back = platform::gbk_to_utf8(encoded);
    if (back.find(kReplacement) != std::string::npos) return "encoded GBK is valid GBK";
    if (valid_utf8(bytes) && bytes.find('&') == std::string_view::npos && decode_character_references(back) != bytes) {
        return "every character survives the GBK round trip";
    }

    // Character references: never longer, UTF-8 stays UTF-8, no "&" means no change.
    const std::string references = decode_character_references(bytes);
    if (references.size() > bytes.size()) return "decoding never lengthens a text";
    if (valid_utf8(bytes) && !valid_utf8(references)) return "decoding keeps UTF-8 valid";
    if (bytes.find('&') == std::string_view::npos && references != bytes) return "a text without & is unchanged";
    return {};
}

}  // namespace fuzz_properties
