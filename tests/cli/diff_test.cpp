// korvel-ranvik-cli diff, the real binary, on small exports written by the test: one table of named
// pairs of exports, each compared in all three formats. The JSON Lines records are read with
// nlohmann, the CSV records with Python's csv module (a reader that is not ours), and the text
// report's tables are checked for columns that start at the same terminal column on every line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/snapshot_rows.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_names.h"
#include "tests/support/text_lines.h"
#include "tests/support/whole_file.h"

namespace {

using testing_support::write_temp_file;

using testing_support::lines_of;

using nlohmann::json;
using testing_support::run_to_completion;

// Runs the built command-line tool's diff, and in places its export and summary, as a child
// process on export files the tests write or export into a temporary folder, then reads each
// result in its own way. JSON Lines output goes through jsonl_records and expected_json, CSV
// output through a Python csv reader child and expected_csv, and the text report through
// check_tables and listed_names. csv_row and jsonl_row build the input rows, so one table of
// DiffCase values drives all three formats from the same files. Later tests cover exits with
// status 1 or 2, a pipe reader that goes away, a memory limit, dated snapshot folders and
// sample-server exports, where page_crossed picks the page at which a case cuts its exports.
const std::string kCli = KR_CLI_PATH;
// The interpreter is used only by csv_records, so the tool's CSV is read back by a parser other
// than its own.
const std::string kPython = KR_PYTHON3_PATH;
// Runs with the CLI as its command, so the data limit set through it applies to the CLI's process.
const std::string kPrlimit = "/usr/bin/prlimit";
// The seven columns in the order csv_row fills them; the same names are jsonl_row's keys. A second
// copy of this line inside one file is what the joined_csv error case depends on.
const std::string kHeader = "forum,page,rank,name,level,experience,rank_change\n";
// Placed before the header in the CSV-against-JSON-Lines case, and at the start of the second line
// of joined_jsonl, where the tool must report it.
const std::string kBom = "\xEF\xBB\xBF";

using Number = std::optional<std::int64_t>;
// Marks a field the tool leaves empty: expected_json turns it into JSON null and expected_csv into
// an empty cell.
constexpr Number kNull = std::nullopt;

// One expected record: the fields in the order the command writes them.
struct Record {
    std::string name;
    std::string status;
    // The eight numbers follow kFields from its third entry, and expected_json and expected_csv
    // both depend on that order. places_up is old_rank minus new_rank: Bob going from 2 to 1 gives
    // 1, Carl going from 3 to 5 gives -2. experience_gained is new minus old: 352100 - 352011 =
    // 89.
    Number old_rank, new_rank, places_up, old_level, new_level, old_experience, new_experience, experience_gained;
};

// jsonl_records requires every JSON record's keys in exactly this order, and the CSV output's
// first row must equal it.
const std::vector<std::string> kFields = {"name",           "status",           "old_rank",  "new_rank",
                                          "places_up",      "old_level",        "new_level", "old_experience",
                                          "new_experience", "experience_gained"};

// Writes 20 ranks per page, so rank 20 falls on page 1, rank 21 on page 2 and rank 41 on page 3.
// The rank_change cell is always "-".
std::string csv_row(const std::string& forum, int rank, const std::string& name, int level, long experience) {
    std::string quoted = name;
    // Only the name is quoted, and only when it holds a comma, a quote or a newline. Inner quotes
    // are doubled, so Dora, "the" explorer becomes "Dora, ""the"" explorer".
    if (name.find_first_of(",\"\n") != std::string::npos) {
        quoted = "\"";
        for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
    }
    // The forum and the numbers go in unquoted, and the line ends in a newline after the
    // rank_change cell.
    return forum + "," + std::to_string((rank - 1) / 20 + 1) + "," + std::to_string(rank) + "," + quoted + "," +
           std::to_string(level) + "," + std::to_string(experience) + ",-\n";
}

// Every value, page, rank, level and experience included, is written as a JSON string, as in the
// tool's own exports. nlohmann::json keeps its object keys in a sorted map, so dump writes them
// alphabetically, not in kHeader's order, and the tool has to read them by key.
std::string jsonl_row(const std::string& forum, int rank, const std::string& name, int level, long experience) {
    return json({{"forum", forum},
                 {"page", std::to_string((rank - 1) / 20 + 1)},
                 {"rank", std::to_string(rank)},
                 {"name", name},
                 {"level", std::to_string(level)},
                 {"experience", std::to_string(experience)},
                 {"rank_change", "-"}})
               .dump() +
           "\n";
}

// Terminal columns of the texts these tests use, counted apart from the tool's own counting:
// ASCII and general punctuation ("…", "–": E2 ..) one column, CJK ideographs and the emoji here
// two.
std::size_t columns(const std::string& text) {
    // Counts one unit per UTF-8 sequence, with the sequence length taken from its lead byte. "张三丰"
    // gives three sequences of three bytes, each with a lead of at least 0xE3, so 6 columns; "新人😀"
    // gives 2 + 2 + 2 = 6.
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Lead below 0x80 means one byte, below 0xE0 two bytes, below 0xF0 three bytes, and
        // anything else four bytes.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Four-byte sequences, and three-byte ones with a lead of 0xE3 or above, count two
        // columns. Three-byte sequences led by 0xE2, such as "…" and "–", count one.
        width += length == 4 || (length == 3 && lead >= 0xE3) ? 2 : 1;
        i += length;
    }
    return width;
}

// Each table of the report (a line of column headers ending in "name", its rows up to a blank
// line): a number column ends, and the name column starts, at the same terminal column on every
// line; no line of a table is wider than 80 columns. Returns the tables' titles with their row counts.
std::vector<std::pair<std::string, std::size_t>> check_tables(const std::string& report) {
    // Entries follow the report's order of tables, and the callers compare them as a whole list,
    // so both the order and the count of tables matter.
    std::vector<std::pair<std::string, std::size_t>> tables;
    const std::vector<std::string> lines = lines_of(report);
    // A header is any line ending in two spaces and then "name". The line before it is taken as
    // the table's title.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The first line is skipped because it has no line before it to serve as a title.
        if (!lines[i].ends_with("  name") || i == 0) continue;
        const std::string& header = lines[i];
        // The header's column ends: the end of each run of non-spaces.
        std::vector<std::size_t> ends;
        // For the header "rank  new rank  name", runs of non-spaces end at bytes 4, 9, 14 and 20.
        for (std::size_t at = 0; at < header.size(); ++at) {
            if (header[at] != ' ' && (at + 1 == header.size() || header[at + 1] == ' ')) ends.push_back(at + 1);
        }
        // Header words may hold one space ("new rank"): a column ends where two spaces follow.
        std::vector<std::size_t> column_ends;
        for (const std::size_t end : ends) {
            // In the example, 9 is dropped because a single space at byte 9 is followed by "rank".
            // That leaves 4, 14 and 20, and the pop_back below removes 20.
            if (end + 1 < header.size() && header[end] == ' ' && header[end + 1] != ' ') continue;
            column_ends.push_back(end);
        }
        // The header is ASCII, so this is a byte offset and a column at once: 20 - 4 = 16 in the
        // example. A header ending in "  name" has at least 6 bytes, so name_start - 2 never goes
        // below zero.
        const std::size_t name_start = header.size() - 4;
        column_ends.pop_back();  // "name" starts the last column, left-aligned
        // A table's rows run until the first empty line or the end of the report, and the row
        // count returned is this number.
        std::size_t rows = 0;
        // The 80-column limit is checked on the header as well as on every row.
        EXPECT_LE(columns(header), 80u) << header;
        for (std::size_t r = i + 1; r < lines.size() && !lines[r].empty(); ++r, ++rows) {
            const std::string& row = lines[r];
            SCOPED_TRACE(header + "\n" + row);
            EXPECT_LE(columns(row), 80u);
            for (const std::size_t end : column_ends) {
                // If a row is too short for one column, the rest of its column checks are skipped
                // so row[end] is never read past the end.
                if (row.size() <= end) {
                    ADD_FAILURE() << "the line ends before column " << end;
                    break;
                }
                // Each number column is right-aligned: its last character ends at the header
                // word's end, and a space follows it.
                EXPECT_NE(row[end - 1], ' ') << "a number column ends at column " << end;
                EXPECT_EQ(row[end], ' ');
            }
            // The numbers are ASCII, so the name starts at the same byte as at the same column.
            if (row.size() <= name_start) {
                ADD_FAILURE() << "no name";
                continue;
            }
            // The name has to be set off by two spaces and start exactly at the byte where the
            // header's "name" starts.
            EXPECT_EQ(row.substr(name_start - 2, 2), "  ");
            EXPECT_NE(row[name_start], ' ');
        }
        // The title is stored verbatim, count words and all, for example "biggest fallers: 2
        // members".
        tables.emplace_back(lines[i - 1], rows);
    }
    return tables;
}

// Each line is parsed twice. The ordered_json copy checks the key order against kFields; the plain
// json copy is returned for comparisons that ignore order.
std::vector<json> jsonl_records(const std::string& out) {
    std::vector<json> records;
    for (const std::string& line : lines_of(out)) {
        // A line that is not JSON makes parse throw, which ends the test with that error.
        const nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
        std::vector<std::string> keys;
        for (const auto& item : record.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, kFields) << line;
        records.push_back(json::parse(line));
    }
    return records;
}

// JSON objects compare by key, so the order used here does not matter; jsonl_records checks the
// order separately.
json expected_json(const Record& r) {
    json record = {{"name", r.name}, {"status", r.status}};
    const Number numbers[] = {r.old_rank,  r.new_rank,       r.places_up,      r.old_level,
                              r.new_level, r.old_experience, r.new_experience, r.experience_gained};
    // numbers[i] is stored under kFields[i + 2], skipping name and status. An absent number
    // becomes JSON null, not 0.
    for (std::size_t i = 0; i < 8; ++i) record[kFields[i + 2]] = numbers[i] ? json(*numbers[i]) : json(nullptr);
    return record;
}

// The CSV records as Python's csv module reads them: rows of texts.
std::vector<std::vector<std::string>> csv_records(const std::string& out) {
    // The output goes through a file because the Python child reads it by path. newline='' lets
    // quoted cells hold line breaks, and strict=True makes a malformed quote raise.
    const std::string path = write_temp_file("diff-out.csv", out);
    // The rows come back as one JSON array of arrays of strings, so every cell, numbers included,
    // is compared as text.
    const auto read =
        run_to_completion(kPython, {"-c",
                                    "import csv, json, sys\n"
                                    "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                    "    sys.stdout.write(json.dumps(list(csv.reader(f, strict=True))))\n",
                                    path});
    // If the reader fails, this check records Python's error message before the parse below runs
    // on whatever the child wrote.
    EXPECT_EQ(read.exit_status, 0) << read.err;
    return json::parse(read.out).get<std::vector<std::vector<std::string>>>();
}

// Examples: "=HYPERLINK(1)" becomes "'=HYPERLINK(1)"; "'+x" has '+' after its apostrophe and
// becomes "''+x"; "-3" and "-" match the number pattern and stay as they are. A name made only of
// apostrophes, or an empty name, gets no guard.
std::vector<std::string> expected_csv(const Record& r) {
    // The name as an export guards it: an apostrophe before what a spreadsheet would run (after
    // any apostrophes), unless it is a plain number.
    const std::size_t first = r.name.find_first_not_of('\'');
    const bool formula = first != std::string::npos &&
                         std::string("=+-@\t\r").find(r.name[first]) != std::string::npos &&
                         !std::regex_match(r.name, std::regex(R"([-+]?[0-9]+(\.[0-9]+)?|-)"));
    // The status cell is never guarded, and only the name can gain a leading apostrophe.
    std::vector<std::string> cells = {formula ? "'" + r.name : r.name, r.status};
    for (const Number& n : {r.old_rank, r.new_rank, r.places_up, r.old_level, r.new_level, r.old_experience,
                            r.new_experience, r.experience_gained}) {
        // An absent number is an empty cell, so a null and a zero read back differently.
        cells.push_back(n ? std::to_string(*n) : "");
    }
    return cells;
}

// One comparison of two export files. The records are listed in the order the JSON Lines and CSV
// outputs must give them.
struct DiffCase {
    const char* title;
    std::string old_name;
    std::string old_content;
    std::string new_name;
    std::string new_content;
    std::vector<Record> records;
    // Each entry has to match a whole line of the text report, anywhere in it.
    std::vector<std::string> report_has;                      // lines of the text report
    // check_tables must return exactly these, in order, so an extra or missing table fails the
    // case.
    std::vector<std::pair<std::string, std::size_t>> tables;  // titles and row counts
    // Empty means stderr must be empty. Otherwise the JSON Lines run's stderr must be a single
    // line containing this text; the other two formats' stderr is not checked.
    std::string err_has = {};
};

// The parameter is a DiffCase; the fixture adds nothing beyond reading it.
class CliDiff : public testing::TestWithParam<DiffCase> {};

// The same pair of files is diffed three times, once per format. Records are compared by position,
// so the order of the records is part of what each case asserts.
TEST_P(CliDiff, ComparesInEveryFormat) {
    const DiffCase& c = GetParam();
    const std::string old_path = write_temp_file(c.old_name, c.old_content);
    const std::string new_path = write_temp_file(c.new_name, c.new_content);

    // Status 0 is expected even when a warning is printed.
    const auto jsonl = run_to_completion(kCli, {"diff", old_path, new_path, "--format", "jsonl"});
    ASSERT_EQ(jsonl.exit_status, 0) << jsonl.err;
    const std::vector<json> records = jsonl_records(jsonl.out);
    // The count is asserted first, so indexing c.records below stays in range.
    ASSERT_EQ(records.size(), c.records.size()) << jsonl.out;
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], expected_json(c.records[i])) << i;
    // The warning is checked only on the JSON Lines run.
    if (c.err_has.empty()) {
        EXPECT_EQ(jsonl.err, "");
    } else {
        EXPECT_NE(jsonl.err.find(c.err_has), std::string::npos) << jsonl.err;
        EXPECT_EQ(lines_of(jsonl.err).size(), 1u) << jsonl.err;
    }

    // Same files again, now as CSV.
    const auto csv = run_to_completion(kCli, {"diff", old_path, new_path, "--format", "csv"});
    ASSERT_EQ(csv.exit_status, 0) << csv.err;
    const auto rows = csv_records(csv.out);
    // One more row than records, because the header row comes back from the reader as row 0.
    ASSERT_EQ(rows.size(), c.records.size() + 1) << csv.out;
    EXPECT_EQ(rows[0], kFields);
    for (std::size_t i = 0; i < c.records.size(); ++i) EXPECT_EQ(rows[i + 1], expected_csv(c.records[i])) << i;

    // No --format option is given here, so this is the default text report.
    const auto text = run_to_completion(kCli, {"diff", old_path, new_path});
    ASSERT_EQ(text.exit_status, 0) << text.err;
    const std::vector<std::string> report = lines_of(text.out);
    // Lines are looked up as whole lines, so the exact spacing of every listed table row is
    // checked.
    for (const std::string& line : c.report_has) {
        EXPECT_NE(std::find(report.begin(), report.end(), line), report.end()) << line << "\nin:\n" << text.out;
    }
    // The title and row count of every table, plus the alignment and width checks inside
    // check_tables.
    EXPECT_EQ(check_tables(text.out), c.tables) << text.out;
}

// Five members on ranks 1 to 5 of one page, including a CJK name and a name that needs CSV
// quoting.
std::string old_forum() {
    return kHeader + csv_row("f", 1, "张三丰", 18, 352011) + csv_row("f", 2, "Bob", 10, 5000) +
           csv_row("f", 3, "Carl", 9, 4000) + csv_row("f", 4, "Dora, \"the\" explorer", 3, 100) +
           csv_row("f", 5, "Leaver", 2, 50);
}

// Records list members present in new by new rank, then those who left by old rank: top, newcomer
// and up at 1, 7, 20, then left at 5, 20, 30. When an export stops early or starts late, its
// records still say joined or left, while the text report counts those members apart. For example,
// D and E beyond old's last rank 3 show as "only in new", and only X counts as joined. Cells such
// as "x", "1,000" and "9e9" become null, as do place and gain figures that depend on them.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliDiff,
    testing::Values(
        DiffCase{
            "joined, left, climbed, fell and levelled up",
            "old.csv",
            old_forum(),
            "new.csv",
            kHeader + csv_row("f", 1, "Bob", 11, 9000) + csv_row("f", 2, "张三丰", 18, 352100) +
                csv_row("f", 3, "新人😀", 5, 3000) + csv_row("f", 4, "Dora, \"the\" explorer", 3, 100) +
                csv_row("f", 5, "Carl", 9, 4000),
            {
                {"Bob", "stayed", 2, 1, 1, 10, 11, 5000, 9000, 4000},
                {"张三丰", "stayed", 1, 2, -1, 18, 18, 352011, 352100, 89},
                {"新人😀", "joined", kNull, 3, kNull, kNull, 5, kNull, 3000, kNull},
                {"Dora, \"the\" explorer", "stayed", 4, 4, 0, 3, 3, 100, 100, 0},
                {"Carl", "stayed", 3, 5, -2, 9, 9, 4000, 4000, 0},
                {"Leaver", "left", 5, kNull, kNull, 2, kNull, 50, kNull, kNull},
            },
            {"joined: 1, left: 1, stayed: 4", "         3      5        3000  新人😀",
             "         5      2          50  Leaver", "          1         2         1  Bob",
             "            2         3         5  Carl", "            1         1         2  张三丰",
             "      89   352011   352100         2  张三丰"},
            {{"joined: 1 member", 1},
             {"left: 1 member", 1},
             {"biggest climbers: 1 member", 1},
             {"biggest fallers: 2 members", 2},
             {"most experience gained: 2 members", 2},
             {"level-ups: 1 member", 1}},
        },
        DiffCase{
            "two names at the same rank and experience are two members: one left, one joined",
            "old.csv",
            kHeader + csv_row("f", 1, "Alice", 5, 100) + csv_row("f", 2, "Bob", 4, 90),
            "new.csv",
            kHeader + csv_row("f", 1, "Alicia", 5, 100) + csv_row("f", 2, "Bob", 4, 90),
            {
                {"Alicia", "joined", kNull, 1, kNull, kNull, 5, kNull, 100, kNull},
                {"Bob", "stayed", 2, 2, 0, 4, 4, 90, 90, 0},
                {"Alice", "left", 1, kNull, kNull, 5, kNull, 100, kNull, kNull},
            },
            {"joined: 1, left: 1, stayed: 1", "biggest climbers: none", "biggest fallers: none",
             "most experience gained: none", "level-ups: none"},
            {{"joined: 1 member", 1}, {"left: 1 member", 1}},
        },
        DiffCase{
            "CSV with a byte-order mark against JSON Lines; a guarded name matches its JSON text",
            "old.csv",
            kBom + kHeader + "f,1,1,'=HYPERLINK(1),3,30,-\nf,1,2,''+x,2,20,-\nf,1,3,'-3,1,10,-\n",
            "new.jsonl",
            jsonl_row("f", 1, "'+x", 3, 35) + jsonl_row("f", 2, "=HYPERLINK(1)", 3, 30) +
                jsonl_row("f", 3, "-3", 1, 10),
            {
                {"'+x", "stayed", 2, 1, 1, 2, 3, 20, 35, 15},
                {"=HYPERLINK(1)", "stayed", 1, 2, -1, 3, 3, 30, 30, 0},
                {"-3", "stayed", 3, 3, 0, 1, 1, 10, 10, 0},
            },
            {"joined: 0, left: 0, stayed: 3", "joined: none", "left: none"},
            {{"biggest climbers: 1 member", 1},
             {"biggest fallers: 1 member", 1},
             {"most experience gained: 1 member", 1},
             {"level-ups: 1 member", 1}},
        },
        DiffCase{
            "an export that stops early: members beyond its last rank are counted apart",
            "old.csv",
            kHeader + csv_row("f", 1, "A", 5, 500) + csv_row("f", 2, "B", 5, 400) + csv_row("f", 3, "C", 5, 300),
            "new.jsonl",
            jsonl_row("f", 1, "A", 5, 500) + jsonl_row("f", 2, "B", 5, 400) + jsonl_row("f", 3, "X", 5, 350) +
                jsonl_row("f", 4, "C", 5, 300) + jsonl_row("f", 5, "D", 4, 200) + jsonl_row("f", 6, "E", 4, 100),
            {
                {"A", "stayed", 1, 1, 0, 5, 5, 500, 500, 0},
                {"B", "stayed", 2, 2, 0, 5, 5, 400, 400, 0},
                {"X", "joined", kNull, 3, kNull, kNull, 5, kNull, 350, kNull},
                {"C", "stayed", 3, 4, -1, 5, 5, 300, 300, 0},
                {"D", "joined", kNull, 5, kNull, kNull, 4, kNull, 200, kNull},
                {"E", "joined", kNull, 6, kNull, kNull, 4, kNull, 100, kNull},
            },
            {"joined: 1, left: 0, stayed: 3", "the exports cover different ranks (old: ranks 1–3, new: ranks 1–6):",
             "  only in new, beyond old's ranks: 2 members (not counted as joined)",
             "  only in old, beyond new's ranks: 0 members (not counted as left)"},
            {{"joined: 1 member", 1},
             {"biggest fallers: 1 member", 1},
             {"only in new, beyond old's ranks 1–3 (not counted as joined): 2 members", 2}},
        },
        DiffCase{
            "a name twice in one export keeps its first row",
            "old.csv",
            kHeader + csv_row("f", 1, "A", 5, 500) + csv_row("f", 2, "B", 5, 400) + csv_row("f", 3, "A", 1, 1),
            "new.csv",
            kHeader + csv_row("f", 1, "B", 6, 600) + csv_row("f", 2, "A", 5, 500),
            {
                {"B", "stayed", 2, 1, 1, 5, 6, 400, 600, 200},
                {"A", "stayed", 1, 2, -1, 5, 5, 500, 500, 0},
            },
            {"joined: 0, left: 0, stayed: 2"},
            {{"biggest climbers: 1 member", 1},
             {"biggest fallers: 1 member", 1},
             {"most experience gained: 1 member", 1},
             {"level-ups: 1 member", 1}},
            "old.csv: 1 row repeats a name of an earlier row (first: \"A\" on line 4); the first row of each name is "
            "kept",
        },
        DiffCase{
            "an export that ends on a full page before the other: those missing from it may have moved past it",
            "old.csv",
            kHeader + csv_row("f", 1, "top", 5, 900) + csv_row("f", 5, "far above", 5, 800) +
                csv_row("f", 20, "at new's last", 5, 700) + csv_row("f", 30, "past", 5, 600) +
                csv_row("f", 40, "up", 5, 500),
            "new.csv",
            kHeader + csv_row("f", 1, "top", 5, 900) + csv_row("f", 7, "newcomer", 5, 750) +
                csv_row("f", 20, "up", 5, 520),
            {
                {"top", "stayed", 1, 1, 0, 5, 5, 900, 900, 0},
                {"newcomer", "joined", kNull, 7, kNull, kNull, 5, kNull, 750, kNull},
                {"up", "stayed", 40, 20, 20, 5, 5, 500, 520, 20},
                {"far above", "left", 5, kNull, kNull, 5, kNull, 800, kNull, kNull},
                {"at new's last", "left", 20, kNull, kNull, 5, kNull, 700, kNull, kNull},
                {"past", "left", 30, kNull, kNull, 5, kNull, 600, kNull, kNull},
            },
            {"joined: 1, left: 0, stayed: 2", "the exports cover different ranks (old: ranks 1–40, new: ranks 1–20):",
             "  only in new, beyond old's ranks: 0 members (not counted as joined)",
             "  only in old, beyond new's ranks: 1 member (not counted as left)",
             "  only in old, not in new, which stops at rank 20: 2 members (not counted as left)", "left: none",
             "        20      5         700  at new's last"},
            {{"joined: 1 member", 1},
             {"biggest climbers: 1 member", 1},
             {"most experience gained: 1 member", 1},
             {"only in old, beyond new's ranks 1–20 (not counted as left): 1 member", 1},
             {"only in old, not in new, which stops at rank 20 (not counted as left): 2 members", 2}},
        },
        DiffCase{
            "exports that both end on a full page at the same rank show nobody joining or leaving",
            "old.jsonl",
            jsonl_row("f", 1, "A", 5, 500) + jsonl_row("f", 40, "B", 5, 400),
            "new.csv",
            kHeader + csv_row("f", 1, "A", 5, 500) + csv_row("f", 40, "C", 5, 450),
            {
                {"A", "stayed", 1, 1, 0, 5, 5, 500, 500, 0},
                {"C", "joined", kNull, 40, kNull, kNull, 5, kNull, 450, kNull},
                {"B", "left", 40, kNull, kNull, 5, kNull, 400, kNull, kNull},
            },
            {"joined: 0, left: 0, stayed: 1", "both exports cover ranks 1–40, which may not be the whole list:",
             "  only in new, not in old, which stops at rank 40: 1 member (not counted as joined)",
             "  only in old, not in new, which stops at rank 40: 1 member (not counted as left)"},
            {{"only in new, not in old, which stops at rank 40 (not counted as joined): 1 member", 1},
             {"only in old, not in new, which stops at rank 40 (not counted as left): 1 member", 1}},
        },
        DiffCase{
            "one export starts late (--from), and both end on the same full page",
            "old.csv",
            kHeader + csv_row("f", 1, "A", 5, 500) + csv_row("f", 41, "B", 5, 400) + csv_row("f", 45, "C", 5, 300) +
                csv_row("f", 60, "E", 5, 200),
            "new.csv",
            kHeader + csv_row("f", 41, "B", 5, 400) + csv_row("f", 60, "D", 5, 300),
            {
                {"B", "stayed", 41, 41, 0, 5, 5, 400, 400, 0},
                {"D", "joined", kNull, 60, kNull, kNull, 5, kNull, 300, kNull},
                {"A", "left", 1, kNull, kNull, 5, kNull, 500, kNull, kNull},
                {"C", "left", 45, kNull, kNull, 5, kNull, 300, kNull, kNull},
                {"E", "left", 60, kNull, kNull, 5, kNull, 200, kNull, kNull},
            },
            {"joined: 0, left: 0, stayed: 1", "the exports cover different ranks (old: ranks 1–60, new: ranks 41–60):",
             "  only in new, beyond old's ranks: 0 members (not counted as joined)",
             "  only in old, beyond new's ranks: 1 member (not counted as left)",
             "  only in new, not in old, which stops at rank 60: 1 member (not counted as joined)",
             "  only in old, not in new, which covers only ranks 41–60: 2 members (not counted as left)"},
            {{"only in old, beyond new's ranks 41–60 (not counted as left): 1 member", 1},
             {"only in new, not in old, which stops at rank 60 (not counted as joined): 1 member", 1},
             {"only in old, not in new, which covers only ranks 41–60 (not counted as left): 2 members", 2}},
        },
        DiffCase{
            "names and forums with terminal controls and bidirectional overrides show as U+FFFD; records keep them",
            "old.csv",
            kHeader + csv_row("f\x1b]0;t\x07", 1, "a\x1b[2Jb", 5, 500) +
                csv_row("f\x1b]0;t\x07", 2, "\u202Eevil", 5, 400),
            "new.jsonl",
            jsonl_row("f\x1b]0;t\x07", 1, "a\x1b[2Jb", 5, 500) +
                jsonl_row("f\x1b]0;t\x07", 2, "x\u2066y\u200F", 5, 300),
            {
                {"a\x1b[2Jb", "stayed", 1, 1, 0, 5, 5, 500, 500, 0},
                {"x\u2066y\u200F", "joined", kNull, 2, kNull, kNull, 5, kNull, 300, kNull},
                {"\u202Eevil", "left", 2, kNull, kNull, 5, kNull, 400, kNull, kNull},
            },
            {"joined: 1, left: 1, stayed: 1", "         2      5         300  x\uFFFDy\uFFFD",
             "         2      5         400  \uFFFDevil"},
            {{"joined: 1 member", 1}, {"left: 1 member", 1}},
        },
        DiffCase{
            "a repeated name with terminal controls is named in the warning as U+FFFD",
            "old.csv",
            kHeader + csv_row("f", 1, "A", 5, 500) + csv_row("f", 2, "\x1b]0;t\x07", 5, 400) +
                csv_row("f", 3, "\x1b]0;t\x07", 1, 1),
            "new.csv",
            kHeader + csv_row("f", 1, "A", 5, 500) + csv_row("f", 2, "\x1b]0;t\x07", 5, 400),
            {
                {"A", "stayed", 1, 1, 0, 5, 5, 500, 500, 0},
                {"\x1b]0;t\x07", "stayed", 2, 2, 0, 5, 5, 400, 400, 0},
            },
            {"joined: 0, left: 0, stayed: 2"},
            {},
            "old.csv: 1 row repeats a name of an earlier row (first: \"\uFFFD]0;t\uFFFD\" on line 4); the first row "
            "of each name is kept",
        },
        DiffCase{
            "cells that are not digits are null",
            "old.jsonl",
            R"({"forum":"f","page":"1","rank":"1","name":"A","level":"x","experience":"1,000","rank_change":"-"})"
            "\n",
            "new.jsonl",
            R"({"forum":"f","page":"1","rank":"1","name":"A","level":"3","experience":"9e9","rank_change":"-"})"
            "\n",
            {{"A", "stayed", 1, 1, 0, kNull, 3, kNull, kNull, kNull}},
            {"joined: 0, left: 0, stayed: 1", "level-ups: none", "most experience gained: none"},
            {},
        }),
    testing_support::title_as_test_name<DiffCase>);

// One table with many names cut to fit: a Chinese name's columns count two each.
TEST(CliDiffReport, LongNamesAreCutToTheLineAndTopLimitsEachList) {
    // Nobody joins or leaves, so the report holds exactly four tables: climbers, fallers,
    // experience gained and level-ups.
    std::string old_content = kHeader;
    std::string new_content = kHeader;
    // At 60 columns, the name plus its rank suffix and the number columns go past 80, so
    // check_tables fails unless the tool cuts it.
    const std::string long_name = "很长的名字很长的名字很长的名字很长的名字很长的名字很长的名字";  // 60 columns
    // Even ranks get the long name and odd ranks get "m". Each gets its rank as a suffix, which
    // keeps all 30 names distinct.
    for (int rank = 1; rank <= 30; ++rank) {
        std::string name = rank % 2 == 0 ? long_name : std::string("m");
        name += std::to_string(rank);
        // Ranks reverse between the files, so rank r moves to 31 - r. Ranks 1 to 15 fall, by 29
        // down to 1 place, and ranks 16 to 30 climb, by 1 up to 29 places.
        old_content += csv_row("f", rank, name, 1, 1000 - rank);
        // Each member gains 1000 experience (1000 - r to 2000 - r) and goes from level 1 to 2, so
        // all 30 appear in the last two tables.
        new_content += csv_row("f", 31 - rank, name, 2, 2000 - rank);
    }
    const std::string old_path = write_temp_file("long-old.csv", old_content);
    const std::string new_path = write_temp_file("long-new.csv", new_content);
    // 15 climb, 15 fall, all 30 gain experience and a level.
    const struct {
        std::vector<std::string> options;
        std::size_t top;  // 0: all
        std::string heading;
    } cases[] = {
        {{}, 20, "most experience gained: 30 members, the first 20 by experience gained"},
        {{"--top", "3"}, 3, "biggest climbers: 15 members, the first 3 by places up"},
        {{"--top", "0"}, 0, "most experience gained: 30 members"},
    };
    // The first case passes no --top, and its expected heading shows a default of 20.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading);
        std::vector<std::string> arguments = {"diff", old_path, new_path};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto text = run_to_completion(kCli, arguments);
        ASSERT_EQ(text.exit_status, 0) << text.err;
        const auto tables = check_tables(text.out);
        ASSERT_EQ(tables.size(), 4u) << text.out;
        // Table sizes in report order: 15 climbers, 15 fallers, 30 gainers, 30 level-ups.
        const std::size_t sizes[] = {15, 15, 30, 30};
        for (std::size_t t = 0; t < 4; ++t) {
            // With the default 20, the tables show 15, 15, 20 and 20 rows; with --top 3, 3 rows
            // each; with 0, every size in full.
            EXPECT_EQ(tables[t].second, c.top == 0 ? sizes[t] : std::min(c.top, sizes[t])) << tables[t].first;
        }
        // The heading says how many rows were cut, or drops that part under --top 0.
        EXPECT_NE(std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.first == c.heading; }),
                  tables.end())
            << text.out;
        // The first five characters of the long name survive the cut, and an ellipsis marks where
        // the cut was made.
        EXPECT_NE(text.out.find("很长的名字"), std::string::npos);
        EXPECT_NE(text.out.find("…"), std::string::npos) << "the long names are cut";
    }
}

// Every case uses status 2, and stdout must stay empty.
TEST(CliDiffErrors, ExitTwoWithOneLine) {
    // A one-member export of forum "f", paired with each faulty file.
    const std::string good = write_temp_file("good.csv", kHeader + csv_row("f", 1, "A", 1, 1));
    // Same member, but forum "g", so diffing it against good is an error about two forums.
    const std::string other = write_temp_file("other.jsonl", jsonl_row("g", 1, "A", 1, 1));
    // The third line is an object without "page", and that line number is what the message gives.
    const std::string malformed = write_temp_file(
        "bad.jsonl", jsonl_row("f", 1, "A", 1, 1) + jsonl_row("f", 2, "B", 1, 1) + "{\"forum\":\"f\"}\n");
    const std::string mixed =
        write_temp_file("mixed.csv", kHeader + csv_row("f", 1, "A", 1, 1) + csv_row("g", 2, "B", 1, 1));
    // Only a path inside the temporary folder; no file is written there.
    const std::string missing = testing_support::process_temp_dir().file("missing.csv");
    // The forum holds control characters that must reach stderr only in replaced form.
    const std::string retitles = write_temp_file("retitles.jsonl", jsonl_row("g\x1b]0;pwned\x07\x1b[2J", 1, "A", 1, 1));
    const std::string turned =
        write_temp_file("turned.csv", kHeader + csv_row("f", 1, "A", 1, 1) + csv_row("\u202Ef\u2066", 2, "B", 1, 1));
    const std::string not_utf8 =
        write_temp_file("latin1.csv", kHeader + csv_row("f", 1, "A", 1, 1) + csv_row("f", 2, "al\xFF\xFEice", 1, 1));
    // A byte-order mark at the start of the second line, as two exports concatenated would leave.
    const std::string joined_jsonl =
        write_temp_file("joined.jsonl", jsonl_row("f", 1, "A", 1, 1) + kBom + jsonl_row("f", 1, "A", 1, 1) +
                                            jsonl_row("f", 2, "B", 1, 1));
    const std::string joined_csv =
        write_temp_file("joined.csv", kHeader + csv_row("f", 1, "A", 1, 1) + kHeader + csv_row("f", 1, "A", 1, 1));
    // The length of 8 is given so the embedded zero bytes are kept; building from the pointer
    // alone would stop at the first of them.
    const std::string workbook = write_temp_file("book.xlsx", std::string("PK\x03\x04\x14\x00\x06\x00", 8));
    // 40 GB that the file system holds as a hole, after a header line: a line of zero bytes.
    const std::string sparse = write_temp_file("sparse.csv", kHeader);
    EXPECT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(std::uint64_t{40} << 30)), 0) << std::strerror(errno);
    // Expected once in place of each control character in the messages below.
    const std::string replaced = "\xEF\xBF\xBD";
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        int status;
        std::string err;  // the one line, whole
    } cases[] = {
        {"two forums",
         {"diff", good, other},
         2,
         "korvel-ranvik-cli: the exports are of two forums: " + good + " of \"f\", " + other + " of \"g\""},
        {"a malformed line",
         {"diff", good, malformed},
         2,
         "korvel-ranvik-cli: " + malformed +
             ":3: not an object of the seven keys forum, page, rank, name, level, experience, rank_change (no "
             "\"page\")"},
        {"a row of another forum within one file",
         {"diff", mixed, good},
         2,
         "korvel-ranvik-cli: " + mixed + ":3: a row of the forum \"g\" in an export of \"f\""},
        {"an unreadable file",
         {"diff", missing, good},
         2,
         "korvel-ranvik-cli: cannot read " + missing + ": No such file or directory"},
        {"two forums, one with escape sequences that would retitle and clear the terminal",
         {"diff", good, retitles},
         2,
         "korvel-ranvik-cli: the exports are of two forums: " + good + " of \"f\", " + retitles + " of \"g" + replaced +
             "]0;pwned" + replaced + replaced + "[2J\""},
        {"a row of another forum within one file, its name turned by bidirectional controls",
         {"diff", good, turned},
         2,
         "korvel-ranvik-cli: " + turned + ":3: a row of the forum \"" + replaced + "f" + replaced +
             "\" in an export of \"f\""},
        {"a CSV cell that is not UTF-8",
         {"diff", good, not_utf8},
         2,
         "korvel-ranvik-cli: " + not_utf8 + ":3: not UTF-8 (the name cell)"},
        {"two JSON Lines exports joined into one file",
         {"diff", joined_jsonl, good},
         2,
         "korvel-ranvik-cli: " + joined_jsonl +
             ":2: a byte-order mark inside the file (two exports joined into one file?)"},
        {"two CSV exports joined into one file",
         {"diff", good, joined_csv},
         2,
         "korvel-ranvik-cli: " + joined_csv + ":3: the header line again (two exports joined into one file?)"},
        {"a workbook",
         {"diff", workbook, good},
         2,
         "korvel-ranvik-cli: " + workbook +
             ":1: a workbook (export --format xlsx), which is not read back: export the forum as CSV or JSON Lines "
             "(--format csv or jsonl) for diff, summary and --resume"},
        {"a sparse file of 40 GB",
         {"diff", sparse, good},
         2,
         "korvel-ranvik-cli: " + sparse + ":2: a line longer than 1 MiB (not an export)"},
        {"--top not digits",
         {"diff", good, good, "--top", "0x10"},
         2,
         "korvel-ranvik-cli: --top 0x10: give a whole number from 0 to 1000000 in decimal digits"},
        {"--top too large",
         {"diff", good, good, "--top", "1000001"},
         2,
         "korvel-ranvik-cli: --top 1000001: give a whole number from 0 to 1000000 in decimal digits"},
    };
    // Each message is compared whole, with exactly one trailing newline, so a second line or a
    // prefix change fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto run = run_to_completion(kCli, c.arguments);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.err, c.err + "\n");
        EXPECT_EQ(run.out, "");
    }
    // Usage errors are checked only for status 2, a single line and the tool's prefix, not for
    // their wording.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"diff", good},
                                                      {"diff", good, good, "--format", "xml"},
                                                      {"diff", good, good, good}}) {
        const auto run = run_to_completion(kCli, arguments);
        EXPECT_EQ(run.exit_status, 2) << arguments.back();
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.err.starts_with("korvel-ranvik-cli: ")) << run.err;
    }
}

// A result that cannot be written (here a full disk) ends with status 1 and one line.
TEST(CliDiffErrors, AnOutputThatCannotBeWrittenExitsOne) {
    // Diffing a file against itself leaves every member stayed, which is enough output to need a
    // write.
    const std::string file = write_temp_file("full.csv", kHeader + csv_row("f", 1, "A", 1, 1));
    for (const char* format : {"text", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        testing_support::ChildOutput output;
        // Writes to /dev/full fail with ENOSPC, and that error text ends the expected message.
        output.stdout_file = "/dev/full";
        // The 60-second argument is the wait limit for the run.
        const auto run =
            run_to_completion(kCli, {"diff", file, file, "--format", format}, {}, std::chrono::seconds(60), output);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "korvel-ranvik-cli: cannot write the result to stdout: No space left on device\n");
    }
}

// Two exports of 20,000 members each, every one of whom moved: the records and the whole text report
// (--top 0) each run to well over a pipe's capacity.
std::pair<std::string, std::string> two_long_exports() {
    // Rank r moves to 20001 - r, so nobody keeps a rank: member1 goes from 1 to 20000 (places_up
    // -19999), level 3 to 4, and experience 99999 to 199999.
    std::string old_content = kHeader;
    std::string new_content = kHeader;
    // Each member's experience stays distinct, and the old list keeps descending order as rank
    // rises.
    for (int rank = 1; rank <= 20000; ++rank) {
        const std::string name = std::string("member").append(std::to_string(rank));
        old_content += csv_row("f", rank, name, 3, 100000 - rank);
        new_content += csv_row("f", 20001 - rank, name, 4, 200000 - rank);
    }
    return {write_temp_file("long-old.csv", old_content), write_temp_file("long-new.csv", new_content)};
}

// `diff ... | head`: the reader takes a line and goes away. The command ends with status 1, as its
// result was not all written, but says nothing: the reader has all it wanted.
TEST(CliDiffErrors, AReaderThatGoesAwayEndsItWithoutAMessage) {
    // Each case reads only the first line of stdout and then closes the pipe while most of the
    // output is still unwritten.
    const auto [old_path, new_path] = two_long_exports();
    const struct {
        std::vector<std::string> options;
        std::string first_line;
    } cases[] = {
        {{"--top", "0"}, "old: 20,000 members, ranks 1–20000, forum f (" + old_path + ")"},
        {{"--format", "csv"},
         "name,status,old_rank,new_rank,places_up,old_level,new_level,old_experience,"
         "new_experience,experience_gained"},
        {{"--format", "jsonl"},
         "{\"name\":\"member1\",\"status\":\"stayed\",\"old_rank\":1,\"new_rank\":20000,"
         "\"places_up\":-19999,\"old_level\":3,\"new_level\":4,\"old_experience\":99999,"
         "\"new_experience\":199999,\"experience_gained\":100000}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_line);
        std::vector<std::string> arguments = {"diff", old_path, new_path};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // Stderr goes to a file so it can be checked after the child exits, apart from the stdout
        // pipe.
        const std::string err_path = testing_support::process_temp_dir().file("diff-pipe.err");
        testing_support::RunningChild child(kCli, arguments, {}, err_path);
        // The first text-report line gives the count with a thousands separator and the path of
        // the old export.
        EXPECT_EQ(child.read_line(std::chrono::seconds(20)), c.first_line);
        // Closing the read end makes the CLI's next writes to stdout fail.
        child.close_output();
        // Status 1 because output was lost, even though nothing goes to stderr.
        EXPECT_EQ(child.wait_for_exit(std::chrono::seconds(20)), 1);
        EXPECT_EQ(testing_support::read_whole_file(err_path), "");
    }
}

// An export of 400,000 members (14 MB): what diff holds of it needs tens of megabytes.
std::string large_export() {
    // The static local builds and writes the 400,000 rows only once per process, however many
    // times this is called.
    static const std::string path = [] {
        std::string content = kHeader;
        for (int rank = 1; rank <= 400000; ++rank)
            content += csv_row("f", rank, std::string("member-name-").append(std::to_string(rank)), 3, rank);
        return write_temp_file("large.csv", content);
    }();
    return path;
}

// Memory that runs out while a file is read or compared (here a limit on the data the process may
// hold, 12 MB, which the tool's start needs a fraction of, set by util-linux's prlimit) is named with
// the file: status 2, one line.
TEST(CliDiffErrors, AFileTooLargeForMemoryIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
    // The skip applies only to AddressSanitizer builds, so the limit is tested in every other
    // build.
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory beyond any such limit";
#endif
    const std::string large = large_export();
    const std::string small = write_temp_file("small.csv", kHeader + csv_row("f", 1, "A", 1, 1));
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {"OLD too large",
         {"diff", large, small},
         2,
         "korvel-ranvik-cli: " + large + ": too large to compare (out of memory)\n"},
        {"NEW too large",
         {"diff", small, large, "--format", "csv"},
         2,
         "korvel-ranvik-cli: " + large + ": too large to compare (out of memory)\n"},
        {"small files under the same limit", {"diff", small, small, "--format", "jsonl"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Limits the data segment to 12,000,000 bytes. The "--" ends prlimit's own options so the
        // CLI's arguments are passed to the CLI.
        std::vector<std::string> arguments = {"--data=12000000", "--", kCli};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The small-against-small case passing under the same limit shows that the limit alone
        // does not cause the error.
        const auto run = run_to_completion(kPrlimit, arguments);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace

// The sample server's weekly forum exported twice by the real binary, the first time as CSV and the
// second as JSON Lines; diff and summary must then agree with what the two files hold, member by
// member, as the test reads them itself.
TEST(CliDiffWeekly, TwoExportsOfTheWeeklySampleForumDiffAndSumUpAsTheirRowsSay) {
    // The sample server runs as a child for the length of this test, and the exports below reach
    // it through the environment variable.
    testing_support::RunningChild sample(KR_SAMPLE_SERVER_PATH, {});
    // An empty host means the server gave no address, so the assert stops the test before any
    // export runs.
    const std::string host = testing_support::announced_host(sample);
    ASSERT_FALSE(host.empty()) << "the sample server did not say where it listens";
    const testing_support::EnvironmentChanges environment{{"KORVEL_RANVIK_WEB_HOST", host}};
    // A forum name with CJK characters, so non-ASCII forum names pass through export and diff.
    const std::string forum = "古文-members-300-weekly";
    const std::string old_file = testing_support::process_temp_dir().file("weekly-old.csv");
    const std::string new_file = testing_support::process_temp_dir().file("weekly-new.jsonl");
    // The same forum is exported twice, once to CSV and once to JSON Lines, so diff reads one of
    // each format.
    for (const auto& [file, format] : {std::pair{old_file, "csv"}, std::pair{new_file, "jsonl"}}) {
        // Clears any file at the path first, so the read-back below sees only this run's export.
        std::remove(file.c_str());
        const auto exported =
            run_to_completion(kCli, {"export", forum, "--format", format, "--delay", "0", "-o", file}, environment);
        ASSERT_EQ(exported.exit_status, 0) << exported.err;
    }

    // Each export's members, read back here: rank, level and experience by name.
    struct Seen {
        std::int64_t rank, level, experience;
    };
    std::map<std::string, Seen> old_members;
    for (const std::vector<std::string>& row : csv_records(testing_support::read_whole_file(old_file))) {
        // csv_records returns the header as a row, and it is recognised by its first cell.
        if (row.at(0) == "forum") continue;
        std::string name = row.at(3);
        // Removes a single apostrophe only when a guard character follows it directly, which
        // covers the sample's names.
        if (name.size() > 1 && name[0] == '\'' && std::string_view("=+-@\t\r").find(name[1]) != std::string_view::npos)
            name.erase(0, 1);  // the spreadsheet guard
        // Cells 2, 4 and 5 are rank, level and experience in kHeader's order. A name seen twice
        // keeps its last row.
        old_members[name] = {std::stoll(row.at(2)), std::stoll(row.at(4)), std::stoll(row.at(5))};
    }
    std::map<std::string, Seen> new_members;
    // Members per level in the newer export, to check summary against.
    std::map<std::int64_t, std::int64_t> new_levels;
    for (const std::string& line : lines_of(testing_support::read_whole_file(new_file))) {
        const json row = json::parse(line);
        const Seen seen{std::stoll(row.at("rank").get<std::string>()), std::stoll(row.at("level").get<std::string>()),
                        std::stoll(row.at("experience").get<std::string>())};
        new_members[row.at("name").get<std::string>()] = seen;
        ++new_levels[seen.level];
    }
    // 300 - 2 who left = 298, and 302 - 4 who joined = 298, the stayed count asserted below.
    ASSERT_EQ(old_members.size(), 300u);
    ASSERT_EQ(new_members.size(), 302u);

    const auto diffed = run_to_completion(kCli, {"diff", old_file, new_file, "--format", "jsonl"});
    ASSERT_EQ(diffed.exit_status, 0) << diffed.err;
    std::map<std::string, int> statuses;
    std::size_t records = 0;
    for (const json& record : jsonl_records(diffed.out)) {
        ++records;
        const std::string name = record.at("name");
        const std::string status = record.at("status");
        ++statuses[status];
        const auto before = old_members.find(name);
        const auto after = new_members.find(name);
        SCOPED_TRACE(name);
        // The status expected follows only from which export holds the name.
        EXPECT_EQ(status, before == old_members.end() ? "joined" : after == new_members.end() ? "left" : "stayed");
        if (status != "stayed") continue;
        // A stayed member's record must agree with the two ranks, levels and experience amounts
        // read back here.
        EXPECT_EQ(record.at("places_up"), before->second.rank - after->second.rank);
        EXPECT_EQ(record.at("old_level"), before->second.level);
        EXPECT_EQ(record.at("new_level"), after->second.level);
        EXPECT_EQ(record.at("experience_gained"), after->second.experience - before->second.experience);
    }
    // Snapshot 2 of a weekly forum: two members left, four joined, everyone else stayed.
    EXPECT_EQ(records, 304u);
    EXPECT_EQ(statuses["left"], 2);
    EXPECT_EQ(statuses["joined"], 4);
    EXPECT_EQ(statuses["stayed"], 298);

    // The text report heads with the counts the exports show. The older one ends on a full page
    // (300 members, 15 pages) and reaches no further than the newer: it may have stopped there, so
    // the four who joined may have been past its last rank, and are counted apart; the newer
    // reaches past the older, so the two who left are shown to have left.
    const auto report = run_to_completion(kCli, {"diff", old_file, new_file});
    ASSERT_EQ(report.exit_status, 0) << report.err;
    // Joined is 0 because the four newcomers are counted apart; the line "left: 2" shows the two
    // who left are counted in full.
    EXPECT_NE(report.out.find("joined: 0, left: 2, stayed: 298\n"), std::string::npos) << report.out;
    EXPECT_NE(
        report.out.find("  only in new, not in old, which stops at rank 300: 4 members (not counted as joined)\n"),
        std::string::npos)
        << report.out;

    // summary of the newer export: one record per level, highest first, the counts of the file.
    const auto summed = run_to_completion(kCli, {"summary", new_file, "--format", "jsonl"});
    ASSERT_EQ(summed.exit_status, 0) << summed.err;
    // Each summary line gives one level and its member count.
    std::vector<std::pair<std::int64_t, std::int64_t>> levels;
    for (const std::string& line : lines_of(summed.out)) {
        const json record = json::parse(line);
        levels.emplace_back(record.at("level"), record.at("members"));
    }
    // std::map orders levels ascending, so reverse iteration gives the highest level first, as
    // summary does.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected_levels(new_levels.rbegin(), new_levels.rend());
    EXPECT_EQ(levels, expected_levels);
}

namespace {

// The names a text report (--top 0) lists under each title, by the title's words before its count:
// "joined", "left", or the lists apart, whose titles begin "only in new" or "only in old".
std::map<std::string, std::vector<std::string>> listed_names(const std::string& report) {
    // A table's title keys its list. "joined: 1 member" gives "joined", "biggest climbers: …"
    // gives "biggest climbers", and every "only in new…" table adds to one shared "only in new"
    // list.
    std::map<std::string, std::vector<std::string>> lists;
    const std::vector<std::string> lines = lines_of(report);
    // Starts at 1 so every header has a title line before it.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].ends_with("  name")) continue;
        const std::string& title = lines[i - 1];
        const std::string key = title.starts_with("only in new")   ? "only in new"
                                : title.starts_with("only in old") ? "only in old"
                                                                   : title.substr(0, title.find(':'));
        // Names are taken whole from this byte to the end of the row, which gives the full name
        // only when the tool has not cut it.
        const std::size_t name_start = lines[i].size() - 4;  // the numbers before the name are ASCII
        for (std::size_t r = i + 1; r < lines.size() && !lines[r].empty(); ++r)
            lists[key].push_back(lines[r].substr(name_start));
    }
    return lists;
}

// The members of a JSON Lines export: rank by name.
std::map<std::string, std::int64_t> ranks_by_name(const std::string& file) {
    // Ranks are read from the string "rank" field; a name seen twice keeps its last row.
    std::map<std::string, std::int64_t> ranks;
    for (const std::string& line : lines_of(testing_support::read_whole_file(file))) {
        const json row = json::parse(line);
        ranks[row.at("name").get<std::string>()] = std::stoll(row.at("rank").get<std::string>());
    }
    return ranks;
}

// Takes a copy, so callers' lists stay in report order; only_old and only_new are already in order
// because they come from std::map.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// How a case takes its two exports: whole, or cut at a page that some member crossed between the
// two weeks, so that a member missing from the cut export may be in the forum still.
enum class Cut {
    none,        // both whole
    new_stops,   // NEW stops at the end of a page some member fell past (--to)
    both_stop,   // both stop there
    old_stops,   // OLD stops at the end of a page some member climbed past (--to)
    new_starts,  // NEW starts just after a page some member climbed into from below (--from)
};

// The forum to export from both sample servers, and where its exports are cut.
struct CoverageCase {
    const char* title;
    std::string forum;
    Cut cut;
};

// The first page whose end some member passed between the weeks: falling (downward) or climbing
// past it; 0 when none did.
int page_crossed(const std::map<std::string, std::int64_t>& week1, const std::map<std::string, std::int64_t>& week2,
                 bool downward) {
    // Only pages ending before week 1's last rank are tried, so a cut never falls at or past the
    // list's end.
    std::int64_t last = 0;
    for (const auto& [name, rank] : week1) last = std::max(last, rank);
    // Pages are tried from 1 upward, so the smallest qualifying page is returned whichever names
    // cross it.
    for (std::int64_t page = 1; page * 20 < last; ++page) {
        for (const auto& [name, before] : week1) {
            const auto after = week2.find(name);
            if (after == week2.end()) continue;
            const std::int64_t end = page * 20;
            // Page 1 ends at 20. Downward, rank 18 going to 25 crosses it; upward, rank 25 going
            // to 18 does. Members absent in week 2 were skipped above.
            if (downward ? before <= end && end < after->second : after->second <= end && end < before)
                return static_cast<int>(page);
        }
    }
    return 0;
}

}  // namespace

// Two snapshots of a weekly sample forum, each served by a sample server of its own (--snapshot 1
// and 2), exported whole (what the forum truly held each week) and as each case cuts them. The text
// report may call joined only members that were not in the forum at all in week 1, and left only
// members that are not in it at all in week 2; every member found in only one export is in exactly
// one of joined, left and the lists apart. Where an export is cut at a page some member crossed,
// that member is among those counted apart.
TEST(CliDiffCoverage, JoinedAndLeftHoldOnlyWhatTheExportsShow) {
    // Each server serves one snapshot, so the same forum can be exported as it was in each week.
    testing_support::RunningChild week1(KR_SAMPLE_SERVER_PATH, {"--snapshot", "1"});
    testing_support::RunningChild week2(KR_SAMPLE_SERVER_PATH, {"--snapshot", "2"});
    const std::string host1 = testing_support::announced_host(week1);
    const std::string host2 = testing_support::announced_host(week2);
    ASSERT_FALSE(host1.empty() || host2.empty()) << "a sample server did not say where it listens";
    // The 200- and 1000-member forums are cut in the cases that need a member to cross a page. The
    // 301-member forum ends on a partly filled page (301 = 15 × 20 + 1).
    const CoverageCase cases[] = {
        {"NEW stops at the end of a page a member fell past", "members-200-weekly", Cut::new_stops},
        {"both stop at the end of a page a member fell past", "members-200-weekly", Cut::both_stop},
        {"OLD stops at the end of a page a member climbed past", "members-1000-weekly", Cut::old_stops},
        {"NEW starts after a page a member climbed into", "members-1000-weekly", Cut::new_starts},
        {"both whole, their last pages not full", "members-301-weekly", Cut::none},
    };
    // Every export, across all cases, gets its own numbered file.
    int n = 0;
    for (const CoverageCase& c : cases) {
        SCOPED_TRACE(c.title);
        // Each export is checked for status 0 but is still returned if that fails, so later checks
        // show what went wrong.
        const auto exported = [&](const std::string& host, const std::vector<std::string>& options) {
            const std::string file =
                testing_support::process_temp_dir().file("coverage" + std::to_string(n++) + ".jsonl");
            std::vector<std::string> arguments = {"export", c.forum, "--format", "jsonl", "--delay", "0", "-o", file};
            arguments.insert(arguments.end(), options.begin(), options.end());
            const auto run = run_to_completion(kCli, arguments, {{"KORVEL_RANVIK_WEB_HOST", host}});
            EXPECT_EQ(run.exit_status, 0) << run.err;
            return file;
        };
        // The two whole exports stand for what the forum truly held each week.
        const auto in_week1 = ranks_by_name(exported(host1, {}));
        const auto in_week2 = ranks_by_name(exported(host2, {}));
        // A NEW that stops is cut at a page someone fell past, so that member is missing from NEW.
        // OLD cut by --to and NEW cut by --from need a climber.
        const bool downward = c.cut == Cut::new_stops || c.cut == Cut::both_stop;
        // An uncut case leaves page at 0 and passes no --to or --from.
        const int page = c.cut == Cut::none ? 0 : page_crossed(in_week1, in_week2, downward);
        // Without a crossing, the cut would not show the case's point, so the case stops here.
        ASSERT_TRUE(c.cut == Cut::none || page > 0) << "no member crossed a page's end";
        std::vector<std::string> old_options, new_options;
        // --to page ends the export on a full page; --from page + 1 starts it right after the page
        // that was crossed into.
        if (c.cut == Cut::new_stops || c.cut == Cut::both_stop) new_options = {"--to", std::to_string(page)};
        if (c.cut == Cut::both_stop || c.cut == Cut::old_stops) old_options = {"--to", std::to_string(page)};
        if (c.cut == Cut::new_starts) new_options = {"--from", std::to_string(page + 1)};
        // These are the files diff compares, cut or whole as the case says.
        const std::string old_file = exported(host1, old_options);
        const std::string new_file = exported(host2, new_options);
        const auto old_members = ranks_by_name(old_file);
        const auto new_members = ranks_by_name(new_file);
        // Names found in only one export, as the test itself reads them.
        std::vector<std::string> only_old, only_new;
        for (const auto& [name, rank] : old_members) {
            if (!new_members.contains(name)) only_old.push_back(name);
        }
        for (const auto& [name, rank] : new_members) {
            if (!old_members.contains(name)) only_new.push_back(name);
        }

        // --top 0 lists every member, so listed_names sees each list in full.
        const auto report = run_to_completion(kCli, {"diff", old_file, new_file, "--top", "0"});
        ASSERT_EQ(report.exit_status, 0) << report.err;
        // A title with no table leaves an empty list when looked up below.
        auto lists = listed_names(report.out);
        for (const std::string& name : lists["joined"])
            EXPECT_FALSE(in_week1.contains(name)) << name << " is called joined, but was there in week 1";
        for (const std::string& name : lists["left"])
            EXPECT_FALSE(in_week2.contains(name)) << name << " is called left, but is there in week 2";
        // Together, left and "only in old" must match only_old exactly, so no member is dropped or
        // listed twice.
        std::vector<std::string> old_side = lists["left"];
        old_side.insert(old_side.end(), lists["only in old"].begin(), lists["only in old"].end());
        std::vector<std::string> new_side = lists["joined"];
        new_side.insert(new_side.end(), lists["only in new"].begin(), lists["only in new"].end());
        EXPECT_EQ(sorted(old_side), only_old) << report.out;
        EXPECT_EQ(sorted(new_side), only_new) << report.out;
        // The header's counts must equal the lengths of the joined and left lists.
        EXPECT_NE(report.out.find("joined: " + std::to_string(lists["joined"].size()) +
                                  ", left: " + std::to_string(lists["left"].size()) + ", stayed: "),
                  std::string::npos)
            << report.out;
        // Whole exports leave nothing to count apart, and the forum has at least one joiner and
        // one leaver between the weeks.
        if (c.cut == Cut::none) {
            EXPECT_EQ(lists["only in old"], std::vector<std::string>{}) << report.out;
            EXPECT_EQ(lists["only in new"], std::vector<std::string>{}) << report.out;
            EXPECT_FALSE(lists["joined"].empty());
            EXPECT_FALSE(lists["left"].empty());
        } else {
            // The member who crossed the page is counted apart: still in the forum in week 2 though
            // missing from NEW, or in it in week 1 though missing from OLD.
            const bool old_cut = c.cut == Cut::old_stops;
            const auto& apart = lists[old_cut ? "only in new" : "only in old"];
            const auto& there = old_cut ? in_week1 : in_week2;
            EXPECT_TRUE(std::any_of(apart.begin(), apart.end(), [&](const auto& name) { return there.contains(name); }))
                << report.out;
        }

        // The records keep the status by which export a member is in.
        const auto records = run_to_completion(kCli, {"diff", old_file, new_file, "--format", "jsonl"});
        ASSERT_EQ(records.exit_status, 0) << records.err;
        // Unlike the report, the records mark every member found in one export only as left or
        // joined.
        std::vector<std::string> left_records, joined_records;
        for (const json& record : jsonl_records(records.out)) {
            if (record.at("status") == "left") left_records.push_back(record.at("name"));
            if (record.at("status") == "joined") joined_records.push_back(record.at("name"));
        }
        EXPECT_EQ(sorted(left_records), only_old);
        EXPECT_EQ(sorted(joined_records), only_new);
    }
}

// The tool's own workbook (export --format xlsx) is not read back: diff and summary say what it is
// and what to export instead.
TEST(CliDiffErrors, TheToolsOwnWorkbookIsNamedAsOne) {
    // The workbook here is one the tool itself exports, so the check works on its true format.
    testing_support::RunningChild sample(KR_SAMPLE_SERVER_PATH, {});
    const std::string host = testing_support::announced_host(sample);
    ASSERT_FALSE(host.empty()) << "the sample server did not say where it listens";
    // The workbook is written into the process's temporary folder.
    const std::string book = testing_support::process_temp_dir().file("members.xlsx");
    const auto exported =
        run_to_completion(kCli, {"export", "members-45", "--format", "xlsx", "--delay", "0", "-o", book},
                          {{"KORVEL_RANVIK_WEB_HOST", host}});
    ASSERT_EQ(exported.exit_status, 0) << exported.err;
    // Uses the same forum name, so the only error comes from the workbook.
    const std::string csv = write_temp_file("members.csv", kHeader + csv_row("members-45", 1, "A", 1, 1));
    const std::string said = "korvel-ranvik-cli: " + book +
                             ":1: a workbook (export --format xlsx), which is not read back: export the forum as CSV "
                             "or JSON Lines (--format csv or jsonl) for diff, summary and --resume\n";
    // The workbook is given as OLD, as NEW, and to summary in two formats; every run must print
    // the same single message.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"diff", book, csv},
                                                      {"diff", csv, book, "--format", "jsonl"},
                                                      {"summary", book},
                                                      {"summary", book, "--format", "csv"}}) {
        SCOPED_TRACE(arguments.front() + " " + arguments[1]);
        const auto run = run_to_completion(kCli, arguments);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, said);
        EXPECT_EQ(run.out, "");
    }
}

namespace {

using testing_support::write_bytes;

// A tracked forum's folder compares its newest two snapshots, or one day's with the newest.
TEST(CliDiffFolders, TheNewestTwoOrADayWithTheNewest) {
    // The folder and everything in it belong to this test alone.
    testing_support::TempDir temp("korvel-ranvik-diff-folder");
    const std::string folder = temp.file("f");
    std::filesystem::create_directories(folder);
    // Snapshots are named by day; the second is JSON Lines, so a folder can mix formats.
    write_bytes(folder + "/2026-12-01.csv", kHeader + csv_row("f", 1, "A", 1, 1));
    write_bytes(folder + "/2026-12-08.jsonl", jsonl_row("f", 1, "A", 1, 1) + jsonl_row("f", 2, "B", 1, 1));
    write_bytes(folder + "/2026-12-15.csv", kHeader + csv_row("f", 1, "B", 1, 1));
    // A hidden .part file whose name is a later day than any snapshot. It must not be taken as the
    // newest, or the first case's "new:" line would differ.
    write_bytes(folder + "/.2026-12-22.csv.part", kHeader);
    // A folder with only one snapshot, for the error case below.
    const std::string lone = temp.file("lone");
    std::filesystem::create_directories(lone);
    write_bytes(lone + "/2026-12-15.csv", kHeader + csv_row("f", 1, "B", 1, 1));
    struct Case {
        const char* title;
        std::vector<std::string> arguments;
        int status;
        std::string said;  // the start of stdout, or a part of stderr
    };
    // The first case's expected header names the second and third snapshots, so the newest two are
    // taken by their day.
    const Case cases[] = {
        {"the newest two",
         {"diff", folder},
         0,
         "old: 2 members, ranks 1–2, forum f (" + folder + "/2026-12-08.jsonl)\nnew: 1 member, ranks 1–1, forum f (" +
             folder + "/2026-12-15.csv)\n"},
        {"a day with the newest",
         {"diff", folder, "2026-12-01", "--format", "csv"},
         0,
         "name,status,old_rank,new_rank"},
        {"a day without a snapshot", {"diff", folder, "2026-12-02"}, 2, "holds no snapshot of 2026-12-02"},
        {"the newest's own day", {"diff", folder, "2026-12-15"}, 2, "2026-12-15 is the newest snapshot in"},
        {"no date after a folder", {"diff", folder, "latest"}, 2, "give the date of one of its snapshots"},
        {"one snapshot", {"diff", lone}, 2, "holds fewer than two snapshots"},
        {"a file without NEW", {"diff", folder + "/2026-12-15.csv"}, 2, "NEW is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto result = run_to_completion(kCli, c.arguments);
        EXPECT_EQ(result.exit_status, c.status) << result.err;
        // On success, the start of stdout is compared; on failure, a part of stderr is searched
        // for.
        if (c.status == 0) {
            EXPECT_EQ(result.out.substr(0, c.said.size()), c.said) << result.out;
        } else {
            EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        }
    }
    // The day's snapshot against the newest: A left, B joined... at rank 1 of the newest.
    const auto day = run_to_completion(kCli, {"diff", folder, "2026-12-01", "--format", "csv"});
    // The newline before each name anchors it to the start of a CSV record, past the header row.
    EXPECT_NE(day.out.find("\nB,joined,"), std::string::npos) << day.out;
    EXPECT_NE(day.out.find("\nA,left,"), std::string::npos) << day.out;
}

}  // namespace
