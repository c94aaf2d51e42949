// The export's parts that need no process and no network: CSV and JSON Lines rows, reading an
// earlier export back, the page range, the set of names written, the tally of ranks.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/export_format.h"
#include "cli/export_state.h"
#include "text/character_references.h"
#include "text/gbk.h"

namespace {

using cli::ExportFormat;
using cli::ExportRow;

TEST(ExportCsv, QuotesOnlyTheFieldsThatNeedIt) {
    const struct {
        const char* field;
        const char* written;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"张三", "张三"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"it's; fine", "it's; fine"},
        {" spaced ", " spaced "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::string out;
        cli::append_csv_field(out, c.field);
        EXPECT_EQ(out, c.written);
    }
}

const std::vector<ExportRow> kRows = {
    {"1", "1", "Tom&Jerry", "15", "40000", "↑3"},
    {"1", "2", "a,b \"c\"", "", "7", "-"},
    {"2", "21", "two\nlines\r\n", "3", "1", "↓12"},
    {"2", "22", "tab\tand\x01control", "1", "0", ""},
};

TEST(ExportRows, CsvAndJsonLinesReadBackAsWritten) {
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::jsonl}) {
        SCOPED_TRACE(format == ExportFormat::csv ? "csv" : "jsonl");
        std::string file = cli::export_preamble(format, false);
        for (const ExportRow& row : kRows) cli::append_row(file, format, row);
        std::vector<ExportRow> read;
        const cli::ResumePoint point = cli::read_export(file, format, [&](const ExportRow& row) { read.push_back(row); });
        EXPECT_EQ(read, kRows);
        EXPECT_EQ(point.keep_bytes, file.size());
        EXPECT_EQ(point.dropped_bytes, 0u);
        EXPECT_EQ(point.last_page, 2);
        EXPECT_EQ(point.rows, 4u);
    }
}

TEST(ExportRows, JsonLinesAreObjectsOfSixStringsInOrder) {
    std::string line;
    cli::append_row(line, ExportFormat::jsonl, kRows[2]);
    EXPECT_EQ(line, R"({"page":"2","rank":"21","name":"two\nlines\r\n","level":"3","experience":"1","rank_change":"↓12"})"
                    "\n");
    EXPECT_EQ(nlohmann::json::parse(line)["name"], "two\nlines\r\n");
    std::string control;
    cli::append_json_string(control, "\x01\x1f\\");
    EXPECT_EQ(control, R"("\u0001\u001f\\")");
}

TEST(ExportRows, ThePreambleIsTheHeaderAfterAnOptionalMark) {
    EXPECT_EQ(cli::export_preamble(ExportFormat::csv, false), "page,rank,name,level,experience,rank_change\n");
    EXPECT_EQ(cli::export_preamble(ExportFormat::csv, true), "\xEF\xBB\xBFpage,rank,name,level,experience,rank_change\n");
    EXPECT_EQ(cli::export_preamble(ExportFormat::jsonl, false), "");
}

// An earlier export, cut at every byte. Whole rows are kept; a line cut short is dropped, and so is
// the rest of its page when the cut line belongs to the last whole row's page or is too short to
// say which page it belongs to (that page is then asked for again).
// A page's texts go through one GBK conversion together; each must come out as its own conversion
// gives it, whatever its neighbours: the bad bytes next to the joints are where that could fail.
TEST(ExportRows, APageConvertedAtOnceEqualsEachTextConvertedAlone) {
    const struct {
        const char* title;
        std::string gbk;
    } cells[] = {
        {"ASCII", "Tom"},
        {"empty", ""},
        {"GBK ideographs", "\xD5\xC5\xC8\xFD"},                  // 张三
        {"an arrow and an amount", "\xA1\xFC" "12"},               // ↑12
        {"a lead byte at the end", "ab\x81"},
        {"a lead byte alone", "\xFE"},
        {"a lead byte before a byte no trail can be", "\x81\x30x"},
        {"0x80 and 0xFF, which start nothing", "\x80q\xFF"},
        {"character references", "a&amp;b &#128512; &lt;&#39;"},
        {"a reference after GBK", "\xD5\xC5&quot;"},
        {"a malformed reference", "&#xZZ; &amp"},
        {"a zero byte inside", std::string("x\0\xD5\xC5", 4)},
    };
    // Every cell in every column, next to every other cell.
    std::vector<ranking::RankingRow> rows;
    for (const auto& a : cells) {
        for (const auto& b : cells) rows.push_back({a.gbk, b.gbk, a.gbk, b.gbk, a.gbk});
    }
    std::vector<ExportRow> converted(3);  // what a page before left behind is replaced
    cli::page_rows("7", rows, converted);
    ASSERT_EQ(converted.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(std::string(cells[i / std::size(cells)].title) + " beside " + cells[i % std::size(cells)].title);
        const ExportRow alone{"7",
                              text::gbk_to_utf8(rows[i].rank),
                              text::decode_character_references(text::gbk_to_utf8(rows[i].member_name)),
                              text::gbk_to_utf8(rows[i].level),
                              text::gbk_to_utf8(rows[i].experience),
                              text::gbk_to_utf8(rows[i].rank_change)};
        EXPECT_EQ(converted[i], alone);
    }
    EXPECT_EQ(converted[2 * std::size(cells) + 3].name, "\xE2\x86\x91" "12");  // a known one: ↑12
}

TEST(ExportResume, KeepsWholeRowsAndNeverAPartOfTheCutPage) {
    struct Line {
        std::size_t start, end;
        std::int32_t page;  // 0: the preamble
        std::size_t page_digits_end;  // where the page number is complete, with what closes it
    };
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::jsonl}) {
        for (const bool mark : {false, true}) {
            if (mark && format == ExportFormat::jsonl) continue;
            std::string full = cli::export_preamble(format, mark);
            std::vector<Line> lines;
            if (!full.empty()) lines.push_back({0, full.size(), 0, 0});
            for (const ExportRow& row : kRows) {
                const std::size_t start = full.size();
                cli::append_row(full, format, row);
                const std::size_t opening = format == ExportFormat::csv ? 0 : std::string_view(R"({"page":")").size();
                lines.push_back({start, full.size(), std::stoi(row.page), start + opening + row.page.size() + 1});
            }
            for (std::size_t cut = 0; cut <= full.size(); ++cut) {
                SCOPED_TRACE(std::string(format == ExportFormat::csv ? "csv" : "jsonl") + (mark ? " with mark" : "") +
                             " cut at " + std::to_string(cut));
                // The model: the whole rows before the cut, and the line it falls in.
                std::size_t keep = 0;
                std::optional<std::int32_t> last;
                const Line* cut_line = nullptr;
                for (const Line& line : lines) {
                    if (line.end <= cut) {
                        keep = line.end;
                        if (line.page > 0) last = line.page;
                    } else if (line.start < cut) {
                        cut_line = &line;
                    }
                }
                if (cut_line != nullptr && last) {
                    const bool tells_page = cut >= cut_line->page_digits_end;
                    if (!tells_page || cut_line->page == *last) {
                        const auto first_of_last = std::find_if(lines.begin(), lines.end(),
                                                                [&](const Line& line) { return line.page == *last; });
                        keep = first_of_last->start;
                        last = first_of_last == lines.begin() || std::prev(first_of_last)->page == 0
                                   ? std::nullopt
                                   : std::optional(std::prev(first_of_last)->page);
                    }
                }
                std::size_t rows_kept = 0;
                for (const Line& line : lines) rows_kept += line.page > 0 && line.end <= keep;

                const std::string content = full.substr(0, cut);
                std::vector<std::string> names;
                const cli::ResumePoint point =
                    cli::resume_point(content, format, [&](const ExportRow& row) { names.push_back(row.name); });
                EXPECT_EQ(point.keep_bytes, keep);
                EXPECT_EQ(point.dropped_bytes, cut - keep);
                EXPECT_EQ(point.last_page, last);
                EXPECT_EQ(names.size(), rows_kept);
                EXPECT_EQ(point.rows, rows_kept);
                EXPECT_EQ(point.has_preamble, keep > 0 || format == ExportFormat::jsonl);
            }
        }
    }
}

TEST(ExportResume, RefusesAFileThatIsNoSuchExport) {
    const struct {
        const char* title;
        ExportFormat format;
        std::string content;
        const char* message;
    } cases[] = {
        {"another header", ExportFormat::csv, "name,rank\nx,1\n", "line 1"},
        {"a row of five fields", ExportFormat::csv, std::string(cli::kCsvHeader) + "1,1,a,2,3\n", "line 2"},
        {"no page number", ExportFormat::csv, std::string(cli::kCsvHeader) + "one,1,a,2,3,-\n", "no page number"},
        {"CSV read as JSON Lines", ExportFormat::jsonl, std::string(cli::kCsvHeader), "line 1"},
        {"a number instead of a text", ExportFormat::jsonl,
         R"({"page":1,"rank":"1","name":"a","level":"1","experience":"1","rank_change":""})" "\n", "page"},
        {"a missing key", ExportFormat::jsonl, R"({"page":"1","rank":"1","name":"a","level":"1","experience":"1"})" "\n",
         "six keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        try {
            cli::resume_point(c.content, c.format, [](const ExportRow&) {});
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(ExportPages, TheLastPageRoundsTheCountUpAndToCapsIt) {
    const struct {
        std::optional<std::int64_t> count;
        std::optional<std::int32_t> to;
        std::optional<std::int32_t> last;
    } cases[] = {
        {0, {}, 0},     {1, {}, 1},     {19, {}, 1},     {20, {}, 1},     {21, {}, 2},
        {4000, {}, 200}, {4001, {}, 201}, {4001, 7, 7},    {40, 7, 2},      {{}, {}, {}},
        {{}, 5, 5},     {200000, {}, 10000},
        {std::int64_t{1} << 40, {}, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count ? std::to_string(*c.count) : "no count");
        EXPECT_EQ(cli::last_page(c.count, c.to), c.last);
    }
    EXPECT_EQ(cli::member_count_value("4000"), 4000);
    EXPECT_EQ(cli::member_count_value(""), std::nullopt);
    EXPECT_EQ(cli::member_count_value("4,000"), std::nullopt);
    EXPECT_EQ(cli::member_count_value("-5"), std::nullopt);
}

TEST(ExportNames, EachNameIsKeptOnceWhateverItsLength) {
    cli::NameSet names;
    std::vector<std::string> all;
    for (int i = 0; i < 50'000; ++i) all.push_back("吧友" + std::to_string(i));
    all.push_back("");
    all.push_back(std::string(200'000, 'x'));  // longer than a block
    all.push_back(std::string("nul\0inside", 10));
    for (const std::string& name : all) EXPECT_TRUE(names.insert(name)) << name.substr(0, 20);
    for (const std::string& name : all) EXPECT_FALSE(names.insert(name)) << name.substr(0, 20);
    EXPECT_EQ(names.size(), all.size());
    EXPECT_TRUE(names.contains("吧友49999"));
    EXPECT_FALSE(names.contains("吧友50000"));
    EXPECT_FALSE(names.contains("nul"));
}

TEST(ExportRanks, CountsTheRanksThatNeverAppeared) {
    cli::RankTally ranks;
    for (const char* rank : {"1", "2", "4", "4", "x", "", "0", "-3", "30", "2000000000"}) ranks.add(rank, 40);
    EXPECT_EQ(ranks.missing(1, 5), 2);   // 3 and 5
    EXPECT_EQ(ranks.missing(1, 40), 36);
    EXPECT_EQ(ranks.missing(21, 20), 0);
    EXPECT_EQ(ranks.highest(), 30);  // the rank far beyond the pages asked for is not kept
}

TEST(CommandLineText, Utf8IsCheckedStrictly) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},          {"forum", true},       {"贴吧", true},          {"😀", true},
        {"\xD6\xD0", false},  // GBK for 中
        {"\xC0\xAF", false},  // an overlong "/"
        {"\xED\xA0\x80", false},  // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE4\xB8", false},  // cut short
        {"\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(CommandLineText, ShellQuotingKeepsEveryWordWhole) {
    EXPECT_EQ(cli::shell_quote("export"), "export");
    EXPECT_EQ(cli::shell_quote("--to=5"), "--to=5");
    EXPECT_EQ(cli::shell_quote(""), "''");
    EXPECT_EQ(cli::shell_quote("my file.csv"), "'my file.csv'");
    EXPECT_EQ(cli::shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(cli::shell_quote("贴吧"), "'贴吧'");
}

}  // namespace
