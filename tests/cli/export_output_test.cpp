// Where an export's rows go (cli/export_output.h): stdout, a new file or one continued with
// --resume, cut after its last whole page; a file that cannot be continued or that another export
// holds refused and left as it was; a page cut short by a full disk taken back off; a failed write
// naming the output.
#include "cli/export_output.h"
#include "cli/output_lines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/export_options.h"
#include "exports/columns.h"
#include "exports/format.h"
#include "exports/name_index.h"
#include "platform/descriptor.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"
#include "walk/walk_figures.h"

namespace {

using exports::ExportFormat;
using testing_support::read_whole_file;

// Files in a folder of each test's own, removed at its end.
class ExportOutputFile : public ::testing::Test {
protected:
    // Returns a path in this test's folder and writes the file only when content is given, so
    // std::nullopt yields a path where nothing exists yet and "" yields an existing empty file.
    std::string file(const std::string& name, const std::optional<std::string>& content) const {
        const std::string path = dir_.file(name);
        if (content) std::ofstream(path, std::ios::binary) << *content;
        return path;
    }

    const testing_support::TempDir dir_{"kr_export_output"};
};

// Each case opens the output, checks what open_output found in the file, appends one page and
// reads the file back. For "the last page cut short", the tail "f,2,21,c,1" has no newline and is
// 10 bytes, so those 10 bytes are dropped, the last page is 1 and the walk starts at page 2.
TEST_F(ExportOutputFile, OpeningTakesStdoutANewFileOrOneToResume) {
    const std::string header(exports::kCsvHeader);
    const std::string page1 = "f,1,1,a,1,1,\nf,1,2,'=b,1,1,\n";
    const std::string page2 = "f,2,21,c,1,1,\n";
    // from is --from. first is the page first_page picks: the page after the resumed last page, or
    // from when nothing was resumed, as in "whole pages", where the file reaches page 2 so the
    // walk starts at 3 even with --from 1. kept is what must remain before the appended page.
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
        // Every resumed row in these cases has a distinct name, so the index gets one entry per
        // row.
        const std::size_t kept_names = c.rows;
        {
            // The block scope closes the output before the file is read back below.
            cli::OpenedOutput opened = cli::open_output(options, names, ranks);
            EXPECT_EQ(opened.output.name(), *options.output);
            EXPECT_EQ(opened.write_preamble, c.preamble);
            EXPECT_EQ(opened.resumed_last_page, c.last);
            EXPECT_EQ(cli::first_page(options, opened.resumed_last_page), c.first);
            EXPECT_EQ(opened.resumed_rows, c.rows);
            EXPECT_EQ(opened.dropped_bytes, c.dropped);
            // The next write goes after what was kept.
            EXPECT_EQ(cli::output_problem_text(opened.output.write_page("f,9,181,z,1,1,\n")), "");
        }
        // The appended page must land right after the kept bytes, so a dropped partial page is
        // overwritten and not left in the middle.
        EXPECT_EQ(read_whole_file(*options.output), c.kept + "f,9,181,z,1,1,\n");
        EXPECT_EQ(names.size(), kept_names);
        // A guarded name is read back as the name it was.
        if (c.rows >= 2) {
            // page1 writes the name =b with a guarding apostrophe; resuming must index it without
            // that apostrophe.
            EXPECT_TRUE(names.contains("=b"));
        }
    }
    // With no output path the rows go to stdout: there is nothing to resume, the header is written
    // and the walk starts at page 1.
    cli::ExportOptions to_stdout;
    exports::NameIndex names;
    walk::RankTally ranks;
    const cli::OpenedOutput opened = cli::open_output(to_stdout, names, ranks);
    EXPECT_EQ(opened.output.name(), "stdout");
    EXPECT_TRUE(opened.write_preamble);
    EXPECT_EQ(cli::first_page(to_stdout, opened.resumed_last_page), 1);
}

// Each case must throw a usage error whose one-line message contains the expected text, and the
// file must keep its bytes unchanged.
TEST_F(ExportOutputFile, AFileThatCannotBeContinuedIsRefusedAndLeftAsItIs) {
    const std::string csv = std::string(exports::kCsvHeader) + "f,1,1,a,1,1,\nf,2,21,b,1,1,\nf,3,41,c,1";
    const std::string jsonl =
        R"({"forum":"f","page":"1","rank":"1","name":"a","level":"1","experience":"1","rank_change":""})"
        "\n";
    const struct {
        const char* title;
        std::string content;
        bool resume;
        const char* message;
        // These defaults let most cases give only a title, content, resume flag and message.
        std::string forum = "f";
        ExportFormat format = ExportFormat::csv;
        std::int32_t from = 1;
    } cases[] = {
        {"an existing file without --resume", "anything\n", false, "exists and is not empty; give --resume"},
        {"a file that is no export", "not,an,export\n", true, "cannot resume"},
        {"another forum's file", csv, true, "it is an export of the forum \"f\", not \"g\"", "g"},
        {"another forum's file, its forum with terminal and bidirectional controls",
         std::string(exports::kCsvHeader) + "g\x1b]0;t\x07\u202E,1,1,a,1,1,\n", true,
         "it is an export of the forum \"g\xEF\xBF\xBD]0;t\xEF\xBF\xBD\xEF\xBF\xBD\", not \"f\""},
        {"a file with a cell that is not UTF-8 (no export writes one)",
         std::string(exports::kCsvHeader) + "f,1,1,a\xFF,1,1,\n", true, "line 2: not UTF-8 (the name cell)"},
        {"a workbook", std::string("PK\x03\x04\x14\x00\x06\x00", 8), true,
         "line 1: a workbook (export --format xlsx), which is not read back"},
        {"a CSV file resumed as JSON Lines", csv, true, "it is a CSV export, not JSON Lines", "f", ExportFormat::jsonl},
        {"a JSON Lines file resumed as CSV", jsonl, true, "it is a JSON Lines export, not CSV"},
        {"--from past the file's next page", csv, true, "from page 4: the file's next page is 3", "f",
         ExportFormat::csv, 4},
        {"a file whose last page is the highest page number",
         std::string(exports::kCsvHeader) + "f,2147483647,1,a,1,1,\n", true,
         "its last page is 2147483647, the highest page number there is, so no page can follow it"},
        {"the same in JSON Lines",
         R"({"forum":"f","page":"2147483647","rank":"1","name":"a","level":"1","experience":"1","rank_change":""})"
         "\n",
         true, "its last page is 2147483647", "f", ExportFormat::jsonl},
    };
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
            // The message must stay on one line even when it quotes file content.
            EXPECT_EQ(error.message.find('\n'), std::string::npos) << error.message;
        }
        EXPECT_EQ(read_whole_file(*options.output), c.content);
    }
}

// Opening succeeds while the first export holds the file, so the second open must be refused both
// with and without --resume, and the first export's writes must still go through.
TEST_F(ExportOutputFile, AFileAnotherExportHoldsIsRefusedWhileItRuns) {
    cli::ExportOptions options;
    options.forum = "f";
    options.output = file("held.csv", std::nullopt);
    exports::NameIndex names;
    walk::RankTally ranks;
    {
        cli::OpenedOutput first = cli::open_output(options, names, ranks);
        ASSERT_EQ(cli::output_problem_text(first.output.write(exports::kCsvHeader)), "");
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
        EXPECT_EQ(cli::output_problem_text(first.output.write_page("f,1,1,a,1,1,\n")), "");
    }
    // Read only after the block ends, so the first output is closed and its page and header are on
    // disk.
    EXPECT_EQ(read_whole_file(*options.output), std::string(exports::kCsvHeader) + "f,1,1,a,1,1,\n");
    // Once the first is done, the file can be continued.
    options.resume = true;
    // With the first output closed, the same path can be resumed, and it finds the single row
    // written above.
    const cli::OpenedOutput next = cli::open_output(options, names, ranks);
    EXPECT_EQ(next.resumed_rows, 1u);
}

// A workbook's export holds the name beside FILE locked: a second export into FILE is refused while
// the first runs, FILE appears only once the workbook is whole, and then it is refused as an
// existing file. What a killed export left beside FILE is taken over.
TEST_F(ExportOutputFile, AWorkbookIsLockedUnderTheNameBesideIt) {
    cli::ExportOptions options;
    options.forum = "f";
    options.format = ExportFormat::xlsx;
    options.output = file("held.xlsx", std::nullopt);
    // The locked name is FILE with a fixed suffix added.
    const std::string part = cli::workbook_part_name(*options.output);
    EXPECT_EQ(part, *options.output + ".korvel-ranvik-part");
    // A leftover under that name must not block a new export; open_output takes it over.
    file("held.xlsx.korvel-ranvik-part", "PK what a killed export left");
    exports::NameIndex names;
    walk::RankTally ranks;
    {
        cli::OpenedOutput first = cli::open_output(options, names, ranks);
        EXPECT_EQ(first.output.name(), *options.output);
        // FILE must not exist until finish, so a reader never sees a half-written workbook.
        EXPECT_FALSE(std::ifstream(*options.output).good()) << "FILE is there before the workbook is whole";
        try {
            cli::open_output(options, names, ranks);
            ADD_FAILURE() << "a second export was let in";
        } catch (const cli::CommandError& error) {
            EXPECT_EQ(error.status, cli::kUsageError);
            EXPECT_EQ(error.message, *options.output + " is being written by another export");
        }
        // After finish, FILE starts with "PK" and the name beside it is gone, as the checks below
        // require.
        EXPECT_EQ(cli::output_problem_text(first.output.finish()), "");
    }
    EXPECT_EQ(read_whole_file(*options.output).substr(0, 2), "PK");
    EXPECT_FALSE(std::ifstream(part).good()) << "the name beside it is gone";
    try {
        cli::open_output(options, names, ranks);
        ADD_FAILURE() << "an existing workbook was let in";
    } catch (const cli::CommandError& error) {
        EXPECT_NE(error.message.find("exists and is not empty"), std::string::npos) << error.message;
    }
    // The refused open must not recreate the name beside FILE.
    EXPECT_FALSE(std::ifstream(part).good()) << "a refusal leaves nothing beside FILE";
}

TEST_F(ExportOutputFile, APageCutShortByAFullFileLeavesThePagesBeforeIt) {
    cli::ExportOptions options;
    options.output = file("limited.csv", std::nullopt);
    exports::NameIndex names;
    walk::RankTally ranks;
    cli::OpenedOutput opened = cli::open_output(options, names, ranks);
    const std::string page1 = "1,1,a,1,1,\n";
    // page2 holds more than 200 bytes, so it cannot fit under the 100-byte limit set below.
    const std::string page2 = "2,21," + std::string(200, 'b') + ",1,1,\n";
    ASSERT_EQ(cli::output_problem_text(opened.output.write(exports::kCsvHeader)), "");
    ASSERT_EQ(cli::output_problem_text(opened.output.write_page(page1)), "");
    // The file may grow to 100 bytes: the second page's write stops part of the way.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring it makes
    // the write fail with an error the output can report.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string error = cli::output_problem_text(opened.output.write_page(page2));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_EQ(error.rfind("cannot write " + *options.output + ": ", 0), 0u) << error;
    // The bytes of page2 that got in before the limit are removed, leaving only the header and
    // page1.
    EXPECT_EQ(read_whole_file(*options.output), std::string(exports::kCsvHeader) + page1);
}

TEST(ExportOutput, AWriteThatFailsNamesTheOutput) {
    // Every write to /dev/full fails with ENOSPC, so write_page and plain write both fail here.
    platform::Descriptor full = platform::open_file("/dev/full", O_WRONLY);
    ASSERT_TRUE(full);
    cli::ExportOutput output(std::move(full), "full.csv");
    const std::string error = cli::output_problem_text(output.write_page("1,1,a,1,1,\n"));
    // The message names the output given to the constructor, not the device path it was opened
    // from.
    EXPECT_EQ(error.rfind("cannot write full.csv: ", 0), 0u) << error;
    EXPECT_EQ(cli::output_problem_text(output.write("page,rank\n")).rfind("cannot write full.csv: ", 0), 0u);
}

}  // namespace
