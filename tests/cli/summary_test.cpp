// korvel-ranvik-cli summary as scripts and people use it: the real binary, run as a child process,
// on export files written by the test (CSV with and without the byte-order mark, JSON Lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exports/display_width.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"
#include "tests/support/whole_file.h"

namespace {

using testing_support::write_temp_file;

using testing_support::lines_of;

using nlohmann::json;
using testing_support::run_to_completion;

const std::string kCli = KR_CLI_PATH;
constexpr const char* kHeader = "forum,page,rank,name,level,experience,rank_change\n";
constexpr const char* kBom = "\xEF\xBB\xBF";

// One member as a CSV line of an export (cells written as they are: the test writes any guard).
std::string csv_row(const std::string& rank, const std::string& name, const std::string& level,
                    const std::string& experience) {
    return "地理,1," + rank + "," + name + "," + level + "," + experience + ",-\n";
}

std::string jsonl_row(const std::string& rank, const std::string& name, const std::string& level,
                      const std::string& experience) {
    return json{{"forum", "地理"},          {"page", "1"},       {"rank", rank}, {"name", name}, {"level", level},
                {"experience", experience}, {"rank_change", "-"}}
               .dump() +
           "\n";
}

// "m12": a prefix and a number (built by appending: GCC 12 warns wrongly, -Wrestrict, about
// a one-letter literal + std::to_string()).
// ---------------------------------------------------------------------------------------------
// The records, from every kind of export

struct RecordCase {
    const char* title;
    const char* file;
    std::string content;
    const char* csv;       // the expected --format csv output
    const char* jsonl;     // the expected --format jsonl output, as JSON values line by line
    std::string err = {};  // what stderr says, whole
};

const std::string kLevels = csv_row("1", "张三丰", "18", "352011") + csv_row("2", "reader_42", "12", "8811") +
                            csv_row("3", "李四", "12", "1500") + csv_row("4", "'=HYPERLINK(1)", "3", "20");

const RecordCase kRecordCases[] = {
    {"CSV with levels far apart", "plain.csv", kHeader + kLevels, "level,members\n18,1\n12,2\n3,1\n",
     R"({"level":18,"members":1}
{"level":12,"members":2}
{"level":3,"members":1}
)"},
    {"CSV after a byte-order mark", "bom.csv", kBom + std::string(kHeader) + kLevels,
     "level,members\n18,1\n12,2\n3,1\n",
     R"({"level":18,"members":1}
{"level":12,"members":2}
{"level":3,"members":1}
)"},
    {"JSON Lines", "rows.jsonl",
     jsonl_row("1", "张三丰", "18", "352011") + jsonl_row("2", "reader_42", "12", "8811") +
         jsonl_row("3", "李四", "12", "1500") + jsonl_row("4", "=HYPERLINK(1)", "3", "20"),
     "level,members\n18,1\n12,2\n3,1\n",
     R"({"level":18,"members":1}
{"level":12,"members":2}
{"level":3,"members":1}
)"},
    {"one level", "one.csv", kHeader + csv_row("1", "a", "7", "30") + csv_row("2", "b", "7", "20"),
     "level,members\n7,2\n", "{\"level\":7,\"members\":2}\n"},
    {"levels that are not numbers count together, last", "odd.csv",
     kHeader + csv_row("1", "a", "", "30") + csv_row("2", "b", "5", "20") + csv_row("3", "c", "lv5", "10") +
         csv_row("4", "d", "\"1,5\"", "5"),
     "level,members\n5,1\n,3\n",
     R"({"level":5,"members":1}
{"level":null,"members":3}
)"},
    // The first name reads as guarded ("=a"); the bare "=b" shows the file was written raw, and the
    // reader starts again from the top: nobody may be counted twice.
    {"a file written with --raw-cells, read again from its start", "raw.csv",
     kHeader + csv_row("1", "'=a", "5", "30") + csv_row("2", "=b", "5", "20") + csv_row("3", "c", "4", "10"),
     "level,members\n5,2\n4,1\n",
     R"({"level":5,"members":2}
{"level":4,"members":1}
)"},
    {"a name twice counts once, by its first row; stderr says so once", "twice.csv",
     kHeader + csv_row("1", "a", "7", "30") + csv_row("2", "b", "5", "20") + csv_row("3", "a", "5", "10") +
         csv_row("4", "a", "5", "10"),
     "level,members\n7,1\n5,1\n",
     R"({"level":7,"members":1}
{"level":5,"members":1}
)",
     "korvel-ranvik-cli: twice.csv: 2 rows repeat a name of an earlier row (first: \"a\" on line 4); the first row "
     "of each name is kept\n"},
    {"an export of nobody (the header alone)", "nobody.csv", kHeader, "level,members\n", ""},
    {"an empty file", "empty.csv", "", "level,members\n", ""},
};

TEST(CliSummary, PrintsOneRecordPerLevelFromEveryKindOfExport) {
    for (const RecordCase& c : kRecordCases) {
        SCOPED_TRACE(c.title);
        const std::string path = write_temp_file(c.file, c.content);
        std::string err = c.err;
        if (const std::size_t at = err.find(c.file); at != std::string::npos)
            err.replace(at, std::strlen(c.file), path);
        const auto csv = run_to_completion(kCli, {"summary", path, "--format", "csv"});
        EXPECT_EQ(csv.exit_status, 0);
        EXPECT_EQ(csv.err, err);
        EXPECT_EQ(csv.out, c.csv);
        const auto jsonl = run_to_completion(kCli, {"summary", "--format", "jsonl", path});
        EXPECT_EQ(jsonl.exit_status, 0);
        EXPECT_EQ(jsonl.err, err);
        const std::vector<std::string> got = lines_of(jsonl.out), expected = lines_of(c.jsonl);
        ASSERT_EQ(got.size(), expected.size()) << jsonl.out;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(json::parse(got[i]), json::parse(expected[i]));
    }
}

// ---------------------------------------------------------------------------------------------
// The text report

TEST(CliSummary, TextReportShowsGuardedNamesAsTheyWereAndFitsColumns) {
    std::string content = kHeader;
    // 200 members at levels 9 to 1 (nobody at 5), the top ten of mixed names.
    const char* names[] = {"张三丰", "'=HYPERLINK(1)", "reader_42", "小鱼😀", "\"a,b\"",
                           "𠀀𠀀",   "王五abc",        "李四",      "x",     "长名字长名字"};
    int rank = 1;
    for (int level = 9; level >= 1; --level) {
        const int count = level == 5 ? 0 : 5 * level;
        for (int i = 0; i < count; ++i, ++rank) {
            const std::string name = rank <= 10 ? names[rank - 1] : std::string("m").append(std::to_string(rank));
            content += csv_row(std::to_string(rank), name, std::to_string(level), std::to_string(100000 - rank * 7));
        }
    }
    const std::string path = write_temp_file("report.csv", content);
    for (const int columns : {60, 80, 120}) {
        SCOPED_TRACE("COLUMNS=" + std::to_string(columns));
        const auto completed = run_to_completion(kCli, {"summary", path}, {{"COLUMNS", std::to_string(columns)}});
        EXPECT_EQ(completed.exit_status, 0);
        EXPECT_EQ(completed.err, "");
        const std::vector<std::string> lines = lines_of(completed.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "地理 (" + path + "): " + std::to_string(rank - 1) + " members, ranks 1\u2013" +
                                std::to_string(rank - 1));
        std::size_t widest = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_LE(exports::display_width(lines[i]), static_cast<std::size_t>(columns)) << lines[i];
            widest = std::max(widest, exports::display_width(lines[i]));
        }
        EXPECT_EQ(widest, static_cast<std::size_t>(columns));  // level 9's bar reaches the last column
        const auto title = std::find(lines.begin(), lines.end(), "top 10 by experience");
        ASSERT_EQ(lines.end() - title, 12) << completed.out;
        // The guard is taken off, quotes are gone, and every row is as wide as the header.
        EXPECT_NE(title[3].find("  =HYPERLINK(1)  "), std::string::npos) << title[3];
        EXPECT_NE(title[6].find("  a,b  "), std::string::npos) << title[6];
        for (auto line = title + 2; line != lines.end(); ++line)
            EXPECT_EQ(exports::display_width(*line), exports::display_width(title[1])) << *line;
    }
    // Not a terminal and no COLUMNS: 80 columns.
    const auto plain = run_to_completion(kCli, {"summary", path}, {{"COLUMNS", std::nullopt}});
    std::size_t widest = 0;
    for (const std::string& line : lines_of(plain.out)) widest = std::max(widest, exports::display_width(line));
    EXPECT_EQ(widest, 80u);
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST(CliSummary, RefusesWhatItCannotReadWithOneLine) {
    const std::string malformed = write_temp_file(
        "malformed.csv", kHeader + csv_row("1", "a", "3", "5") + "地理,1,2,b,3\n" + csv_row("3", "c", "3", "5"));
    const std::string malformed_jsonl = write_temp_file(
        "malformed.jsonl", jsonl_row("1", "a", "3", "5") + jsonl_row("2", "b", "3", "5") + "{\"forum\":\n");
    const std::string not_export = write_temp_file("notes.txt", "dear diary\n");
    const std::string two_forums = write_temp_file(
        "two-forums.csv", kHeader + csv_row("1", "a", "3", "5") + "贴吧\x1b]0;pwned\x07\u202E,1,2,b,3,5,-\n");
    const std::string not_utf8 =
        write_temp_file("latin1.csv", kHeader + csv_row("1", "a", "3", "5") + csv_row("2", "Zo\xEB", "3", "5"));
    const std::string joined_jsonl =
        write_temp_file("joined.jsonl", jsonl_row("1", "a", "3", "5") + kBom + jsonl_row("1", "a", "3", "5"));
    const std::string joined_csv = write_temp_file(
        "joined.csv", kHeader + csv_row("1", "a", "3", "5") + kBom + kHeader + csv_row("1", "a", "3", "5"));
    const std::string workbook = write_temp_file("book.xlsx", std::string("PK\x03\x04\x14\x00\x06\x00", 8));
    const std::string replaced = "\xEF\xBF\xBD";
    struct FailureCase {
        const char* title;
        std::vector<std::string> arguments;
        int status;
        std::string err_start;
    };
    const FailureCase cases[] = {
        {"a line with too few fields", {"summary", malformed}, 2, "korvel-ranvik-cli: " + malformed + ":3: "},
        {"a JSON line cut short",
         {"summary", malformed_jsonl, "--format", "csv"},
         2,
         "korvel-ranvik-cli: " + malformed_jsonl + ":3: "},
        {"not an export at all", {"summary", not_export}, 2, "korvel-ranvik-cli: " + not_export},
        {"rows of two forums, the second's controls shown as U+FFFD",
         {"summary", two_forums},
         2,
         "korvel-ranvik-cli: " + two_forums + ":3: a row of the forum \"贴吧" + replaced + "]0;pwned" + replaced +
             replaced + "\" in an export of \"地理\"\n"},
        {"a CSV cell that is not UTF-8",
         {"summary", not_utf8, "--format", "jsonl"},
         2,
         "korvel-ranvik-cli: " + not_utf8 + ":3: not UTF-8 (the name cell)\n"},
        {"two JSON Lines exports joined into one file",
         {"summary", joined_jsonl},
         2,
         "korvel-ranvik-cli: " + joined_jsonl +
             ":2: a byte-order mark inside the file (two exports joined into one file?)"},
        {"two CSV exports joined into one file",
         {"summary", joined_csv},
         2,
         "korvel-ranvik-cli: " + joined_csv + ":3: a byte-order mark inside the file, before the header line again"},
        {"a workbook",
         {"summary", workbook},
         2,
         "korvel-ranvik-cli: " + workbook + ":1: a workbook (export --format xlsx)"},
        {"a file that is not there",
         {"summary", "/nonexistent/x.csv"},
         2,
         "korvel-ranvik-cli: cannot read /nonexistent/x.csv: No such file or directory"},
        {"a directory",
         {"summary", testing_support::process_temp_dir().path()},
         2,
         "korvel-ranvik-cli: cannot read " + testing_support::process_temp_dir().path()},
        {"no file", {"summary"}, 2, "korvel-ranvik-cli: "},
        {"two files", {"summary", malformed, malformed}, 2, "korvel-ranvik-cli: "},
        {"an unknown format", {"summary", malformed, "--format", "xlsx"}, 2, "korvel-ranvik-cli: "},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.title);
        const auto completed = run_to_completion(kCli, c.arguments);
        EXPECT_EQ(completed.exit_status, c.status);
        EXPECT_EQ(completed.out, "");
        EXPECT_TRUE(completed.err.starts_with(c.err_start)) << completed.err;
        EXPECT_EQ(std::count(completed.err.begin(), completed.err.end(), '\n'), 1) << completed.err;
    }
}

TEST(CliSummary, AFileWrittenRawKeepsItsApostrophes) {
    const std::string path =
        write_temp_file("raw_top.csv", kHeader + csv_row("1", "'=a", "5", "30") + csv_row("2", "=b", "5", "20"));
    const auto completed = run_to_completion(kCli, {"summary", path});
    EXPECT_EQ(completed.exit_status, 0);
    const std::vector<std::string> lines = lines_of(completed.out);
    const auto title = std::find(lines.begin(), lines.end(), "top 2 by experience");
    ASSERT_EQ(lines.end() - title, 4) << completed.out;
    EXPECT_TRUE(title[2].starts_with("   1  '=a  ")) << title[2];
    EXPECT_TRUE(title[3].starts_with("   2  =b   ")) << title[3];
    EXPECT_TRUE(lines[0].ends_with(": 2 members, ranks 1\u20132")) << lines[0];
}

// What a crafted file would do to the terminal besides its control characters (which the report has
// always replaced): turn the line around, the rest of the report's line with it. The text report
// shows each bidirectional control of the forum and the names as U+FFFD, and nothing else changes.
TEST(CliSummary, TheTextReportKeepsTheFilesControlsOffTheTerminal) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* title;
        std::string forum;
        std::string name;
        std::string forum_shown;
        std::string name_shown;
    } cases[] = {
        {"a right-to-left override", "\u202Ef", "abc\u202Edef", r + "f", "abc" + r + "def"},
        {"isolates and marks", "f\u2067", "\u2066x\u2069\u200Ey\u200F", "f" + r, r + "x" + r + r + "y" + r},
        {"an override with an escape sequence", "f\u202D\x1b]0;t\x07", "a\u202B\x1b[2Jb", "f" + r + r + "]0;t" + r,
         "a" + r + r + "[2Jb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = write_temp_file("controls.jsonl", json{{"forum", c.forum},
                                                                        {"page", "1"},
                                                                        {"rank", "1"},
                                                                        {"name", c.name},
                                                                        {"level", "7"},
                                                                        {"experience", "30"},
                                                                        {"rank_change", "-"}}
                                                                           .dump() +
                                                                       "\n");
        const auto completed = run_to_completion(kCli, {"summary", path}, {{"COLUMNS", "80"}});
        EXPECT_EQ(completed.exit_status, 0) << completed.err;
        const std::vector<std::string> lines = lines_of(completed.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.forum_shown + " (" + path + "): 1 member, ranks 1\u20131");
        EXPECT_EQ(lines.back(), "   1  " + exports::pad_right(c.name_shown, 4) + "      7          30");
        for (const char* raw :
             {"\x1b", "\x07", "\xC2\x85", "\xC2\x9B", "\u202E", "\u2066", "\u2067", "\u2069", "\u200E", "\u200F"})
            EXPECT_EQ(completed.out.find(raw), std::string::npos) << completed.out;
    }
}

// `summary ... | head`: the reader takes a line and goes away. Status 1, as the result was not all
// written, and not a word: the reader has all it wanted. (A level per member makes the result run
// well past a pipe's capacity.)
TEST(CliSummary, AReaderThatGoesAwayEndsItWithoutAMessage) {
    std::string content = kHeader;
    for (int rank = 1; rank <= 60000; ++rank) {
        content += csv_row(std::to_string(rank), std::string("m").append(std::to_string(rank)), std::to_string(rank),
                           std::to_string(rank));
    }
    const std::string path = write_temp_file("levels.csv", content);
    const struct {
        std::vector<std::string> options;
        std::string first_line;
    } cases[] = {
        {{}, "地理 (" + path + "): 60,000 members, ranks 1\u201360000"},
        {{"--format", "csv"}, "level,members"},
        {{"--format", "jsonl"}, "{\"level\":60000,\"members\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_line);
        std::vector<std::string> arguments = {"summary", path};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const std::string err_path = testing_support::process_temp_dir().file("summary-pipe.err");
        testing_support::RunningChild child(kCli, arguments, {{"COLUMNS", "80"}}, err_path);
        EXPECT_EQ(child.read_line(std::chrono::seconds(20)), c.first_line);
        child.close_output();
        EXPECT_EQ(child.wait_for_exit(std::chrono::seconds(20)), 1);
        EXPECT_EQ(testing_support::read_whole_file(err_path), "");
    }
}

// Memory that runs out while the file is read (a limit on the data the process may hold, 12 MB, set
// by util-linux's prlimit; the tool's start needs a fraction of it) is named with the file.
TEST(CliSummary, AFileTooLargeForMemoryIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory beyond any such limit";
#endif
    std::string content = kHeader;
    for (int rank = 1; rank <= 400000; ++rank)
        content += csv_row(std::to_string(rank), std::string("member-name-").append(std::to_string(rank)), "3", "5");
    const std::string large = write_temp_file("large.csv", content);
    const std::string small = write_temp_file("small.csv", kHeader + csv_row("1", "a", "3", "5"));
    const struct {
        std::string file;
        int status;
        std::string err;
    } cases[] = {
        {large, 2, "korvel-ranvik-cli: " + large + ": too large to sum up (out of memory)\n"},
        {small, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto run = run_to_completion("/usr/bin/prlimit", {"--data=12000000", "--", kCli, "summary", c.file});
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(CliSummary, AnOutputThatCannotBeWrittenIsStatusOne) {
    const std::string path = write_temp_file("full.csv", kHeader + csv_row("1", "a", "3", "5"));
    for (const char* format : {"text", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        const auto completed = run_to_completion(kCli, {"summary", path, "--format", format}, {},
                                                 std::chrono::seconds(60), {.stdout_file = "/dev/full"});
        EXPECT_EQ(completed.exit_status, 1);
        EXPECT_EQ(completed.err, "korvel-ranvik-cli: cannot write the result to stdout: No space left on device\n");
    }
}

}  // namespace
