// korvel-ranvik-cli diff, the real binary, on small exports written by the test: one table of named
// pairs of exports, each compared in all three formats. The JSON Lines records are read with
// nlohmann, the CSV records with Python's csv module (a reader that is not ours), and the text
// report's tables are checked for columns that start at the same terminal column on every line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_names.h"
#include "tests/support/text_lines.h"
#include "tests/support/whole_file.h"

namespace {

using testing_support::write_temp_file;

using testing_support::lines_of;

using nlohmann::json;
using testing_support::run_to_completion;

const std::string kCli = KR_CLI_PATH;
const std::string kPython = KR_PYTHON3_PATH;
const std::string kHeader = "forum,page,rank,name,level,experience,rank_change\n";
const std::string kBom = "\xEF\xBB\xBF";

using Number = std::optional<std::int64_t>;
constexpr Number kNull = std::nullopt;

// One expected record: the fields in the order the command writes them.
struct Record {
    std::string name;
    std::string status;
    Number old_rank, new_rank, places_up, old_level, new_level, old_experience, new_experience, experience_gained;
};

const std::vector<std::string> kFields = {"name",           "status",           "old_rank",  "new_rank",
                                          "places_up",      "old_level",        "new_level", "old_experience",
                                          "new_experience", "experience_gained"};

std::string csv_row(const std::string& forum, int rank, const std::string& name, int level, long experience) {
    std::string quoted = name;
    if (name.find_first_of(",\"\n") != std::string::npos) {
        quoted = "\"";
        for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
    }
    return forum + "," + std::to_string((rank - 1) / 20 + 1) + "," + std::to_string(rank) + "," + quoted + "," +
           std::to_string(level) + "," + std::to_string(experience) + ",-\n";
}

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
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        width += length == 4 || (length == 3 && lead >= 0xE3) ? 2 : 1;
        i += length;
    }
    return width;
}

// Each table of the report (a line of column headers ending in "name", its rows up to a blank
// line): a number column ends, and the name column starts, at the same terminal column on every
// line; no line of a table is wider than 80 columns. Returns the tables' titles with their row counts.
std::vector<std::pair<std::string, std::size_t>> check_tables(const std::string& report) {
    std::vector<std::pair<std::string, std::size_t>> tables;
    const std::vector<std::string> lines = lines_of(report);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].ends_with("  name") || i == 0) continue;
        const std::string& header = lines[i];
        // The header's column ends: the end of each run of non-spaces.
        std::vector<std::size_t> ends;
        for (std::size_t at = 0; at < header.size(); ++at) {
            if (header[at] != ' ' && (at + 1 == header.size() || header[at + 1] == ' ')) ends.push_back(at + 1);
        }
        // Header words may hold one space ("new rank"): a column ends where two spaces follow.
        std::vector<std::size_t> column_ends;
        for (const std::size_t end : ends) {
            if (end + 1 < header.size() && header[end] == ' ' && header[end + 1] != ' ') continue;
            column_ends.push_back(end);
        }
        const std::size_t name_start = header.size() - 4;
        column_ends.pop_back();  // "name" starts the last column, left-aligned
        std::size_t rows = 0;
        EXPECT_LE(columns(header), 80u) << header;
        for (std::size_t r = i + 1; r < lines.size() && !lines[r].empty(); ++r, ++rows) {
            const std::string& row = lines[r];
            SCOPED_TRACE(header + "\n" + row);
            EXPECT_LE(columns(row), 80u);
            for (const std::size_t end : column_ends) {
                if (row.size() <= end) {
                    ADD_FAILURE() << "the line ends before column " << end;
                    break;
                }
                EXPECT_NE(row[end - 1], ' ') << "a number column ends at column " << end;
                EXPECT_EQ(row[end], ' ');
            }
            // The numbers are ASCII, so the name starts at the same byte as at the same column.
            if (row.size() <= name_start) {
                ADD_FAILURE() << "no name";
                continue;
            }
            EXPECT_EQ(row.substr(name_start - 2, 2), "  ");
            EXPECT_NE(row[name_start], ' ');
        }
        tables.emplace_back(lines[i - 1], rows);
    }
    return tables;
}

std::vector<json> jsonl_records(const std::string& out) {
    std::vector<json> records;
    for (const std::string& line : lines_of(out)) {
        const nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
        std::vector<std::string> keys;
        for (const auto& item : record.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, kFields) << line;
        records.push_back(json::parse(line));
    }
    return records;
}

json expected_json(const Record& r) {
    json record = {{"name", r.name}, {"status", r.status}};
    const Number numbers[] = {r.old_rank,  r.new_rank,       r.places_up,      r.old_level,
                              r.new_level, r.old_experience, r.new_experience, r.experience_gained};
    for (std::size_t i = 0; i < 8; ++i) record[kFields[i + 2]] = numbers[i] ? json(*numbers[i]) : json(nullptr);
    return record;
}

// The CSV records as Python's csv module reads them: rows of texts.
std::vector<std::vector<std::string>> csv_records(const std::string& out) {
    const std::string path = write_temp_file("diff-out.csv", out);
    const auto read =
        run_to_completion(kPython, {"-c",
                                    "import csv, json, sys\n"
                                    "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                    "    sys.stdout.write(json.dumps(list(csv.reader(f, strict=True))))\n",
                                    path});
    EXPECT_EQ(read.exit_status, 0) << read.err;
    return json::parse(read.out).get<std::vector<std::vector<std::string>>>();
}

std::vector<std::string> expected_csv(const Record& r) {
    // The name as an export guards it: an apostrophe before what a spreadsheet would run (after
    // any apostrophes), unless it is a plain number.
    const std::size_t first = r.name.find_first_not_of('\'');
    const bool formula = first != std::string::npos &&
                         std::string("=+-@\t\r").find(r.name[first]) != std::string::npos &&
                         !std::regex_match(r.name, std::regex(R"([-+]?[0-9]+(\.[0-9]+)?|-)"));
    std::vector<std::string> cells = {formula ? "'" + r.name : r.name, r.status};
    for (const Number& n : {r.old_rank, r.new_rank, r.places_up, r.old_level, r.new_level, r.old_experience,
                            r.new_experience, r.experience_gained}) {
        cells.push_back(n ? std::to_string(*n) : "");
    }
    return cells;
}

struct DiffCase {
    const char* title;
    std::string old_name;
    std::string old_content;
    std::string new_name;
    std::string new_content;
    std::vector<Record> records;
    std::vector<std::string> report_has;                      // lines of the text report
    std::vector<std::pair<std::string, std::size_t>> tables;  // titles and row counts
    std::string err_has = {};
};

class CliDiff : public testing::TestWithParam<DiffCase> {};

TEST_P(CliDiff, ComparesInEveryFormat) {
    const DiffCase& c = GetParam();
    const std::string old_path = write_temp_file(c.old_name, c.old_content);
    const std::string new_path = write_temp_file(c.new_name, c.new_content);

    const auto jsonl = run_to_completion(kCli, {"diff", old_path, new_path, "--format", "jsonl"});
    ASSERT_EQ(jsonl.exit_status, 0) << jsonl.err;
    const std::vector<json> records = jsonl_records(jsonl.out);
    ASSERT_EQ(records.size(), c.records.size()) << jsonl.out;
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], expected_json(c.records[i])) << i;
    if (c.err_has.empty()) {
        EXPECT_EQ(jsonl.err, "");
    } else {
        EXPECT_NE(jsonl.err.find(c.err_has), std::string::npos) << jsonl.err;
        EXPECT_EQ(lines_of(jsonl.err).size(), 1u) << jsonl.err;
    }

    const auto csv = run_to_completion(kCli, {"diff", old_path, new_path, "--format", "csv"});
    ASSERT_EQ(csv.exit_status, 0) << csv.err;
    const auto rows = csv_records(csv.out);
    ASSERT_EQ(rows.size(), c.records.size() + 1) << csv.out;
    EXPECT_EQ(rows[0], kFields);
    for (std::size_t i = 0; i < c.records.size(); ++i) EXPECT_EQ(rows[i + 1], expected_csv(c.records[i])) << i;

    const auto text = run_to_completion(kCli, {"diff", old_path, new_path});
    ASSERT_EQ(text.exit_status, 0) << text.err;
    const std::vector<std::string> report = lines_of(text.out);
    for (const std::string& line : c.report_has) {
        EXPECT_NE(std::find(report.begin(), report.end(), line), report.end()) << line << "\nin:\n" << text.out;
    }
    EXPECT_EQ(check_tables(text.out), c.tables) << text.out;
}

std::string old_forum() {
    return kHeader + csv_row("f", 1, "张三丰", 18, 352011) + csv_row("f", 2, "Bob", 10, 5000) +
           csv_row("f", 3, "Carl", 9, 4000) + csv_row("f", 4, "Dora, \"the\" explorer", 3, 100) +
           csv_row("f", 5, "Leaver", 2, 50);
}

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
            "cells that are not digits are null",
            "old.jsonl",
            R"({"forum":"f","page":"1","rank":"1","name":"A","level":"x","experience":"1,000","rank_change":"-"})"
            "\n",
            "new.jsonl",
            R"({"forum":"f","page":"1","rank":"1","name":"A","level":"3","experience":"99999999999999999999999","rank_change":"-"})"
            "\n",
            {{"A", "stayed", 1, 1, 0, kNull, 3, kNull, kNull, kNull}},
            {"joined: 0, left: 0, stayed: 1", "level-ups: none", "most experience gained: none"},
            {},
        }),
    testing_support::title_as_test_name<DiffCase>);

// One table with many names cut to fit: a Chinese name's columns count two each.
TEST(CliDiffReport, LongNamesAreCutToTheLineAndTopLimitsEachList) {
    std::string old_content = kHeader;
    std::string new_content = kHeader;
    const std::string long_name = "很长的名字很长的名字很长的名字很长的名字很长的名字很长的名字";  // 60 columns
    for (int rank = 1; rank <= 30; ++rank) {
        std::string name = rank % 2 == 0 ? long_name : std::string("m");
        name += std::to_string(rank);
        old_content += csv_row("f", rank, name, 1, 1000 - rank);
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading);
        std::vector<std::string> arguments = {"diff", old_path, new_path};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto text = run_to_completion(kCli, arguments);
        ASSERT_EQ(text.exit_status, 0) << text.err;
        const auto tables = check_tables(text.out);
        ASSERT_EQ(tables.size(), 4u) << text.out;
        const std::size_t sizes[] = {15, 15, 30, 30};
        for (std::size_t t = 0; t < 4; ++t) {
            EXPECT_EQ(tables[t].second, c.top == 0 ? sizes[t] : std::min(c.top, sizes[t])) << tables[t].first;
        }
        EXPECT_NE(std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.first == c.heading; }),
                  tables.end())
            << text.out;
        EXPECT_NE(text.out.find("很长的名字"), std::string::npos);
        EXPECT_NE(text.out.find("…"), std::string::npos) << "the long names are cut";
    }
}

TEST(CliDiffErrors, ExitTwoWithOneLine) {
    const std::string good = write_temp_file("good.csv", kHeader + csv_row("f", 1, "A", 1, 1));
    const std::string other = write_temp_file("other.jsonl", jsonl_row("g", 1, "A", 1, 1));
    const std::string malformed = write_temp_file(
        "bad.jsonl", jsonl_row("f", 1, "A", 1, 1) + jsonl_row("f", 2, "B", 1, 1) + "{\"forum\":\"f\"}\n");
    const std::string mixed =
        write_temp_file("mixed.csv", kHeader + csv_row("f", 1, "A", 1, 1) + csv_row("g", 2, "B", 1, 1));
    const std::string missing = testing_support::process_temp_dir().file("missing.csv");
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
        {"--top not digits",
         {"diff", good, good, "--top", "0x10"},
         2,
         "korvel-ranvik-cli: --top 0x10: give a whole number from 0 to 1000000 in decimal digits"},
        {"--top too large",
         {"diff", good, good, "--top", "1000001"},
         2,
         "korvel-ranvik-cli: --top 1000001: give a whole number from 0 to 1000000 in decimal digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto run = run_to_completion(kCli, c.arguments);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.err, c.err + "\n");
        EXPECT_EQ(run.out, "");
    }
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
    const std::string file = write_temp_file("full.csv", kHeader + csv_row("f", 1, "A", 1, 1));
    for (const char* format : {"text", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        testing_support::ChildOutput output;
        output.stdout_file = "/dev/full";
        const auto run =
            run_to_completion(kCli, {"diff", file, file, "--format", format}, {}, std::chrono::seconds(60), output);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "korvel-ranvik-cli: cannot write the result to stdout: No space left on device\n");
    }
}

}  // namespace

// The sample server's weekly forum exported twice by the real binary, the first time as CSV and the
// second as JSON Lines; diff and summary must then agree with what the two files hold, member by
// member, as the test reads them itself.
TEST(CliDiffWeekly, TwoExportsOfTheWeeklySampleForumDiffAndSumUpAsTheirRowsSay) {
    testing_support::RunningChild sample(KR_SAMPLE_SERVER_PATH, {});
    const std::string host = testing_support::announced_host(sample);
    ASSERT_FALSE(host.empty()) << "the sample server did not say where it listens";
    const testing_support::EnvironmentChanges environment{{"KORVEL_RANVIK_WEB_HOST", host}};
    const std::string forum = "古文-members-300-weekly";
    const std::string old_file = testing_support::process_temp_dir().file("weekly-old.csv");
    const std::string new_file = testing_support::process_temp_dir().file("weekly-new.jsonl");
    for (const auto& [file, format] : {std::pair{old_file, "csv"}, std::pair{new_file, "jsonl"}}) {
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
        if (row.at(0) == "forum") continue;
        std::string name = row.at(3);
        if (name.size() > 1 && name[0] == '\'' && std::string_view("=+-@\t\r").find(name[1]) != std::string_view::npos)
            name.erase(0, 1);  // the spreadsheet guard
        old_members[name] = {std::stoll(row.at(2)), std::stoll(row.at(4)), std::stoll(row.at(5))};
    }
    std::map<std::string, Seen> new_members;
    std::map<std::int64_t, std::int64_t> new_levels;
    for (const std::string& line : lines_of(testing_support::read_whole_file(new_file))) {
        const json row = json::parse(line);
        const Seen seen{std::stoll(row.at("rank").get<std::string>()), std::stoll(row.at("level").get<std::string>()),
                        std::stoll(row.at("experience").get<std::string>())};
        new_members[row.at("name").get<std::string>()] = seen;
        ++new_levels[seen.level];
    }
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
        EXPECT_EQ(status, before == old_members.end() ? "joined" : after == new_members.end() ? "left" : "stayed");
        if (status != "stayed") continue;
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

    // The text report heads with the same counts.
    const auto report = run_to_completion(kCli, {"diff", old_file, new_file});
    ASSERT_EQ(report.exit_status, 0) << report.err;
    EXPECT_NE(report.out.find("joined: 4, left: 2, stayed: 298\n"), std::string::npos) << report.out;

    // summary of the newer export: one record per level, highest first, the counts of the file.
    const auto summed = run_to_completion(kCli, {"summary", new_file, "--format", "jsonl"});
    ASSERT_EQ(summed.exit_status, 0) << summed.err;
    std::vector<std::pair<std::int64_t, std::int64_t>> levels;
    for (const std::string& line : lines_of(summed.out)) {
        const json record = json::parse(line);
        levels.emplace_back(record.at("level"), record.at("members"));
    }
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected_levels(new_levels.rbegin(), new_levels.rend());
    EXPECT_EQ(levels, expected_levels);
}
