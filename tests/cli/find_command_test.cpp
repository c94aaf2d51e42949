// The parts of find that need no process or network (cli/find_command.h): the names it looks for
// and the line it prints for a member.
#include "cli/find_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command.h"
#include "exports/format.h"

namespace {

TEST(FindNames, EachNameOnceInTheOrderFirstGiven) {
    EXPECT_EQ(cli::wanted_names({"b", "a", "b", "Tom&Jerry", "a"}), (std::vector<std::string>{"b", "a", "Tom&Jerry"}));
    // Names differ byte for byte: no folding of case or of character references.
    EXPECT_EQ(cli::wanted_names({"Tom&amp;Jerry", "Tom&Jerry", "tom&jerry"}).size(), 3u);
}

TEST(FindNames, AsManyNamesAsAShellPassesKeepTheirFirstOrder) {
    // Tens of thousands of names, each given twice, the second time in the reverse order.
    std::vector<std::string> given;
    for (int i = 0; i < 60'000; ++i) given.push_back("name" + std::to_string(i));
    const std::vector<std::string> once = given;
    given.insert(given.end(), once.rbegin(), once.rend());
    EXPECT_EQ(cli::wanted_names(given), once);
}

TEST(FindNames, RefusesWhatNoPageCanHold) {
    const struct {
        const char* title;
        std::vector<std::string> names;
        const char* message;
    } cases[] = {
        {"no name", {}, "at least one NAME"},
        {"an empty name", {"a", ""}, "a NAME is empty"},
        {"a name that is not UTF-8", {"a", "\xD5\xC5"}, "not valid UTF-8"},
        {"an overlong encoding", {"\xC0\xAF"}, "not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        try {
            cli::wanted_names(c.names);
            ADD_FAILURE() << "accepted";
        } catch (const cli::CommandError& error) {
            EXPECT_EQ(error.status, cli::kUsageError);
            EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
        }
    }
}

TEST(FindLine, TextLabelsEachCellAndJsonLinesIsTheExportsRow) {
    const exports::ExportRow row{"贴吧", "3", "45", "Tom \"T\" & Jerry", "12", "3400", "↑3"};
    EXPECT_EQ(cli::found_line(row, cli::FindFormat::text),
              "Tom \"T\" & Jerry: rank 45, page 3, level 12, experience 3400, rank change ↑3\n");
    std::string exported;
    exports::append_row(exported, exports::ExportFormat::jsonl, row, false);
    EXPECT_EQ(cli::found_line(row, cli::FindFormat::jsonl), exported);
    // A cell the page left empty (a level cell that is missing, rank changes that do not line up).
    const exports::ExportRow gaps{"f", "1", "7", "n", "", "10", ""};
    EXPECT_EQ(cli::found_line(gaps, cli::FindFormat::text),
              "n: rank 7, page 1, level ?, experience 10, rank change ?\n");
}

// A name from a page (a character reference can stand for any character) reaches a terminal: in the
// text line its control characters and bidirectional controls show as U+FFFD, each; the JSON Lines
// row keeps the name exactly.
TEST(FindLine, TheTextLineKeepsControlsOffTheTerminal) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"a\x1b]0;pwned\x07", "a" + r + "]0;pwned" + r},
        {"\x1b[2Jx", r + "[2Jx"},
        {"abc\u202Edef", "abc" + r + "def"},
        {"\u2066x\u2069", r + "x" + r},
        {"张三\u200F", "张三" + r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const exports::ExportRow row{"f", "1", "7", c.name, "3", "10", "-"};
        EXPECT_EQ(cli::found_line(row, cli::FindFormat::text),
                  c.shown + ": rank 7, page 1, level 3, experience 10, rank change -\n");
        std::string exported;
        exports::append_row(exported, exports::ExportFormat::jsonl, row, false);
        EXPECT_EQ(cli::found_line(row, cli::FindFormat::jsonl), exported);
    }
}

}  // namespace
