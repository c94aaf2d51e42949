// The text of an export's rows (exports/format.h): CSV fields quoted only where they must be, the
// spreadsheet guard on exactly the cells a spreadsheet would run, JSON Lines objects, and the
// preamble a new file starts with.
#include "exports/format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using exports::ExportFormat;
using exports::ExportRow;

// A field is quoted only when it holds a comma, a double quote, a LF or a CR. Inside the quotes
// each quote is doubled, so a lone quote is written as four characters. Semicolons, apostrophes
// and outer spaces stay bare.
TEST(ExportFormat, CsvQuotesOnlyTheFieldsThatNeedIt) {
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
        // append_csv_field appends to its first argument, so each case starts from an empty
        // string.
        exports::append_csv_field(out, c.field);
        EXPECT_EQ(out, c.written);
    }
}

// The guard goes on every CSV cell a spreadsheet would run, and on no number or lone "-".
TEST(ExportFormat, TheSpreadsheetGuardTakesWhatASpreadsheetWouldRun) {
    // Signed numbers with digits on both sides of any point, like "-1.5", stay unguarded, while
    // "-1.", "-.5", "--3" and "-3e5" are guarded. An apostrophe followed by a guarded start is
    // guarded too, so a reader can take off exactly one apostrophe, while "'abc" is left as it is.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(exports::guarded_in_csv(c.cell), c.guarded);
        std::string out;
        // The cell goes in the name column, between fields that never need quotes or the guard, so
        // any difference between out and raw comes from that one cell.
        exports::append_row(out, ExportFormat::csv, {"f", "1", "1", c.cell, "1", "1", ""}, true);
        std::string raw;
        exports::append_row(raw, ExportFormat::csv, {"f", "1", "1", c.cell, "1", "1", ""}, false);
        std::string field;
        exports::append_csv_field(field, c.cell);
        // Written raw, a row is its seven fields joined by commas and ended by LF; the empty last
        // field leaves a trailing comma.
        EXPECT_EQ(raw, "f,1,1," + field + ",1,1,\n");
        if (c.guarded) {
            EXPECT_NE(out, raw);
            // Only the presence of an apostrophe is checked, not where the guard puts it.
            EXPECT_NE(out.find("'"), std::string::npos);
        } else {
            EXPECT_EQ(out, raw);
        }
    }
}

// Keys come in a fixed order and every value is a string, page and rank included. CR and LF are
// escaped, so a row stays on one line.
TEST(ExportFormat, JsonLinesAreObjectsOfSevenStringsInOrder) {
    const ExportRow row{"f", "2", "21", "two\nlines\r\n", "3", "1", "↓12"};
    std::string line;
    exports::append_row(line, ExportFormat::jsonl, row, true);
    EXPECT_EQ(
        line,
        R"({"forum":"f","page":"2","rank":"21","name":"two\nlines\r\n","level":"3","experience":"1","rank_change":"↓12"})"
        "\n");
    // Parsing the line back checks that its escapes are valid JSON, not only that the bytes match.
    EXPECT_EQ(nlohmann::json::parse(line)["name"], "two\nlines\r\n");
    std::string control;
    exports::append_json_string(control, "\x01\x1f\\");
    EXPECT_EQ(control, R"("\u0001\u001f\\")");
}

// JSON Lines has no header line, so without a mark its preamble is empty; CSV puts the mark, when
// asked, before the header.
TEST(ExportFormat, ThePreambleIsTheHeaderAfterAnOptionalMark) {
    EXPECT_EQ(exports::export_preamble(ExportFormat::csv, false),
              "forum,page,rank,name,level,experience,rank_change\n");
    EXPECT_EQ(exports::export_preamble(ExportFormat::csv, true),
              "\xEF\xBB\xBF"
              "forum,page,rank,name,level,experience,rank_change\n");
    EXPECT_EQ(exports::export_preamble(ExportFormat::jsonl, false), "");
}

}  // namespace
