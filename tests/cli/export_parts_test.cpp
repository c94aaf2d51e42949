// The export's parts that need no process and no network: CSV and JSON Lines rows, reading an
// earlier export back, the page range, the set of names written, the tally of ranks, and the
// steps of run_export (the output opened or resumed, a page fetched with its retries and judged,
// its rows, the lines at the end).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/export_output.h"
#include "cli/export_run.h"
#include "cli/run_lines.h"
#include "exports/format.h"
#include "exports/name_index.h"
#include "exports/resume.h"
#include "exports/workbook.h"
#include "platform/descriptor.h"
#include "platform/message_writer.h"
#include "text/character_references.h"
#include "text/gbk.h"
#include "text/utf8.h"
#include "walk/page_fetch.h"
#include "walk/page_rows.h"
#include "walk/page_walk.h"
#include "walk/walk_figures.h"

namespace {

using exports::ExportFormat;
using exports::ExportRow;

// Checks the CSV quoting rule. A field is wrapped in double quotes only when it holds a comma, a
// double quote, a line feed or a carriage return, and each quote inside is doubled. Spaces,
// semicolons, apostrophes, non-ASCII text and the empty field pass unchanged. For example, say
// "hi" becomes "say ""hi""" inside outer quotes, and a lone quote becomes four quote characters.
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
        // A fresh string for each case, so the expected text is the field alone and not what
        // earlier cases appended.
        std::string out;
        exports::append_csv_field(out, c.field);
        EXPECT_EQ(out, c.written);
    }
}

// Six rows over pages 1 and 2 whose names press on each format: an ampersand, a comma with quotes,
// a line feed and a CRLF, a tab with a 0x01 control byte, a cell starting with "=" and one
// starting with an apostrophe. The empty level and rank_change cells test empty fields, and the
// highest page here, 2, is the last page the readers must report.
const std::vector<ExportRow> kRows = {
    {"f", "1", "1", "Tom&Jerry", "15", "40000", "↑3"},
    {"f", "1", "2", "a,b \"c\"", "", "7", "-"},
    {"f", "2", "21", "two\nlines\r\n", "3", "1", "↓12"},
    {"f", "2", "22", "tab\tand\x01control", "1", "0", ""},
    {"f", "2", "23", "=1+1", "2", "4", "-3"},
    {"f", "2", "24", "'@x", "2", "3", "+"},
};

// Round trip: each format, written with and without the spreadsheet guard, must be read back by
// read_export into exactly the same rows. Every byte is kept because each row ends with its
// newline.
TEST(ExportRows, CsvAndJsonLinesReadBackAsWritten) {
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::jsonl}) {
        SCOPED_TRACE(format == ExportFormat::csv ? "csv" : "jsonl");
        for (const bool guarded : {true, false}) {
            SCOPED_TRACE(guarded ? "guarded" : "raw");
            std::string file = exports::export_preamble(format, false);
            for (const ExportRow& row : kRows) exports::append_row(file, format, row, guarded);
            std::vector<ExportRow> read;
            // Only CSV is read as guarded. JSON Lines rows come out the same whether or not the
            // guard is asked for, as the page_text test at the end shows with "=d", so there is no
            // apostrophe to take off.
            const bool read_guarded = guarded && format == ExportFormat::csv;
            const exports::ResumePoint point =
                exports::read_export(file, format, read_guarded, [&](const ExportRow& row) { read.push_back(row); });
            EXPECT_EQ(read, kRows);
            // keep_bytes equal to the file size and dropped_bytes of zero mean read_export found
            // no partial line to cut.
            EXPECT_EQ(point.keep_bytes, file.size());
            EXPECT_EQ(point.dropped_bytes, 0u);
            EXPECT_EQ(point.last_page, 2);
            EXPECT_EQ(point.rows, kRows.size());
        }
    }
}

// The guard goes on every CSV cell a spreadsheet would run, and on no number or lone "-".
TEST(ExportRows, TheSpreadsheetGuardTakesWhatASpreadsheetWouldRun) {
    // Cells starting with "=", "+", "-", "@", a tab or a carriage return are guarded. "-", "-3",
    // "+12" and "-1.5" are not, while "-1.", "-.5", "--3" and "-3e5" are, so only a sign followed
    // by digits, with digits on both sides of any point, passes as a number. Apostrophes before a
    // guarded start ("'=x", "''+x") are guarded too, but "'abc" is not.
    const struct {
        const char* cell;
        bool guarded;
    } cases[] = {
        {"=1+1", true},     {"=HYPERLINK(\"http://x\")", true},
        {"+cmd", true},     {"-2+3", true},
        {"@SUM(A1)", true}, {"\tx", true},
        {"\r=x", true},     {"'=x", true},
        {"''+x", true},     {"-", false},
        {"-3", false},      {"+12", false},
        {"-1.5", false},    {"-1.", true},
        {"-.5", true},      {"--3", true},
        {"-3e5", true},     {"abc", false},
        {"'abc", false},    {"", false},
        {"↑3", false},
    };
    // Each cell is checked three ways. guarded_in_csv gives the verdict, and the raw row must
    // equal the plain CSV fields joined by commas. The guarded row must differ from the raw one
    // and contain an apostrophe when the verdict is true, and must equal it otherwise.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(exports::guarded_in_csv(c.cell), c.guarded);
        std::string out;
        // Only the name column changes per case; the empty rank_change at the end makes the row
        // finish with ",\n", as the expected raw text spells out.
        exports::append_row(out, ExportFormat::csv, {"f", "1", "1", c.cell, "1", "1", ""}, true);
        std::string raw;
        exports::append_row(raw, ExportFormat::csv, {"f", "1", "1", c.cell, "1", "1", ""}, false);
        std::string field;
        exports::append_csv_field(field, c.cell);
        EXPECT_EQ(raw, "f,1,1," + field + ",1,1,\n");
        if (c.guarded) {
            EXPECT_NE(out, raw);
            EXPECT_NE(out.find("'"), std::string::npos);
        } else {
            EXPECT_EQ(out, raw);
        }
    }
}

// A JSON Lines row is one object per line with the seven keys in the order forum, page, rank,
// name, level, experience, rank_change, and every value is a string. The line feed and carriage
// return in the name are escaped, so the row stays on one line and a JSON parser gives the name
// back byte for byte.
TEST(ExportRows, JsonLinesAreObjectsOfSevenStringsInOrder) {
    std::string line;
    exports::append_row(line, ExportFormat::jsonl, kRows[2], true);
    EXPECT_EQ(
        line,
        R"({"forum":"f","page":"2","rank":"21","name":"two\nlines\r\n","level":"3","experience":"1","rank_change":"↓12"})"
        "\n");
    EXPECT_EQ(nlohmann::json::parse(line)["name"], "two\nlines\r\n");
    std::string control;
    exports::append_json_string(control, "\x01\x1f\\");
    EXPECT_EQ(control, R"("\u0001\u001f\\")");
}

// The CSV preamble is the header line, preceded by the UTF-8 byte order mark EF BB BF when the
// mark is asked for. JSON Lines has no header, so its preamble is empty.
TEST(ExportRows, ThePreambleIsTheHeaderAfterAnOptionalMark) {
    EXPECT_EQ(exports::export_preamble(ExportFormat::csv, false),
              "forum,page,rank,name,level,experience,rank_change\n");
    EXPECT_EQ(exports::export_preamble(ExportFormat::csv, true),
              "\xEF\xBB\xBF"
              "forum,page,rank,name,level,experience,rank_change\n");
    EXPECT_EQ(exports::export_preamble(ExportFormat::jsonl, false), "");
}

// An earlier export, cut at every byte. Whole rows are kept; a line cut short is dropped, and so is
// the rest of its page when the cut line belongs to the last whole row's page or is too short to
// say which page it belongs to (that page is then asked for again).
// A page's texts go through one GBK conversion together; each must come out as its own conversion
// gives it, whatever its neighbours: the bad bytes next to the joints are where that could fail.
TEST(ExportRows, APageConvertedAtOnceEqualsEachTextConvertedAlone) {
    // Each cell is raw GBK bytes, and several are malformed on purpose: a lead byte at the end or
    // alone, a lead byte before a byte that cannot trail, 0x80 and 0xFF, an embedded zero byte.
    // Others hold HTML character references, which only the name column decodes.
    const struct {
        const char* title;
        std::string gbk;
    } cells[] = {
        {"ASCII", "Tom"},
        {"empty", ""},
        {"GBK ideographs", "\xD5\xC5\xC8\xFD"},  // 张三
        {"an arrow and an amount",
         "\xA1\xFC"
         "12"},  // ↑12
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
    // Row i pairs a = cells[i / 12] with b = cells[i % 12] and alternates them across the five
    // columns (rank a, name b, level a, experience b, rank_change a). Every joint between adjacent
    // texts thus puts each cell beside each other cell.
    for (const auto& a : cells) {
        for (const auto& b : cells) rows.push_back({a.gbk, b.gbk, a.gbk, b.gbk, a.gbk});
    }
    std::vector<ExportRow> converted(3);  // what a page before left behind is replaced
    walk::page_rows("forum", "7", rows, converted);
    ASSERT_EQ(converted.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(std::string(cells[i / std::size(cells)].title) + " beside " + cells[i % std::size(cells)].title);
        // The expected row converts each field on its own with gbk_to_utf8. Only the name then
        // goes through decode_character_references, so a reference in any other column must stay
        // as text.
        const ExportRow alone{"forum",
                              "7",
                              text::gbk_to_utf8(rows[i].rank),
                              text::decode_character_references(text::gbk_to_utf8(rows[i].member_name)),
                              text::gbk_to_utf8(rows[i].level),
                              text::gbk_to_utf8(rows[i].experience),
                              text::gbk_to_utf8(rows[i].rank_change)};
        EXPECT_EQ(converted[i], alone);
    }
    // Row 2 * 12 + 3 = 27 has a = the GBK ideographs cell and b = the arrow-and-amount cell. The
    // name column takes b, so its UTF-8 must be the three-byte arrow followed by "12".
    EXPECT_EQ(converted[2 * std::size(cells) + 3].name,
              "\xE2\x86\x91"
              "12");  // a known one: ↑12
}

// Writes a whole export, cuts it at every byte offset, and checks resume_point against a model
// worked out here from the known line layout.
TEST(ExportResume, KeepsWholeRowsAndNeverAPartOfTheCutPage) {
    // A cut before page_digits_end cannot yet tell page 2 from a page such as 21, so the model
    // treats that line's page as unknown.
    struct Line {
        std::size_t start, end;
        std::int32_t page;            // 0: the preamble
        std::size_t page_digits_end;  // where the page number is complete, with what closes it
    };
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::jsonl}) {
        for (const bool mark : {false, true}) {
            // JSON Lines is never written with a byte order mark, so that pairing is skipped.
            if (mark && format == ExportFormat::jsonl) continue;
            std::string full = exports::export_preamble(format, mark);
            std::vector<Line> lines;
            // Only the CSV preamble is a line; the JSON Lines preamble is empty and records
            // nothing.
            if (!full.empty()) lines.push_back({0, full.size(), 0, 0});
            for (const ExportRow& row : kRows) {
                const std::size_t start = full.size();
                exports::append_row(full, format, row, true);
                // The bytes before the page number: "f," in CSV, and the forum key plus the
                // opening of the page string in JSON Lines. For a CSV row "f,2,21,..." starting at
                // s, page_digits_end is s + 2 + 1 + 1 = s + 4, just after "f,2,".
                const std::size_t opening = format == ExportFormat::csv
                                                ? std::string_view("f,").size()
                                                : std::string_view(R"({"forum":"f","page":")").size();
                lines.push_back({start, full.size(), std::stoi(row.page), start + opening + row.page.size() + 1});
            }
            // Every cut from 0, which keeps nothing, to the full size, which keeps everything, is
            // tried. This includes cuts inside the byte order mark and inside the multibyte arrows
            // of rank_change.
            for (std::size_t cut = 0; cut <= full.size(); ++cut) {
                SCOPED_TRACE(std::string(format == ExportFormat::csv ? "csv" : "jsonl") + (mark ? " with mark" : "") +
                             " cut at " + std::to_string(cut));
                // The model: the whole rows before the cut, and the line it falls in.
                std::size_t keep = 0;
                std::optional<std::int32_t> last;
                const Line* cut_line = nullptr;
                // A line that ends at or before the cut is whole and moves keep to its end; the
                // one line that starts before the cut and ends after it is the cut line.
                for (const Line& line : lines) {
                    if (line.end <= cut) {
                        keep = line.end;
                        if (line.page > 0) last = line.page;
                    } else if (line.start < cut) {
                        cut_line = &line;
                    }
                }
                // The last whole row's page is given up when the cut line does not yet show its
                // page or shows that same page. keep then falls back to that page's first line,
                // and last becomes the page before, if any. Example: a cut inside rank 22 drops
                // rank 21 too, leaving last page 1. A cut inside rank 21 after "f,2," keeps page 1
                // whole. The same cut before "f,2," drops all of page 1.
                if (cut_line != nullptr && last) {
                    const bool tells_page = cut >= cut_line->page_digits_end;
                    if (!tells_page || cut_line->page == *last) {
                        const auto first_of_last = std::find_if(lines.begin(), lines.end(),
                                                                [&](const Line& line) { return line.page == *last; });
                        keep = first_of_last->start;
                        // first_of_last is the first line only in JSON Lines, which has no header
                        // line; a previous line with page 0 is the CSV header, so no page is left.
                        last = first_of_last == lines.begin() || std::prev(first_of_last)->page == 0
                                   ? std::nullopt
                                   : std::optional(std::prev(first_of_last)->page);
                    }
                }
                std::size_t rows_kept = 0;
                // Counts row lines, those with a page above 0, that lie wholly within what is
                // kept; the bool adds as 0 or 1.
                for (const Line& line : lines) rows_kept += line.page > 0 && line.end <= keep;

                // The prefix up to the cut, as if the earlier export had stopped writing there.
                const std::string content = full.substr(0, cut);
                std::vector<std::string> names;
                const exports::ResumePoint point =
                    exports::resume_point(content, format, format == ExportFormat::csv,
                                          [&](const ExportRow& row) { names.push_back(row.name); });
                EXPECT_EQ(point.keep_bytes, keep);
                // dropped_bytes is everything from keep up to the cut, so the two together cover
                // the whole content.
                EXPECT_EQ(point.dropped_bytes, cut - keep);
                EXPECT_EQ(point.last_page, last);
                EXPECT_EQ(names.size(), rows_kept);
                EXPECT_EQ(point.rows, rows_kept);
                // For CSV the header comes first and the model keeps it whole or not at all, so
                // the preamble is there once any byte is kept. JSON Lines has no header to miss.
                EXPECT_EQ(point.has_preamble, keep > 0 || format == ExportFormat::jsonl);
            }
        }
    }
}

// A file that resume_point cannot read as an export of the asked format raises std::runtime_error.
// The message must name where or why: the line number, the header, a missing page number, a JSON
// key or value type. When a cell the guard would have changed appears in a file read as guarded,
// it must name the --raw-cells option.
TEST(ExportResume, RefusesAFileThatIsNoSuchExport) {
    const struct {
        const char* title;
        ExportFormat format;
        std::string content;
        const char* message;
    } cases[] = {
        {"another header", ExportFormat::csv, "name,rank\nx,1\n", "line 1"},
        {"a row of six fields", ExportFormat::csv, std::string(exports::kCsvHeader) + "f,1,1,a,2,3\n", "line 2"},
        {"the header before the forum column", ExportFormat::csv, "page,rank,name,level,experience,rank_change\n",
         "header line"},
        {"no page number", ExportFormat::csv, std::string(exports::kCsvHeader) + "f,one,1,a,2,3,-\n", "no page number"},
        {"a cell the guard would have changed: written raw", ExportFormat::csv,
         std::string(exports::kCsvHeader) + "f,1,1,=1+1,2,3,-\n", "--raw-cells"},
        {"CSV read as JSON Lines", ExportFormat::jsonl, std::string(exports::kCsvHeader), "line 1"},
        {"a number instead of a text", ExportFormat::jsonl,
         R"({"forum":"f","page":1,"rank":"1","name":"a","level":"1","experience":"1","rank_change":""})"
         "\n",
         "page"},
        {"a missing key", ExportFormat::jsonl,
         R"({"forum":"f","page":"1","rank":"1","name":"a","level":"1","experience":"1"})"
         "\n",
         "seven keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        try {
            // guarded is true only for CSV, as a guarded CSV export would be read.
            exports::resume_point(c.content, c.format, c.format == ExportFormat::csv, [](const ExportRow&) {});
            // Reaching this line means no exception was thrown, which is itself the failure.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// last_page divides the member count by 20 rows a page, rounding up: 21 members give 2 pages, 4000
// give 200. It takes the lower of that and to when to is given, gives to alone when there is no
// count, and nothing when neither is known. A count of 2^40 would give 54975581389 pages and is
// held to INT32_MAX.
TEST(ExportPages, TheLastPageRoundsTheCountUpAndToCapsIt) {
    const struct {
        std::optional<std::int64_t> count;
        std::optional<std::int32_t> to;
        std::optional<std::int32_t> last;
    } cases[] = {
        {0, {}, 0},
        {1, {}, 1},
        {19, {}, 1},
        {20, {}, 1},
        {21, {}, 2},
        {4000, {}, 200},
        {4001, {}, 201},
        {4001, 7, 7},
        {40, 7, 2},
        {{}, {}, {}},
        {{}, 5, 5},
        {200000, {}, 10000},
        {std::int64_t{1} << 40, {}, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count ? std::to_string(*c.count) : "no count");
        EXPECT_EQ(walk::last_page(c.count, c.to), c.last);
    }
    // member_count_value accepts only a plain run of digits: an empty string, a thousands
    // separator and a minus sign all give no value.
    EXPECT_EQ(walk::member_count_value("4000"), 4000);
    EXPECT_EQ(walk::member_count_value(""), std::nullopt);
    EXPECT_EQ(walk::member_count_value("4,000"), std::nullopt);
    EXPECT_EQ(walk::member_count_value("-5"), std::nullopt);
}

// NameIndex::insert answers like a set's insert: second is true only the first time a name is
// seen. The names include 50,000 distinct ones, the empty name, one of 200,000 bytes and one with
// a zero byte inside.
TEST(ExportNames, EachNameIsKeptOnceWhateverItsLength) {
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
    // "nul" is the part of "nul\0inside" before its zero byte. It is not found, so names are
    // compared by their full length and not as C strings.
    EXPECT_FALSE(names.contains("nul"));
}

// Of the texts added, only 1, 2, 4 and 30 end up as ranks within 1..40, so 36 are missing there.
// Within 1..5, ranks 3 and 5 are the two missing.
TEST(ExportRanks, CountsTheRanksThatNeverAppeared) {
    walk::RankTally ranks;
    for (const char* rank : {"1", "2", "4", "4", "x", "", "0", "-3", "30", "2000000000"}) ranks.add(rank, 40);
    EXPECT_EQ(ranks.missing(1, 5), 2);  // 3 and 5
    EXPECT_EQ(ranks.missing(1, 40), 36);
    // A range whose first rank is above its last, 21 to 20, has nothing missing.
    EXPECT_EQ(ranks.missing(21, 20), 0);
    EXPECT_EQ(ranks.highest(), 30);  // the rank far beyond the pages asked for is not kept
}

// is_valid_utf8 rejects GBK bytes, an overlong encoding, a UTF-16 surrogate, a code point above
// U+10FFFF, a sequence cut short and a lone continuation byte. The empty string is valid.
TEST(CommandLineText, Utf8IsCheckedStrictly) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"forum", true},
        {"贴吧", true},
        {"😀", true},
        {"\xD6\xD0", false},          // GBK for 中
        {"\xC0\xAF", false},          // an overlong "/"
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE4\xB8", false},          // cut short
        {"\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.text), c.valid) << c.text;
}

// shell_quote leaves a word of plain ASCII letters, digits, "-" and "=" bare and wraps anything
// else in single quotes. An empty word becomes '' so it survives as an argument, and non-ASCII
// text is quoted. A single quote inside is written as '\'', which closes the quotes, adds an
// escaped quote and reopens.
TEST(CommandLineText, ShellQuotingKeepsEveryWordWhole) {
    EXPECT_EQ(cli::shell_quote("export"), "export");
    EXPECT_EQ(cli::shell_quote("--to=5"), "--to=5");
    EXPECT_EQ(cli::shell_quote(""), "''");
    EXPECT_EQ(cli::shell_quote("my file.csv"), "'my file.csv'");
    EXPECT_EQ(cli::shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(cli::shell_quote("贴吧"), "'贴吧'");
}

// ---------------------------------------------------------------------------------------------
// The steps of run_export

std::string written(const std::function<void(platform::MessageWriter&)>& write) {
    // Collects what a MessageWriter writes into a string. The writer lives in an inner scope that
    // ends before the text is returned, and the tests expect the complete text once the writer is
    // gone.
    std::string text;
    {
        platform::MessageWriter out(text);
        write(out);
    }
    return text;
}

// count writes the number and the singular word only for exactly 1, so 0, 2 and -1 take the
// plural.
TEST(ExportMessages, CountsAndSecondsAreWrittenAsTheSummaryShowsThem) {
    const struct {
        std::int64_t number;
        const char* text;
    } counts[] = {
        {0, "0 pages"}, {1, "1 page"}, {2, "2 pages"}, {-1, "-1 pages"}, {1234567890123, "1234567890123 pages"}};
    for (const auto& c : counts) {
        EXPECT_EQ(written([&](platform::MessageWriter& out) { out.count(c.number, "page", "pages"); }), c.text);
    }
    // seconds shows values below 10 with two decimals: 0.005 gives 0.01, and 9.996 keeps that form
    // as "10.00". From 10 on it shows whole seconds, so 42.5 gives 43. Negative and NaN values
    // show as 0.00, and very large or infinite ones are held to 9000000000000000000.
    const struct {
        double value;
        const char* text;
    } seconds[] = {
        {0, "0.00 s"},
        {0.004, "0.00 s"},
        {0.005, "0.01 s"},
        {0.25, "0.25 s"},
        {1.5, "1.50 s"},
        {9.994, "9.99 s"},
        {9.996, "10.00 s"},
        {10, "10 s"},
        {42.4, "42 s"},
        {42.5, "43 s"},
        {-3, "0.00 s"},
        {std::nan(""), "0.00 s"},
        {1e300, "9000000000000000000 s"},
        {HUGE_VAL, "9000000000000000000 s"},
    };
    for (const auto& c : seconds) {
        EXPECT_EQ(written([&](platform::MessageWriter& out) { out.seconds(c.value); }), c.text) << c.value;
    }
    // fixed writes the given number of decimals: 12.34 with one is "12.3", 0.05 with one is "0.1",
    // and 7.0 with none is "7" without a point.
    EXPECT_EQ(written([](platform::MessageWriter& out) { out.fixed(12.34, 1); }), "12.3");
    EXPECT_EQ(written([](platform::MessageWriter& out) { out.fixed(0.05, 1); }), "0.1");
    EXPECT_EQ(written([](platform::MessageWriter& out) { out.fixed(7.0, 0); }), "7");
}

// A 5000-byte run, with text and a number on either side, must arrive whole and in order however
// the writer buffers it.
TEST(ExportMessages, TextLongerThanTheBufferArrivesWhole) {
    const std::string long_line(5000, 'x');
    EXPECT_EQ(written([&](platform::MessageWriter& out) { out << "a" << long_line << std::int64_t{7} << "b"; }),
              "a" + long_line + "7b");
}

// The run has two pages done, 39 members written and one repeat, with every rank from 1 to 40
// tallied except 7. A count of 40 therefore leaves exactly one rank missing.
TEST(ExportMessages, ClosingLinesSayWhatStoppedTheExportAndHowToContinue) {
    cli::ExportRun run;
    run.from = 1;
    run.pages_done = 2;
    run.members_written = 39;
    run.repeats_dropped = 1;
    run.last_done_page = 2;
    for (int rank = 1; rank <= 40; ++rank) {
        if (rank != 7) run.ranks.add(std::to_string(rank), 40);
    }
    run.continue_line = "korvel-ranvik-cli export f -o out.csv --resume";
    const struct {
        const char* title;
        bool to_file;
        int status;
        std::optional<std::int64_t> member_count;
        std::size_t resumed_rows;
        const char* text;
        // retried defaults to no retries; only the last two cases set it.
        walk::RetryTally retried = {};
    } cases[] = {
        {"complete", true, cli::kComplete, 40, 0,
         "korvel-ranvik-cli: export complete: 2 pages, 39 members written, 1 repeat dropped, 1 rank missing, 1.50 s\n"},
        {"complete after a resume, the count above the pages asked for", false, cli::kComplete, 615, 1,
         "korvel-ranvik-cli: export complete: 2 pages, 39 members written, 1 repeat dropped, 1 rank missing, 1.50 s "
         "(continued after 1 row)\n"},
        {"stopped, into a file", true, cli::kFailed, std::nullopt, 20,
         "korvel-ranvik-cli: the reason\n"
         "korvel-ranvik-cli: to continue, run: korvel-ranvik-cli export f -o out.csv --resume\n"
         "korvel-ranvik-cli: export stopped: 2 pages, 39 members written, 1 repeat dropped, 1 rank missing, 1.50 s "
         "(continued after 20 rows)\n"},
        {"interrupted, on stdout", false, cli::kInterrupted + SIGTERM, 40, 0,
         "korvel-ranvik-cli: export interrupted by SIGTERM after page 2\n"
         "korvel-ranvik-cli: to continue, run it again with --from 3\n"
         "korvel-ranvik-cli: export stopped: 2 pages, 39 members written, 1 repeat dropped, 1 rank missing, 1.50 s\n"},
        {"stopped with a count: the ranks still to come are missing", true, cli::kFailed, 100, 0,
         "korvel-ranvik-cli: the reason\n"
         "korvel-ranvik-cli: to continue, run: korvel-ranvik-cli export f -o out.csv --resume\n"
         "korvel-ranvik-cli: export stopped: 2 pages, 39 members written, 1 repeat dropped, 61 ranks missing, 1.50 "
         "s\n"},
        {"interrupted by SIGINT", true, cli::kInterrupted + SIGINT, 40, 0,
         "korvel-ranvik-cli: export interrupted by SIGINT after page 2\n"
         "korvel-ranvik-cli: to continue, run: korvel-ranvik-cli export f -o out.csv --resume\n"
         "korvel-ranvik-cli: export stopped: 2 pages, 39 members written, 1 repeat dropped, 1 rank missing, 1.50 s\n"},
        {"interrupted by SIGHUP (the terminal closed)", true, cli::kInterrupted + SIGHUP, 40, 0,
         "korvel-ranvik-cli: export interrupted by SIGHUP after page 2\n"
         "korvel-ranvik-cli: to continue, run: korvel-ranvik-cli export f -o out.csv --resume\n"
         "korvel-ranvik-cli: export stopped: 2 pages, 39 members written, 1 repeat dropped, 1 rank missing, 1.50 s\n"},
        {"complete after retries",
         true,
         cli::kComplete,
         40,
         0,
         "korvel-ranvik-cli: export complete: 2 pages, 39 members written, 1 repeat dropped, 1 rank missing, 1.50 s, "
         "3 retries after waiting 61 s\n",
         {3, std::chrono::milliseconds(61'250)}},
        {"one retry",
         true,
         cli::kComplete,
         40,
         0,
         "korvel-ranvik-cli: export complete: 2 pages, 39 members written, 1 repeat dropped, 1 rank missing, 1.50 s, "
         "1 retry after waiting 0.25 s\n",
         {1, std::chrono::milliseconds(250)}},
    };
    // Each case sets its fields on the same run. retried is set every time, so the retry cases
    // leave nothing behind, and it is cleared again after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        run.to_file = c.to_file;
        // With kComplete and a count of 615, the summary still shows 1 rank missing, so a complete
        // run does not count the ranks past the pages walked as missing.
        run.walked.member_count = c.member_count;
        run.resumed_rows = c.resumed_rows;
        run.walked.retried = c.retried;
        // kComplete gives one summary line. kFailed puts the reason and the continue line before
        // "export stopped". kInterrupted plus a signal number names the signal. On stdout, where
        // there is no file to resume, it asks for --from with last_done_page + 1, here 3. A count
        // of 100 on a stop gives 100 - 39 = 61 missing. resumed_rows adds "(continued after N
        // rows)", and a wait of 61,250 ms shows as 61 s.
        EXPECT_EQ(written([&](platform::MessageWriter& out) {
                      cli::write_closing_lines(out, run, c.status, "the reason", 1.5);
                  }),
                  c.text);
    }
    // Cleared so the remaining checks carry no retry text.
    run.walked.retried = {};
    // The service's list ended before the count: said before the summary, and nothing missing.
    run.walked.member_count = 615;
    // The line names rank 40, the highest tallied, against the 615 of the count, and the summary
    // still shows only rank 7 missing.
    run.walked.list_ended = true;
    EXPECT_EQ(
        written([&](platform::MessageWriter& out) { cli::write_closing_lines(out, run, 0, "", 1.5); }),
        "korvel-ranvik-cli: the service lists ranks up to 40 of 615 members: the export ends there\n"
        "korvel-ranvik-cli: export complete: 2 pages, 39 members written, 1 repeat dropped, 1 rank missing, 1.50 s\n");
    run.walked.list_ended = false;
    // A stop with --to: the ranks missing end at --to's last page.
    run.to = 3;
    EXPECT_NE(written([&](platform::MessageWriter& out) {
                  cli::write_closing_lines(out, run, 1, "r", 0);
              }).find(", 21 ranks missing,"),
              std::string::npos);
    run.to.reset();
    // Fewer members than the pages hold: the ranks beyond the count are not missing.
    run.walked.member_count = 5;
    EXPECT_NE(written([&](platform::MessageWriter& out) {
                  cli::write_closing_lines(out, run, 0, "", 0);
              }).find(", 0 ranks missing,"),
              std::string::npos);
    // With a progress line on screen, the closing lines first return to the line start and clear
    // it with the terminal sequence ESC [ K.
    run.progress = true;
    EXPECT_EQ(written([&](platform::MessageWriter& out) { cli::write_closing_lines(out, run, 0, "", 0); }).substr(0, 4),
              "\r\x1b[K");
}

// continue_command adds --resume among the options. It goes at the end when there is no "--", and
// just before the first "--" otherwise. It is not added again when it already appears before "--".
// A "--resume" after "--" is an operand, so the option is still added. Each word passes through
// shell_quote.
TEST(ExportMessages, TheContinueCommandHasResumeWhereItIsReadAsAnOption) {
    const struct {
        const char* title;
        std::vector<std::string> command;
        const char* line;
    } cases[] = {
        {"added at the end", {"kr", "export", "f", "-o", "out.csv"}, "kr export f -o out.csv --resume"},
        {"there already", {"kr", "export", "f", "-o", "out.csv", "--resume"}, "kr export f -o out.csv --resume"},
        {"before the -- that ends the options",
         {"kr", "export", "-o", "out.csv", "--", "-dash"},
         "kr export -o out.csv --resume -- -dash"},
        {"a --resume after -- is a forum's name, not the option",
         {"kr", "export", "-o", "out.csv", "--", "--resume"},
         "kr export -o out.csv --resume -- --resume"},
        {"given before --",
         {"kr", "export", "--resume", "-o", "out.csv", "--", "-dash"},
         "kr export --resume -o out.csv -- -dash"},
        {"words quoted for the shell",
         {"kr", "export", "a b", "-o", "it's.csv"},
         "kr export 'a b' -o 'it'\\''s.csv' --resume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Only the command words are set, and continue_command is handed them directly.
        cli::ExportOptions options;
        options.command = c.command;
        EXPECT_EQ(cli::continue_command(options.command), c.line);
    }
}

// write_retry_line starts with the same clear-the-line sequence. It then names the page, the cause
// and which retry of how many, and gives the wait in the seconds format: 30,000 ms as "30 s", 500
// ms as "0.50 s". "as the server asked" is added only when asked is set.
TEST(ExportMessages, AWaitBeforeARetryIsShownOnTheProgressLine) {
    walk::RetryPause retry;
    retry.retry = 2;
    retry.retries = 3;
    retry.wait = std::chrono::milliseconds(30'000);
    retry.cause = "HTTP 429";
    retry.asked = true;
    EXPECT_EQ(written([&](platform::MessageWriter& out) { cli::write_retry_line(out, 4, retry); }),
              "\r\x1b[Kpage 4: HTTP 429, retry 2 of 3 in 30 s, as the server asked");
    retry.asked = false;
    retry.wait = std::chrono::milliseconds(500);
    retry.cause = "timed out";
    EXPECT_EQ(written([&](platform::MessageWriter& out) { cli::write_retry_line(out, 4, retry); }),
              "\r\x1b[Kpage 4: timed out, retry 2 of 3 in 0.50 s");
}

TEST(ExportMessages, TheProgressLineEstimatesWhatIsLeft) {
    cli::ExportRun run;
    run.pages_done = 4;
    run.members_written = 80;
    EXPECT_EQ(written([&](platform::MessageWriter& out) { cli::write_progress_line(out, run, 4, 10, 2.0); }),
              "\r\x1b[Kpage 4/10, 80 members written, 2.0 pages/s, 3.00 s left");
    EXPECT_EQ(written([&](platform::MessageWriter& out) { cli::write_progress_line(out, run, 4, std::nullopt, 0.1); }),
              "\r\x1b[Kpage 4, 80 members written, 40.0 pages/s");
    EXPECT_EQ(written([&](platform::MessageWriter& out) { cli::write_progress_line(out, run, 4, 100, 0.0); }),
              "\r\x1b[Kpage 4/100, 80 members written, 0.0 pages/s");
}

// A directory of this test process's own, removed at the end.
class ExportFiles : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array. It makes a
    // fresh directory for each test, and a null result fails SetUp, so the test body does not run.
    void SetUp() override {
        char pattern[] = "/tmp/kr_export_parts_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Returns the path of name inside the directory. The file is written only when content is
    // given, so std::nullopt leaves no file there.
    std::string file(const std::string& name, const std::optional<std::string>& content) const {
        const std::string path = (dir_ / name).string();
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the path is returned.
        if (content) std::ofstream(path, std::ios::binary) << *content;
        return path;
    }
    // Reads the whole file in binary so bytes such as CR compare as written.
    static std::string content_of(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::filesystem::path dir_;
};

// New and empty files get a preamble, and an empty file is opened even without --resume.
// first_page gives --from, or the resumed last page + 1 when that is higher. So "whole pages"
// starts at 3 even with --from 1, and "the last page cut short" drops the 10 bytes "f,2,21,c,1"
// and starts again at page 2.
TEST_F(ExportFiles, OpeningTakesStdoutANewFileOrOneToResume) {
    const std::string header(exports::kCsvHeader);
    const std::string page1 = "f,1,1,a,1,1,\nf,1,2,'=b,1,1,\n";
    const std::string page2 = "f,2,21,c,1,1,\n";
    const struct {
        const char* title;
        std::optional<std::string> content;  // std::nullopt: no file
        bool resume;
        std::int32_t from;
        bool preamble;
        std::optional<std::int32_t> last;
        std::int32_t first;
        std::size_t rows;
        std::size_t dropped;
        std::string kept;
    } cases[] = {
        {"a new file", std::nullopt, false, 1, true, {}, 1, 0, 0, ""},
        {"an empty file", "", false, 3, true, {}, 3, 0, 0, ""},
        {"whole pages", header + page1 + page2, true, 1, false, 2, 3, 3, 0, header + page1 + page2},
        {"--from at the file's next page", header + page1, true, 2, false, 1, 2, 2, 0, header + page1},
        {"--from before the pages written", header + page1 + page2, true, 1, false, 2, 3, 3, 0, header + page1 + page2},
        {"the last page cut short", header + page1 + "f,2,21,c,1", true, 1, false, 1, 2, 2, 10, header + page1},
        {"only the header", header, true, 1, false, {}, 1, 0, 0, header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        cli::ExportOptions options;
        options.forum = "f";
        options.output = file(std::string(c.title) + ".csv", c.content);
        options.resume = c.resume;
        options.from = c.from;
        exports::NameIndex names;
        walk::RankTally ranks;
        // The names in these pages are all different, so the index must hold one name per row
        // kept.
        const std::size_t kept_names = c.rows;
        {
            // The scope closes the output before the file is read back.
            cli::OpenedOutput opened = cli::open_output(options, names, ranks);
            EXPECT_EQ(opened.output.name(), *options.output);
            EXPECT_EQ(opened.write_preamble, c.preamble);
            EXPECT_EQ(opened.resumed_last_page, c.last);
            EXPECT_EQ(cli::first_page(options, opened.resumed_last_page), c.first);
            EXPECT_EQ(opened.resumed_rows, c.rows);
            EXPECT_EQ(opened.dropped_bytes, c.dropped);
            // The next write goes after what was kept.
            EXPECT_EQ(opened.output.write_page("f,9,181,z,1,1,\n"), "");
        }
        EXPECT_EQ(content_of(*options.output), c.kept + "f,9,181,z,1,1,\n");
        EXPECT_EQ(names.size(), kept_names);
        // A guarded name is read back as the name it was.
        if (c.rows >= 2) {
            EXPECT_TRUE(names.contains("=b"));
        }
    }
    // With no output set the export goes to stdout. There is nothing to resume, so the preamble is
    // written and fetching starts at page 1.
    cli::ExportOptions to_stdout;
    exports::NameIndex names;
    walk::RankTally ranks;
    const cli::OpenedOutput opened = cli::open_output(to_stdout, names, ranks);
    EXPECT_EQ(opened.output.name(), "stdout");
    EXPECT_TRUE(opened.write_preamble);
    EXPECT_EQ(cli::first_page(to_stdout, opened.resumed_last_page), 1);
}

// The CSV holds pages 1 and 2 whole and page 3 cut short, so its next page is 3, and a --from of 4
// must be refused.
TEST_F(ExportFiles, AFileThatCannotBeContinuedIsRefusedAndLeftAsItIs) {
    const std::string csv = std::string(exports::kCsvHeader) + "f,1,1,a,1,1,\nf,2,21,b,1,1,\nf,3,41,c,1";
    const std::string jsonl =
        R"({"forum":"f","page":"1","rank":"1","name":"a","level":"1","experience":"1","rank_change":""})"
        "\n";
    const struct {
        const char* title;
        std::string content;
        bool resume;
        const char* message;
        std::string forum = "f";
        ExportFormat format = ExportFormat::csv;
        std::int32_t from = 1;
    } cases[] = {
        {"an existing file without --resume", "anything\n", false, "exists and is not empty; give --resume"},
        {"a file that is no export", "not,an,export\n", true, "cannot resume"},
        {"another forum's file", csv, true, "it is an export of the forum \"f\", not \"g\"", "g"},
        {"a CSV file resumed as JSON Lines", csv, true, "it is a CSV export, not JSON Lines", "f", ExportFormat::jsonl},
        {"a JSON Lines file resumed as CSV", jsonl, true, "it is a JSON Lines export, not CSV"},
        {"--from past the file's next page", csv, true, "from page 4: the file's next page is 3", "f",
         ExportFormat::csv, 4},
    };
    // Each refusal must be a CommandError with the usage-error status and a one-line message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        cli::ExportOptions options;
        options.forum = c.forum;
        options.format = c.format;
        options.from = c.from;
        options.output = file(std::string(c.title) + ".csv", c.content);
        options.resume = c.resume;
        exports::NameIndex names;
        walk::RankTally ranks;
        try {
            cli::open_output(options, names, ranks);
            ADD_FAILURE() << "accepted";
        } catch (const cli::CommandError& error) {
            EXPECT_EQ(error.status, cli::kUsageError);
            EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
            EXPECT_EQ(error.message.find('\n'), std::string::npos) << error.message;
        }
        // The file is left byte for byte as it was, with nothing cut off or added.
        EXPECT_EQ(content_of(*options.output), c.content);
    }
}

// While the first OpenedOutput is open, a second open of the same path is refused with this exact
// message, with or without --resume, and the first keeps writing.
TEST_F(ExportFiles, AFileAnotherExportHoldsIsRefusedWhileItRuns) {
    cli::ExportOptions options;
    options.forum = "f";
    options.output = file("held.csv", std::nullopt);
    exports::NameIndex names;
    walk::RankTally ranks;
    {
        cli::OpenedOutput first = cli::open_output(options, names, ranks);
        ASSERT_EQ(first.output.write(exports::kCsvHeader), "");
        for (const bool resume : {false, true}) {
            SCOPED_TRACE(resume ? "with --resume" : "without --resume");
            options.resume = resume;
            try {
                cli::open_output(options, names, ranks);
                ADD_FAILURE() << "a second export was let in";
            } catch (const cli::CommandError& error) {
                EXPECT_EQ(error.message, *options.output + " is being written by another export");
            }
        }
        // The first goes on.
        EXPECT_EQ(first.output.write_page("f,1,1,a,1,1,\n"), "");
    }
    // Closing the first output leaves the header and the one row it wrote.
    EXPECT_EQ(content_of(*options.output), std::string(exports::kCsvHeader) + "f,1,1,a,1,1,\n");
    // Once the first is done, the file can be continued.
    options.resume = true;
    const cli::OpenedOutput next = cli::open_output(options, names, ranks);
    EXPECT_EQ(next.resumed_rows, 1u);
}

// The header is 50 bytes and page1 is 11 more, 61 in all. With the size limit at 100, only part of
// page2's 211 bytes can land before the write fails. Afterwards the file must hold just the header
// and page 1.
TEST_F(ExportFiles, APageCutShortByAFullFileLeavesThePagesBeforeIt) {
    cli::ExportOptions options;
    options.output = file("limited.csv", std::nullopt);
    exports::NameIndex names;
    walk::RankTally ranks;
    cli::OpenedOutput opened = cli::open_output(options, names, ranks);
    const std::string page1 = "1,1,a,1,1,\n";
    const std::string page2 = "2,21," + std::string(200, 'b') + ",1,1,\n";
    ASSERT_EQ(opened.output.write(exports::kCsvHeader), "");
    ASSERT_EQ(opened.output.write_page(page1), "");
    // The file may grow to 100 bytes: the second page's write stops part of the way.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // SIGXFSZ is ignored so that writing past the limit makes the write fail with an error instead
    // of ending the process.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string error = opened.output.write_page(page2);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous_handler);
    // rfind at position 0 checks only that the error begins with "cannot write", the path and a
    // colon.
    EXPECT_EQ(error.rfind("cannot write " + *options.output + ": ", 0), 0u) << error;
    EXPECT_EQ(content_of(*options.output), std::string(exports::kCsvHeader) + page1);
}

// /dev/full fails every write with ENOSPC. write_page and write must both report it under the name
// the output was given, "full.csv", not the device path.
TEST(ExportOutput, AWriteThatFailsNamesTheOutput) {
    platform::Descriptor full = platform::open_file("/dev/full", O_WRONLY);
    ASSERT_TRUE(full);
    cli::ExportOutput output(std::move(full), "full.csv");
    const std::string error = output.write_page("1,1,a,1,1,\n");
    EXPECT_EQ(error.rfind("cannot write full.csv: ", 0), 0u) << error;
    EXPECT_EQ(output.write("page,rank\n").rfind("cannot write full.csv: ", 0), 0u);
}

// A page the parser reads as `rows` ranks and, when given, a member count.
std::string ranking_body(int rows, const char* count) {
    std::string body;
    // A rows value of 0 gives a body with no rank at all, used for a page that only states a
    // count.
    for (int rank = 1; rank <= rows; ++rank) {
        body += "<p class=\"drl_item_index_" + std::to_string(rank) + "\">" + std::to_string(rank) + "</p>";
    }
    if (count) body += std::string("\xB1\xBE\xB0\xC9\xBB\xE1\xD4\xB1\xCA\xFD<span>") + count + "</span>";
    return body;
}

// A successful reply: ok, the body, no error, the final URL, status 200 and no Retry-After. A URL
// on another host reads as a redirect, as the judging test shows.
platform::HttpResult arrived(std::string body, std::string url = "http://tieba.example/f/like/furank") {
    return {true, std::move(body), "", std::move(url), 200, ""};
}
// A failure with no status, body or URL; its cause is the text a retry notice and a failed outcome
// report.
platform::HttpResult failed(std::string cause) { return {false, "", std::move(cause), "", 0, ""}; }

// A failed answer as http_get gives it: its status and, when sent, its Retry-After.
platform::HttpResult refused(long status, std::string retry_after = "") {
    platform::HttpResult result = failed("HTTP " + std::to_string(status));
    result.status = status;
    result.retry_after = std::move(retry_after);
    return result;
}

// fetch_page's own waits double from the 250 ms given: 250, 500, 1000 ms and on, up to a minute
// each. A 429 or 503 with a Retry-After of seconds or an HTTP date waits as asked, held to ten
// minutes. A Retry-After on a 500, or one that is no wait, falls back to the export's own wait.
// Every wait counts as one retry.
TEST(ExportFetch, RetriesAFailedDownloadWithBoundedWaitsOrTheWaitTheServerAsks) {
    const ranking::RankingParser parser("img.example");
    const auto failures = [](std::size_t count) {
        return std::vector<platform::HttpResult>(count, failed("timed out"));
    };
    const auto date_in = [](std::chrono::seconds later) {
        // An HTTP date `later` from now, to the second.
        const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + later);
        std::tm parts{};
        gmtime_r(&when, &parts);
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        return std::string(text);
    };
    // For 30 retries: 250 ms doubling to 32,000 ms over eight retries, then 60,000 ms for the
    // other 22, since the next doubling, 64,000, passes the minute.
    std::vector<std::int64_t> thirty_waits = {250, 500, 1000, 2000, 4000, 8000, 16000, 32000};
    thirty_waits.resize(30, 60000);
    // 30 retries mean 31 attempts, so 31 failures are queued.
    std::vector<platform::HttpResult> thirty_failures = failures(31);
    const struct {
        const char* title;
        std::vector<platform::HttpResult> replies;
        std::int32_t retries;
        ranking::RefreshKind kind;
        std::size_t attempts;
        std::vector<std::int64_t> waits_ms;  // empty with `date`: one wait near 20 s
        bool date = false;
    } cases[] = {
        {"at once", {arrived(ranking_body(2, "41"))}, 3, ranking::RefreshKind::shown, 1, {}},
        {"after two failures",
         {failed("timed out"), failed("HTTP 503"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         3,
         {250, 500}},
        {"never",
         {failed("a"), failed("b"), failed("c"), failed("connection refused")},
         3,
         ranking::RefreshKind::download_failed,
         4,
         {250, 500, 1000}},
        {"no retries", {failed("connection refused")}, 0, ranking::RefreshKind::download_failed, 1, {}},
        {"a page without a ranking is no failure",
         {arrived("<html></html>")},
         3,
         ranking::RefreshKind::no_ranking,
         1,
         {}},
        {"thirty retries wait a minute at most each", thirty_failures, 30, ranking::RefreshKind::download_failed, 31,
         thirty_waits},
        {"429 with Retry-After in seconds",
         {refused(429, "7"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {7000}},
        {"503 with Retry-After in seconds, twice",
         {refused(503, "2"), refused(503, "3"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         3,
         {2000, 3000}},
        {"Retry-After beyond ten minutes is held to ten",
         {refused(429, "86400"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {600000}},
        {"Retry-After 0",
         {refused(429, "0"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {0}},
        {"a Retry-After that is no wait: the export's own",
         {refused(429, "soon"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {250}},
        {"429 without Retry-After: the export's own",
         {refused(429), refused(429), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         3,
         {250, 500}},
        {"Retry-After on a 500 is not asked of us",
         {refused(500, "9"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {250}},
        {"a Retry-After wait is a retry: the retries run out",
         {refused(429, "1"), refused(429, "1"), refused(429, "1")},
         2,
         ranking::RefreshKind::download_failed,
         3,
         {1000, 1000}},
        {"an HTTP date",
         {refused(503, date_in(std::chrono::seconds(20))), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::size_t attempts = 0;
        std::vector<std::int64_t> waits;
        std::vector<std::int64_t> noticed;
        std::vector<bool> asked;
        // The same request must be sent on every attempt.
        const ranking::RankingRequest request_asked{"tieba.example", "forum", 7};
        walk::RetryTally tally;
        tally.retries = 5;  // from earlier pages: added to
        tally.waited = std::chrono::milliseconds(100);
        const walk::FetchedPage fetched = walk::fetch_page(
            request_asked, parser, "tieba.example", c.retries, std::chrono::milliseconds(250),
            [&](const ranking::RankingRequest& request) {
                EXPECT_EQ(request, request_asked);
                // Replies are handed out in order, and attempts counts the calls that took one.
                return attempts < c.replies.size() ? c.replies[attempts++] : failed("asked once too often");
            },
            [&](std::chrono::milliseconds wait) { waits.push_back(wait.count()); }, tally,
            [&](const walk::RetryPause& retry) {
                EXPECT_EQ(retry.retry, static_cast<std::int32_t>(noticed.size()) + 1);
                EXPECT_EQ(retry.retries, c.retries);
                EXPECT_EQ(retry.cause, c.replies[noticed.size()].error);
                noticed.push_back(retry.wait.count());
                asked.push_back(retry.asked);
            });
        EXPECT_EQ(fetched.outcome.kind, c.kind);
        EXPECT_EQ(attempts, c.attempts);
        // The date is read to the second and time passes before the wait is worked out, so the
        // wait falls between 18 and 20 seconds.
        if (c.date) {
            ASSERT_EQ(waits.size(), 1u);
            EXPECT_GE(waits[0], 18000);
            EXPECT_LE(waits[0], 20000);
            EXPECT_EQ(asked, std::vector<bool>{true});
        } else {
            EXPECT_EQ(waits, c.waits_ms);
            // asked is true exactly for a reply that carried a usable Retry-After on a status
            // other than 500; in these cases that is a 429 or 503 with seconds.
            for (std::size_t i = 0; i < asked.size(); ++i) {
                EXPECT_EQ(asked[i], !c.replies[i].retry_after.empty() && c.replies[i].retry_after != "soon" &&
                                        c.replies[i].status != 500)
                    << i;
            }
        }
        EXPECT_EQ(noticed, waits) << "every wait is told before it is waited";
        // Each wait adds one retry to the 5 already there, and its milliseconds to the 100 already
        // waited.
        EXPECT_EQ(tally.retries, 5 + static_cast<std::int64_t>(waits.size()));
        std::int64_t total = 100;
        for (const std::int64_t wait : waits) total += wait;
        EXPECT_EQ(tally.waited.count(), total);
        // A failed fetch reports the last reply's cause and carries no rows.
        if (c.kind == ranking::RefreshKind::download_failed) {
            EXPECT_EQ(fetched.outcome.cause, c.replies.back().error);
            EXPECT_TRUE(fetched.parsed.rows.empty());
        }
    }
}

// judge_page decides from a fetched page whether the export writes rows, stops with a reason, or
// has reached the end of the ranking. A page with no rows but a stated count still counts as rows.
// A page without a ranking ends the export quietly only when no count is known, and stops it
// otherwise. A final URL on another host adds that host to the reason.
TEST(ExportFetch, EachPageIsJudgedForTheExport) {
    const ranking::RankingParser parser("img.example");
    // Each reply is fetched with one retry and no wait, so a failed reply is returned on both
    // attempts; the tally is thrown away.
    const auto fetched = [&](platform::HttpResult reply) {
        walk::RetryTally tally;
        return walk::fetch_page(
            {"tieba.example", "forum", 3}, parser, "tieba.example", 1, std::chrono::milliseconds(0),
            [&](const ranking::RankingRequest&) { return reply; }, [](std::chrono::milliseconds) {}, tally);
    };
    const struct {
        const char* title;
        platform::HttpResult reply;
        bool count_known;
        walk::PageVerdict verdict;
        const char* reason;
    } cases[] = {
        {"rows", arrived(ranking_body(20, "615")), true, walk::PageVerdict::rows, ""},
        {"a count past the last page", arrived(ranking_body(0, "615")), false, walk::PageVerdict::rows, ""},
        {"a failed download", failed("timed out"), false, walk::PageVerdict::stop,
         "export stopped at page 3: download failed after 2 attempts: timed out"},
        {"no ranking and no count known: the end", arrived("<html></html>"), false, walk::PageVerdict::end_of_ranking,
         ""},
        {"no ranking where a count said there are more", arrived("<html></html>"), true, walk::PageVerdict::stop,
         "export stopped at page 3: the page holds no ranking"},
        {"sent to another host", arrived("<html></html>", "https://wappass.example/verify"), false,
         walk::PageVerdict::stop,
         "export stopped at page 3: the page holds no ranking (redirected to wappass.example, which may ask for "
         "verification)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string reason;
        // The fifth argument is the retry limit, and the reason counts it plus one: a limit of 1
        // gives "2 attempts".
        EXPECT_EQ(walk::judge_page(3, fetched(c.reply), c.count_known, 1, reason), c.verdict);
        EXPECT_EQ(reason, c.reason);
    }
    std::string reason;
    // A limit of 0 gives "1 attempt", in the singular.
    walk::judge_page(3, fetched(failed("x")), false, 0, reason);
    EXPECT_EQ(reason, "export stopped at page 3: download failed after 1 attempt: x");
}

// take_member_count turns the first member count a page states that parses as a number into a last
// page: 41 members give 3 pages. A count that does not parse, like "4,000", sets nothing. Once a
// count is held, a later one changes neither the count nor the last page.
TEST(ExportFetch, TheFirstValidCountFixesTheLastPage) {
    cli::ExportRun run;
    ranking::RankingPage page;
    EXPECT_EQ(walk::take_member_count(run.walked, page, 9, 9), 9);  // no count stated
    page.member_count = "4,000";
    EXPECT_EQ(walk::take_member_count(run.walked, page, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(run.walked.member_count, std::nullopt);  // not a count: a later page may still give one
    page.member_count = "41";
    EXPECT_EQ(walk::take_member_count(run.walked, page, std::nullopt, std::nullopt), 3);
    EXPECT_EQ(run.walked.member_count, 41);
    page.member_count = "4000";
    EXPECT_EQ(walk::take_member_count(run.walked, page, 3, std::nullopt), 3);  // the first count stays
    // A fresh run with 4000 members and a cap of 2 gets 2 rather than 200.
    cli::ExportRun capped;
    EXPECT_EQ(walk::take_member_count(capped.walked, page, 2, 2), 2);
}

// page_text writes a page's rows in the chosen format and leaves out any row whose name is in the
// index or earlier on the same page. count_written_page adds the page to the run's figures once it
// has been written.
TEST(ExportRows, APageDropsNamesWrittenBeforeAndTalliesTheRest) {
    cli::ExportRun run;
    exports::NameIndex names;
    names.insert("b");  // written by an earlier page
    std::vector<ranking::RankingRow> rows = {
        {"21", "a", "3", "100", "-"},
        {"22", "b", "3", "90", "-"},
        {"23", "c", "3", "80", "-"},
        {"24", "a", "3", "70", "-"},
    };
    cli::PageText page;
    page.text = "left over from the last page";
    // page.text is replaced, not appended to. Row 22, whose name b is in the index, and row 24,
    // whose name a came earlier on this page, are dropped, so repeats is 2.
    cli::page_text(names, ExportFormat::csv, true, "f", 2, rows, page);
    EXPECT_EQ(page.text, "f,2,21,a,3,100,-\nf,2,23,c,3,80,-\n");
    EXPECT_EQ(page.repeats, 2);
    // Nothing is counted before the page is in the output.
    EXPECT_EQ(run.members_written, 0);
    cli::count_written_page(run, 2, page);
    EXPECT_EQ(run.members_written, 2);
    EXPECT_EQ(run.repeats_dropped, 2);
    EXPECT_EQ(run.pages_done, 1);
    // last_done_page is the page number passed in, 2, while pages_done counts pages: 1.
    EXPECT_EQ(run.last_done_page, 2);
    EXPECT_EQ(run.ranks.missing(21, 24), 2);  // 22 and 24 were dropped with their names
    // JSON Lines takes no guard: "=d" is written as it is, even with guarding on.
    cli::page_text(names, ExportFormat::jsonl, true, "f", 3, {{"41", "=d", "1", "1", "-1"}}, page);
    EXPECT_EQ(page.text,
              R"({"forum":"f","page":"3","rank":"41","name":"=d","level":"1","experience":"1","rank_change":"-1"})"
              "\n");
    // In CSV with the guard on, "+e" gets an apostrophe, while the rank_change "-1" is a number
    // and stays bare.
    cli::page_text(names, ExportFormat::csv, true, "f", 3, {{"42", "+e", "1", "1", "-1"}}, page);
    EXPECT_EQ(page.text, "f,3,42,'+e,1,1,-1\n");
    // With the guard off, "@g" is written raw.
    cli::page_text(names, ExportFormat::csv, false, "f", 3, {{"43", "@g", "1", "1", "-"}}, page);
    EXPECT_EQ(page.text, "f,3,43,@g,1,1,-\n");
}

// ---------------------------------------------------------------------------------------------
// The workbook's column widths and number cells

TEST(ExportWorkbook, DisplayWidthCountsWideCharactersTwiceAndMarksNone) {
    // display_width counts East Asian wide and fullwidth characters, Hangul and emoji as two
    // columns, narrow ones such as the arrow as one, and combining marks as none. The last case
    // has 11 narrow characters and two wide ones: 11 + 2 × 2 = 15.
    const struct {
        const char* text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"rank_change", 11},
        {"贴吧", 4},              // CJK ideographs
        {"小鱼😀", 6},             // an emoji is wide too
        {"\xF0\xA0\x80\x80", 2},  // U+20000, CJK Extension B
        {"ｆｕｌｌ", 8},          // fullwidth forms
        {"한글", 4},              // Hangul
        {"↑3", 2},                // the arrow is narrow
        {"e\xCC\x81", 1},         // a combining accent takes no column
        {"Tom&Jerry<王五>", 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(exports::display_width(c.text), c.width);
    }
}

// workbook_number accepts only unsigned ASCII digits with no leading zero other than "0" itself,
// and at most 15 of them: "123456789012345" becomes a number. "1234567890123456", "007", signs,
// points, exponents, hex, spaces, separators and a CJK numeral stay text.
TEST(ExportWorkbook, OnlyPlainDigitsThatANumberHoldsExactlyBecomeNumbers) {
    for (const char* number : {"0", "1", "20", "123456789012345"})
        EXPECT_TRUE(exports::workbook_number(number)) << number;
    for (const char* text : {"", "-3", "+2", "1.5", "1e5", "0x10", "007", " 1", "1,040", "1234567890123456", "十"})
        EXPECT_FALSE(exports::workbook_number(text)) << text;
}

}  // namespace
