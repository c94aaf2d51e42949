// Member names each kept once with their numbers (exports/name_index.h): numbers in the order names
// were first added, found again after the table grows many times, forgotten all at once by clear,
// and names of any length or with zero bytes kept apart byte for byte.
#include "exports/name_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using exports::NameIndex;

TEST(NameIndex, EachNameIsKeptOnceWhateverItsLength) {
    exports::NameIndex names;
    std::vector<std::string> all;
    for (int i = 0; i < 50'000; ++i) all.push_back("吧友" + std::to_string(i));
    all.push_back("");
    all.push_back(std::string(200'000, 'x'));  // longer than a block
    all.push_back(std::string("nul\0inside", 10));
    for (const std::string& name : all) EXPECT_TRUE(names.insert(name).second) << name.substr(0, 20);
    for (const std::string& name : all) EXPECT_FALSE(names.insert(name).second) << name.substr(0, 20);
    EXPECT_EQ(names.size(), all.size());
    EXPECT_TRUE(names.contains("吧友49999"));
    EXPECT_FALSE(names.contains("吧友50000"));
    EXPECT_FALSE(names.contains("nul"));
}

// Enough names for the table to grow many times over: each keeps the number it got first, and
// its number gives back its name.
TEST(NameIndex, NumbersFollowTheOrderOfFirstInsertAcrossGrowth) {
    NameIndex names;
    std::vector<std::string> all;
    for (int i = 0; i < 5000; ++i) all.push_back(std::string(i % 2 == 0 ? "张" : "m").append(std::to_string(i)));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto [number, added] = names.insert(all[i]);
        ASSERT_TRUE(added) << all[i];
        ASSERT_EQ(number, i) << all[i];
        // A name added again keeps its first number, whenever it comes back.
        const auto again = names.insert(all[i / 2]);
        ASSERT_FALSE(again.second) << all[i / 2];
        ASSERT_EQ(again.first, i / 2) << all[i / 2];
    }
    ASSERT_EQ(names.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(names.find(all[i]), i) << all[i];
        ASSERT_EQ(names.name(static_cast<std::uint32_t>(i)), all[i]);
    }
    for (const char* absent : {"", "m", "m0", "张1", "m5001", "张4999 ", "张"}) {
        EXPECT_EQ(names.find(absent), NameIndex::kNone) << absent;
        EXPECT_FALSE(names.contains(absent)) << absent;
    }
}

TEST(NameIndex, FindsNothingBeforeAnyInsertAndAfterClear) {
    NameIndex names;
    EXPECT_EQ(names.find("a"), NameIndex::kNone);
    EXPECT_EQ(names.find(""), NameIndex::kNone);
    // (Built by appending: GCC 12 warns wrongly, -Wrestrict, about a one-letter literal +
    // std::to_string().)
    for (int i = 0; i < 2000; ++i) names.insert(std::string("n").append(std::to_string(i)));
    names.clear();
    EXPECT_EQ(names.size(), 0u);
    for (const char* name : {"n0", "n1999", "", "a"}) EXPECT_EQ(names.find(name), NameIndex::kNone) << name;
    // Numbering starts again from 0.
    EXPECT_EQ(names.insert("n1999"), std::make_pair(std::uint32_t{0}, true));
    EXPECT_EQ(names.insert("b"), std::make_pair(std::uint32_t{1}, true));
    EXPECT_EQ(names.insert("n1999"), std::make_pair(std::uint32_t{0}, false));
    EXPECT_EQ(names.find("n0"), NameIndex::kNone);
}

// Names that differ only in a zero byte, in their length or after a long common start are each
// their own, and each comes back whole.
TEST(NameIndex, NamesDifferingInZeroBytesOrLengthAreKeptApart) {
    const std::string long_name(100'000, 'x');
    const std::vector<std::string> all = {
        "",
        std::string(1, '\0'),
        std::string(2, '\0'),
        "a",
        std::string("a\0", 2),
        std::string("\0a", 2),
        std::string("a\0b", 3),
        std::string("a\0c", 3),
        "ab",
        long_name,
        long_name + "y",
        long_name + std::string(1, '\0'),
        std::string(99'999, 'x'),
    };
    NameIndex names;
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(names.insert(all[i]).first, i) << i;
    ASSERT_EQ(names.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(names.find(all[i]), i) << i;
        EXPECT_EQ(names.name(static_cast<std::uint32_t>(i)), all[i]) << i;
    }
    EXPECT_EQ(names.find(std::string(3, '\0')), NameIndex::kNone);
    EXPECT_EQ(names.find(std::string("a\0d", 3)), NameIndex::kNone);
    EXPECT_EQ(names.find(long_name + "z"), NameIndex::kNone);
}

}  // namespace
