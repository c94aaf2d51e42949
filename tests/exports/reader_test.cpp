// The one reader of export files (exports/reader.h): both formats told apart by content, the
// spreadsheet guard taken off or the file found to be raw, rows handed on whatever the chunks the
// bytes arrive in, and every malformed line named by file and line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "exports/reader.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::write_temp_file;

using exports::ExportFormat;
using exports::ExportRow;

// The only first line a CSV export may have; a file starting with any other line, even an empty
// one, is refused as "not an export".
const std::string kHeader = "forum,page,rank,name,level,experience,rank_change\n";
// The UTF-8 byte-order mark is taken as such only before the header at the very start. Elsewhere
// it is a cell character, or an error at the start of a later line.
const std::string kBom = "\xEF\xBB\xBF";

// What one read_file call observes: the rows handed on, the line each began on, the returned
// summary and how many times the reader started over.
struct Read {
    std::vector<ExportRow> rows;
    std::vector<std::size_t> lines;
    exports::ExportReadSummary summary;
    int restarts = 0;
};

// Reads a whole file through read_export_file. The first callback copies each row with to_row into
// an owned ExportRow. The second runs when the reader goes back to read the file again with raw
// cells, so the first pass's rows are dropped there; otherwise they would appear twice.
Read read_file(const std::string& path) {
    Read read;
    read.summary = exports::read_export_file(
        path,
        [&](const exports::ExportRowView& row) {
            read.rows.push_back(row.to_row());
            read.lines.push_back(row.line);
        },
        [&] {
            read.rows.clear();
            read.lines.clear();
            ++read.restarts;
        });
    // A read error leaves as an ExportReadError, which the error tests catch around read_file.
    return read;
}

// The same bytes pushed one at a time: a row, a quote, a CR LF or a UTF-8 character split across
// two chunks reads as it does whole.
std::vector<ExportRow> read_byte_by_byte(const std::string& content) {
    // With detect, the reader may throw ReadAgainRaw once it finds that a file it read as guarded
    // is raw. The streaming reader leaves the restart to its caller, so this loop starts again
    // from the first byte with raw, and rows from the failed pass go with their vector.
    for (const exports::CellReading cells : {exports::CellReading::detect, exports::CellReading::raw}) {
        std::vector<ExportRow> rows;
        exports::ExportReadOptions options;
        options.cells = cells;
        exports::ExportReader reader("bytes", options);
        const auto sink = [&](const exports::ExportRowView& row) { rows.push_back(row.to_row()); };
        try {
            // Each chunk is a one-byte view of the loop variable, overwritten on the next pass.
            // Matching rows therefore require the reader to keep its own copy of whatever row,
            // quote, CR LF or UTF-8 sequence it carries between feed calls.
            for (const char c : content) reader.feed(std::string_view(&c, 1), sink);
            // finish hands on a last row without a line end; without it the "without its line end"
            // cases would lose their row.
            reader.finish(sink);
            return rows;
        } catch (const exports::ExportReader::ReadAgainRaw&) {
        }
    }
    // Reached only if the raw pass throws ReadAgainRaw too; no rows are returned.
    return {};
}

// format is nullopt when the file is empty and nothing tells which format it is. raw says whether
// cells were read without the guard, and restarts says how often the reader read the file again.
struct Case {
    const char* title;
    std::string content;
    std::vector<ExportRow> rows;
    std::optional<ExportFormat> format;
    bool bom;
    bool raw;
    int restarts;
};

TEST(ExportReader, ReadsEachFormatBackAsWritten) {
    const std::string jsonl_row =
        R"({"forum":"f","page":"1","rank":"1","name":"张三","level":"18","experience":"352011","rank_change":"↑3"})";
    // "'=1+1" loses its one apostrophe, while "''@x" keeps one and "'plain", which the guard would
    // never touch, keeps its own. A bare "=1+1" first shows the file raw at once, with no restart.
    // When "'=x" comes first, it is read as guarded until the bare "@home", and then the file is
    // read again raw. In JSON Lines "=x" comes back as written.
    const Case cases[] = {
        {"CSV",
         kHeader + "f,1,1,张三,18,352011,↑3\nf,1,2,b,3,40,-\n",
         {{"f", "1", "1", "张三", "18", "352011", "↑3"}, {"f", "1", "2", "b", "3", "40", "-"}},
         ExportFormat::csv,
         false,
         false,
         0},
        {"CSV after a byte-order mark, CR LF line ends",
         kBom + "forum,page,rank,name,level,experience,rank_change\r\n" + "f,1,1,a,1,2,\r\nf,1,2,b,3,4,-\r\n",
         {{"f", "1", "1", "a", "1", "2", ""}, {"f", "1", "2", "b", "3", "4", "-"}},
         ExportFormat::csv,
         true,
         false,
         0},
        {"quoted names: comma, quote, line breaks, a CR of their own",
         kHeader + "f,1,1,\"a,b\",1,2,-\nf,1,2,\"say \"\"hi\"\"\",1,2,-\nf,1,3,\"two\nlines\r\n\",1,2,-\n" +
             "f,1,4,\"cr\r\",1,2,-\n",
         {{"f", "1", "1", "a,b", "1", "2", "-"},
          {"f", "1", "2", "say \"hi\"", "1", "2", "-"},
          {"f", "1", "3", "two\nlines\r\n", "1", "2", "-"},
          {"f", "1", "4", "cr\r", "1", "2", "-"}},
         ExportFormat::csv,
         false,
         false,
         0},
        {"guarded cells lose the one apostrophe the guard put on",
         kHeader + "f,1,1,'=1+1,1,2,-3\nf,1,2,''@x,1,2,-\nf,1,3,'plain,1,2,+2\nf,1,4,\"'=a,b\",1,2,-\n",
         {{"f", "1", "1", "=1+1", "1", "2", "-3"},
          {"f", "1", "2", "'@x", "1", "2", "-"},
          {"f", "1", "3", "'plain", "1", "2", "+2"},
          {"f", "1", "4", "=a,b", "1", "2", "-"}},
         ExportFormat::csv,
         false,
         false,
         0},
        {"raw cells: a bare formula first, so an apostrophe later stays",
         kHeader + "f,1,1,=1+1,1,2,-\nf,1,2,'=x,1,2,-\n",
         {{"f", "1", "1", "=1+1", "1", "2", "-"}, {"f", "1", "2", "'=x", "1", "2", "-"}},
         ExportFormat::csv,
         false,
         true,
         0},
        {"raw cells after a cell read as guarded: read again, raw",
         kHeader + "f,1,1,'=x,1,2,-\nf,1,2,plain,1,2,-\nf,1,3,@home,1,2,-\n",
         {{"f", "1", "1", "'=x", "1", "2", "-"},
          {"f", "1", "2", "plain", "1", "2", "-"},
          {"f", "1", "3", "@home", "1", "2", "-"}},
         ExportFormat::csv,
         false,
         true,
         1},
        {"JSON Lines",
         jsonl_row + "\n" +
             R"({"rank_change":"","experience":"2","level":"1","name":"=x","rank":"2","page":"1","forum":"f"})" + "\n",
         {{"f", "1", "1", "张三", "18", "352011", "↑3"}, {"f", "1", "2", "=x", "1", "2", ""}},
         ExportFormat::jsonl,
         false,
         false,
         0},
        {"JSON Lines escapes and spaces",
         R"( { "forum" : "f\/g", "page":"1","rank":"1","name":"a\"b\\c\n\t\u00e9\ud83d\ude00","level":"","experience":"0","rank_change":"-" } )"
         "\r\n",
         {{"f/g", "1", "1", "a\"b\\c\n\té😀", "", "0", "-"}},
         ExportFormat::jsonl,
         false,
         false,
         0},
        {"a last line without its line end is read",
         kHeader + "f,1,1,a,1,2,-",
         {{"f", "1", "1", "a", "1", "2", "-"}},
         ExportFormat::csv,
         false,
         false,
         0},
        {"a last JSON line without its line end is read",
         jsonl_row,
         {{"f", "1", "1", "张三", "18", "352011", "↑3"}},
         ExportFormat::jsonl,
         false,
         false,
         0},
        {"a byte-order mark that starts no header line is a character of its cell",
         kHeader + kBom + "f,1,1,a" + kBom + "b,1,2,-\nf,1,2,𠀀😀,1,2,↑3\n",
         {{kBom + "f", "1", "1", "a" + kBom + "b", "1", "2", "-"}, {"f", "1", "2", "𠀀😀", "1", "2", "↑3"}},
         ExportFormat::csv,
         false,
         false,
         0},
        {"only the header", kHeader, {}, ExportFormat::csv, false, false, 0},
        {"an empty file: an export of nobody", "", {}, std::nullopt, false, false, 0},
    };
    // n gives each case a temporary file of its own.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Read read = read_file(write_temp_file("read" + std::to_string(n++), c.content));
        EXPECT_EQ(read.rows, c.rows);
        EXPECT_EQ(read.summary.format, c.format);
        EXPECT_EQ(read.summary.byte_order_mark, c.bom);
        EXPECT_EQ(read.summary.raw_cells, c.raw);
        EXPECT_EQ(read.restarts, c.restarts);
        // restarted must agree with the callback count, and summary.rows with the rows handed on.
        EXPECT_EQ(read.summary.restarted, c.restarts > 0);
        EXPECT_EQ(read.summary.rows, c.rows.size());
        // The same content fed one byte at a time must give the same rows as the whole file.
        EXPECT_EQ(read_byte_by_byte(c.content), c.rows);
    }
}

TEST(ExportReader, NamesTheLineARowBeginsOn) {
    const std::string path = write_temp_file(
        "lines.csv", kHeader + "f,1,1,\"two\nlines\",1,2,-\nf,1,2,b,1,2,-\nf,1,3,\"x\n\ny\",1,2,-\nf,1,4,d,1,2,-\n");
    EXPECT_EQ(read_file(path).lines, (std::vector<std::size_t>{2, 4, 5, 8}));
}

TEST(ExportReader, AMalformedLineIsOneErrorNamingFileAndLine) {
    const std::string row =
        R"({"forum":"f","page":"1","rank":"1","name":"a","level":"1","experience":"2","rank_change":"-"})";
    const struct {
        const char* title;
        std::string content;
        std::string error;  // after "PATH:"
    } cases[] = {
        {"not an export at all", "<html>\n", "1: not an export"},
        {"another CSV header", "name,rank\nx,1\n", "1: not an export"},
        {"an empty first line", "\n" + kHeader, "1: not an export"},
        {"six fields", kHeader + "f,1,1,a,1,2,-\nf,1,2,b,1,2\n", "3: 6 fields, not 7"},
        {"eight fields, after a quoted line break", kHeader + "f,1,1,\"a\nb\",1,2,-\nf,1,2,b,1,2,-,x\n",
         "4: 8 fields, not 7"},
        {"a blank line", kHeader + "f,1,1,a,1,2,-\n\n", "3: 1 field, not 7"},
        {"a cut-off last line", kHeader + "f,1,1,a,1,2,-\nf,1,2,na", "3: 4 fields, not 7"},
        {"a quoted field never closed", kHeader + "f,1,1,\"a,1,2,-\n", "2: a quoted field is not closed"},
        {"bad JSON", row + "\n{\"forum\":\n", "2: not JSON"},
        {"a cut-off JSON line", row + "\n" + row.substr(0, 30), "2: not JSON"},
        {"not an object", row + "\n[1,2]\n", "2: not a JSON object"},
        {"a missing key",
         R"({"forum":"f","page":"1","rank":"1","name":"a","level":"1","experience":"2"})"
         "\n",
         "1: not an object of the seven keys forum, page, rank, name, level, experience, rank_change (no "
         "\"rank_change\")"},
        {"a number",
         R"({"forum":"f","page":1,"rank":"1","name":"a","level":"1","experience":"2","rank_change":""})"
         "\n",
         "1: not an object of the seven keys forum, page, rank, name, level, experience, rank_change (\"page\" is "
         "not a text)"},
        {"an eighth key",
         row.substr(0, row.size() - 1) + R"(,"x":"y"})"
                                         "\n",
         "1: not an object of the seven keys"},
        {"a key twice",
         R"({"forum":"f","forum":"f","rank":"1","name":"a","level":"1","experience":"2","rank_change":""})"
         "\n",
         "1: not an object of the seven keys"},
        {"a lone surrogate",
         R"({"forum":"f","page":"1","rank":"1","name":"\ud800","level":"1","experience":"2","rank_change":""})"
         "\n",
         "1: not JSON"},
        {"bytes that are not UTF-8 in a JSON text",
         R"({"forum":"f","page":"1","rank":"1","name":"a)"
         "\xE4\xB8"
         R"(","level":"1","experience":"2","rank_change":""})"
         "\n",
         "1: not JSON"},
        {"an overlong form in a JSON text",
         R"({"forum":"f","page":"1","rank":"1","name":")"
         "\xC0\xAF"
         R"(","level":"1","experience":"2","rank_change":""})"
         "\n",
         "1: not JSON"},
        {"a line of over 1 MiB", kHeader + "f,1,1," + std::string(1 << 20, 'a') + ",1,2,-\n",
         "2: a line longer than 1 MiB"},
        {"bytes that are not UTF-8 in a CSV name", kHeader + "f,1,1,a,1,2,-\nf,1,2,al\xFF\xFEice,1,2,-\n",
         "3: not UTF-8 (the name cell)"},
        {"a CSV forum that is not UTF-8 after a quoted line break",
         kHeader + "f,1,1,\"two\nlines\",1,2,-\nf\xE4\xB8,1,2,b,1,2,-\n", "4: not UTF-8 (the forum cell)"},
        {"a sequence cut in two by a comma", kHeader + "f,1,1,a\xE4,\xB8\xAD,2,-\n", "2: not UTF-8 (the name cell)"},
        {"an overlong form in a quoted CSV cell", kHeader + "f,1,1,\"\xC0\xAF\",1,2,-\n",
         "2: not UTF-8 (the name cell)"},
        {"a UTF-8 surrogate in a CSV cell", kHeader + "f,1,1,a,1,2,\xED\xA0\x80\n",
         "2: not UTF-8 (the rank_change cell)"},
        {"a byte-order mark at the start of a later JSON line (two exports joined)", row + "\n" + kBom + row + "\n",
         "2: a byte-order mark inside the file (two exports joined into one file?)"},
        {"a byte-order mark after spaces on a later JSON line", row + "\n  " + kBom + row + "\n",
         "2: a byte-order mark inside the file"},
        {"two CSV exports joined, the second with its byte-order mark",
         kHeader + "f,1,1,a,1,2,-\n" + kBom + kHeader + "f,1,1,a,1,2,-\n",
         "3: a byte-order mark inside the file, before the header line again (two exports joined into one file?)"},
        {"two CSV exports joined", kHeader + "f,1,1,a,1,2,-\n" + kHeader + "f,1,1,a,1,2,-\n",
         "3: the header line again (two exports joined into one file?)"},
        {"a workbook (a zip archive)", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + "\n\x01\x02",
         "1: a workbook (export --format xlsx), which is not read back: export the forum as CSV or JSON Lines"},
        {"a workbook without a line end in its first megabytes", "PK\x03\x04" + std::string(3 << 20, '\x01'),
         "1: a workbook (export --format xlsx)"},
        {"an experience of 2^63", kHeader + "f,1,1,a,1,9223372036854775807,-\nf,1,2,b,1,9223372036854775808,-\n",
         "3: the experience 9223372036854775808 is more than 9223372036854775807"},
        {"an experience past 2^64 in JSON Lines",
         R"({"forum":"f","page":"1","rank":"1","name":"a","level":"1","experience":"18446744073709551616","rank_change":""})"
         "\n",
         "1: the experience 18446744073709551616 is more than"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = write_temp_file("bad" + std::to_string(n++), c.content);
        try {
            read_file(path);
            ADD_FAILURE() << "accepted";
        } catch (const exports::ExportReadError& error) {
            // starts_with lets a case give only the start of a longer message.
            EXPECT_TRUE(std::string(error.what()).starts_with(path + ":" + c.error)) << error.what();
        }
    }
}

// A file that cannot be opened or read gets no line number: the message is "cannot read", the path
// and the system's text for the cause.
TEST(ExportReader, AFileThatCannotBeReadIsNamedWithTheCause) {
    const std::string missing = testing_support::process_temp_dir().file("missing.csv");
    const std::string folder = testing_support::process_temp_dir().file("folder.csv");
    // The directory is created so that a path that exists but is not a file can be read.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {missing, "cannot read " + missing + ": No such file or directory"},
        {folder, "cannot read " + folder + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            read_file(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const exports::ExportReadError& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
}

// --resume tells the reader how the cells were written: a guarded file's raw cell is refused, not
// guessed at, and a raw file's apostrophes stay.
TEST(ExportReader, CellsReadAsToldWhenTold) {
    // The first name looks guarded and the second is a bare formula, so the two ways of reading
    // disagree on both.
    const std::string content = kHeader + "f,1,1,'=x,1,2,-\nf,1,2,=y,1,2,-\n";
    exports::ExportReadOptions raw;
    raw.cells = exports::CellReading::raw;
    std::vector<std::string> names;
    // read_export_text reads from a string, so its errors start with "line N:" and no path.
    exports::read_export_text(
        content, [&](const exports::ExportRowView& row) { names.emplace_back(row.name); }, raw);
    // Read raw, both cells come back exactly as written, apostrophe included.
    EXPECT_EQ(names, (std::vector<std::string>{"'=x", "=y"}));
    exports::ExportReadOptions guarded;
    guarded.cells = exports::CellReading::guarded;
    try {
        exports::read_export_text(
            content, [](const exports::ExportRowView&) {}, guarded);
        ADD_FAILURE() << "accepted";
    } catch (const exports::ExportReadError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("line 3: ")) << error.what();
        EXPECT_NE(std::string(error.what()).find("--raw-cells"), std::string::npos);
    }
}

}  // namespace
