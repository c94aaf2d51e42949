// Every input the fuzz targets start from or ever broke a rule with (fuzz/corpus/,
// fuzz/regressions/, and the page fixtures of tests/data/) replayed through the same rules in
// the regular build, and the faults the fuzzers found pinned down by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/properties.h"
#include "tests/support/whole_file.h"
#include "text/character_references.h"
#include "text/gbk.h"

namespace {

namespace fs = std::filesystem;

// Collects the regular files lying directly in each listed folder under KR_SOURCE_DIR, without
// descending into subfolders. A folder that does not exist is skipped rather than failing, and the
// order within a folder is whatever directory_iterator yields.
std::vector<fs::path> inputs(const std::vector<std::string>& folders) {
    std::vector<fs::path> found;
    for (const std::string& folder : folders) {
        const fs::path path = fs::path(KR_SOURCE_DIR) / folder;
        if (!fs::is_directory(path)) continue;
        for (const auto& entry : fs::directory_iterator(path)) {
            if (entry.is_regular_file()) found.push_back(entry.path());
        }
    }
    return found;
}

TEST(FuzzInputs, RankingPagesKeepEveryParserRule) {
    const auto files = inputs({"fuzz/corpus/ranking_parser", "fuzz/regressions/ranking_parser", "tests/data"});
    // The minimum catches seed folders that have gone, because inputs() skips a missing folder
    // silently. An empty violation text means every rule held; otherwise the offending file's path
    // is printed with it.
    ASSERT_GE(files.size(), 5u) << "the committed seeds are missing";
    for (const fs::path& file : files) {
        EXPECT_EQ(fuzz_properties::ranking_page_violation(testing_support::read_whole_file(file.string())), "") << file;
    }
}

TEST(FuzzInputs, TextsKeepEveryConversionRule) {
    const auto files = inputs({"fuzz/corpus/text_conversions", "fuzz/regressions/text_conversions"});
    // Seven is the least these two folders hold together, seeds and regressions counted alike.
    ASSERT_GE(files.size(), 7u) << "the committed seeds or regressions are missing";
    for (const fs::path& file : files) {
        EXPECT_EQ(fuzz_properties::text_conversion_violation(testing_support::read_whole_file(file.string())), "")
            << file;
    }
}

TEST(FuzzInputs, ExportFilesKeepEveryReaderRule) {
    const auto files = inputs({"fuzz/corpus/export_reader", "fuzz/regressions/export_reader"});
    ASSERT_GE(files.size(), 6u) << "the committed seeds are missing";
    for (const fs::path& file : files) {
        EXPECT_EQ(fuzz_properties::export_reader_violation(testing_support::read_whole_file(file.string())), "")
            << file;
    }
}

TEST(FuzzFindings, TagCharactersBecomeReferencesInsteadOfVanishing) {
    // glibc's iconv used to drop U+E0000..U+E007F silently on the way to GBK.
    const struct {
        const char* title;
        std::string utf8;
        std::string gbk;
    } cases[] = {
        {"one tag between letters",
         "a\xF3\xA0\x80\x81"
         "b",
         "a&#917505;b"},
        {"first and last tag character", "\xF3\xA0\x80\x80\xF3\xA0\x81\xBF", "&#917504;&#917631;"},
        {"a flag sequence keeps every part",
         "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xBF\xE5\xBC\xA0",
         "&#127988;&#917607;&#917602;&#917631;\xD5\xC5"},
        {"the next plane above the tags still converts as before", "\xF3\xA0\x82\x80", "&#917632;"},
        {"a cut-off tag is invalid UTF-8", "x\xF3\xA0\x80", "x???"},
        {"invalid UTF-8 right before a tag", "\xE5\xF3\xA0\x80\x81", "?&#917505;"},
    };
    // Each tag character must come out as a decimal character reference, as the expected texts
    // show with 917504 and 917631 for the first and last of the range. A character just above the
    // range converts as before. Each byte of invalid UTF-8 becomes one '?', so the three-byte
    // cut-off tag gives three.
    for (const auto& c : cases) {
        EXPECT_EQ(text::utf8_to_gbk(c.utf8), c.gbk) << c.title;
    }
    // And back: the references restore the typed characters.
    const std::string flag = "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xBF";
    // gbk_to_utf8 leaves the references as plain text, and decode_character_references turns each
    // back into its character, so the whole flag sequence must come back byte for byte.
    EXPECT_EQ(text::decode_character_references(text::gbk_to_utf8(text::utf8_to_gbk(flag))), flag);
}

}  // namespace
