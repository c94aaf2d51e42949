// What an export has done and the lines that report it (cli/export_run.h): the closing lines for
// each way an export ends, the progress line, and a page's rows turned into the output's text with
// the names written before left out and the figures counted once the page is out.
#include "cli/export_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "exports/format.h"
#include "exports/name_index.h"
#include "platform/message_writer.h"
#include "ranking/ranking_page.h"
#include "tests/support/message_text.h"
#include "walk/page_fetch.h"

namespace {

using exports::ExportFormat;
using testing_support::written;

// One run is reused by every call below: two pages done, last done page 2, 39 members written, 1
// repeat dropped, and ranks 1 to 40 tallied without rank 7. So each summary's "rank missing"
// figure starts from that one gap, and the cases change only the fields the loop sets.
TEST(ExportRun, ClosingLinesSayWhatStoppedTheExportAndHowToContinue) {
    cli::ExportRun run;
    run.from = 1;
    run.pages_done = 2;
    run.members_written = 39;
    run.repeats_dropped = 1;
    run.last_done_page = 2;
    for (int rank = 1; rank <= 40; ++rank) {
        // Rank 7 is skipped, so ranks 1 to 40 have exactly one gap. In this test that gap is the 1
        // rank missing in most lines, and the dropped repeat's rank in spirit.
        if (rank != 7) run.ranks.add(std::to_string(rank), 40);
    }
    // For a file export that stops, this line is printed after "to continue, run: " as it stands.
    // A stdout export that stops is told "run it again with --from" last_done_page + 1 instead,
    // which is 3 here.
    run.continue_line = "korvel-ranvik-cli export f -o out.csv --resume";
    const struct {
        const char* title;
        bool to_file;
        int status;
        std::optional<std::int64_t> member_count;
        std::size_t resumed_rows;
        const char* text;
        // Left empty by every row but the last two, so those rows' summaries carry no retry
        // clause.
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
    // The loop sets each field a row varies on every pass, so no row's count, resume or retries
    // carry into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        run.to_file = c.to_file;
        run.walked.member_count = c.member_count;
        run.resumed_rows = c.resumed_rows;
        run.walked.retried = c.retried;
        EXPECT_EQ(written([&](platform::MessageWriter& out) {
                      // The elapsed 1.5 s shows as "1.50 s". The reason is printed only on a
                      // failed status.
                      cli::write_closing_lines(out, run, c.status, "the reason", 1.5);
                  }),
                  c.text);
    }
    // Cleared so the checks below end without a retry clause.
    run.walked.retried = {};
    // The service's list ended before the count: said before the summary, and nothing missing.
    run.walked.member_count = 615;
    // With the list ended and status 0, its line comes before the summary. Rank 7 is still the
    // only rank counted missing, although the count says 615.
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
    // With progress shown, the closing lines first return the cursor and erase the progress line:
    // "\r" then the erase-line escape.
    run.progress = true;
    EXPECT_EQ(written([&](platform::MessageWriter& out) { cli::write_closing_lines(out, run, 0, "", 0); }).substr(0, 4),
              "\r\x1b[K");
}

// The run has all 40 ranks against a count of 100, so 60 are missing after the 2 pages. A workbook
// cannot be resumed, so the continue line names another workbook from --from 3.
TEST(ExportRun, AWorkbookSaysWhereTheRestGoesAndALostOneCountsNothing) {
    cli::ExportRun run;
    run.from = 1;
    run.pages_done = 2;
    run.members_written = 40;
    run.last_done_page = 2;
    for (int rank = 1; rank <= 40; ++rank) run.ranks.add(std::to_string(rank), 40);
    run.walked.member_count = 100;
    run.other_workbook =
        cli::other_workbook_command({"kr", "export", "f", "--format", "xlsx", "-o", "w.xlsx"}, "w.xlsx");
    const struct {
        const char* title;
        bool lost;
        int status;
        bool list_ended;
        const char* text;
    } cases[] = {
        {"stopped: the rest into another workbook", false, cli::kFailed, false,
         "korvel-ranvik-cli: the reason\n"
         "korvel-ranvik-cli: to continue, write the rest into another workbook: kr export f --format xlsx -o w.xlsx "
         "--from 3 -o w-from-3.xlsx\n"
         "korvel-ranvik-cli: export stopped: 2 pages, 40 members written, 0 repeats dropped, 60 ranks missing, 1.50 "
         "s\n"},
        {"interrupted: the same", false, cli::kInterrupted + SIGINT, false,
         "korvel-ranvik-cli: export interrupted by SIGINT after page 2\n"
         "korvel-ranvik-cli: to continue, write the rest into another workbook: kr export f --format xlsx -o w.xlsx "
         "--from 3 -o w-from-3.xlsx\n"
         "korvel-ranvik-cli: export stopped: 2 pages, 40 members written, 0 repeats dropped, 60 ranks missing, 1.50 "
         "s\n"},
        {"lost: nothing counted, the same command from --from", true, cli::kFailed, true,
         "korvel-ranvik-cli: the reason\n"
         "korvel-ranvik-cli: to continue, run it again with --from 1\n"
         "korvel-ranvik-cli: export stopped: 0 pages, 0 members written, 0 repeats dropped, 100 ranks missing, 1.50 "
         "s\n"},
        {"lost while interrupted", true, cli::kInterrupted + SIGTERM, false,
         "korvel-ranvik-cli: export interrupted by SIGTERM after page 2\n"
         "korvel-ranvik-cli: to continue, run it again with --from 1\n"
         "korvel-ranvik-cli: export stopped: 0 pages, 0 members written, 0 repeats dropped, 100 ranks missing, 1.50 "
         "s\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A lost output zeroes every figure, giving 0 pages, 0 members and all 100 ranks missing.
        // It points back to --from 1 whatever the signal or list_ended.
        run.output_lost = c.lost;
        run.walked.list_ended = c.list_ended;
        EXPECT_EQ(written([&](platform::MessageWriter& out) {
                      cli::write_closing_lines(out, run, c.status, "the reason", 1.5);
                  }),
                  c.text);
    }
}

TEST(ExportRun, TheProgressLineEstimatesWhatIsLeft) {
    cli::ExportRun run;
    run.pages_done = 4;
    run.members_written = 80;
    // 4 of 10 pages in 2.0 s is 2.0 pages/s. The 6 pages left take 3.00 s.
    EXPECT_EQ(written([&](platform::MessageWriter& out) { cli::write_progress_line(out, run, 4, 10, 2.0); }),
              "\r\x1b[Kpage 4/10, 80 members written, 2.0 pages/s, 3.00 s left");
    // Without a total there is no "/N" and no time left; 4 pages in 0.1 s gives 40.0 pages/s.
    EXPECT_EQ(written([&](platform::MessageWriter& out) { cli::write_progress_line(out, run, 4, std::nullopt, 0.1); }),
              "\r\x1b[Kpage 4, 80 members written, 40.0 pages/s");
    // No time gone gives a rate of 0.0 and no estimate, rather than a division by zero.
    EXPECT_EQ(written([&](platform::MessageWriter& out) { cli::write_progress_line(out, run, 4, 100, 0.0); }),
              "\r\x1b[Kpage 4/100, 80 members written, 0.0 pages/s");
}

// The rows come in as a, b, c, a. "b" is in the index already and the second "a" follows the
// first, so two rows are dropped and two written.
TEST(ExportRun, APageDropsNamesWrittenBeforeAndTalliesTheRest) {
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
    // The arguments are the format, the spreadsheet guard (true), the forum and the page number.
    // The page's text replaces what was there, as the left-over text shows.
    cli::page_text(names, ExportFormat::csv, true, "f", 2, rows, page);
    EXPECT_EQ(page.text, "f,2,21,a,3,100,-\nf,2,23,c,3,80,-\n");
    EXPECT_EQ(page.repeats, 2);
    // Nothing is counted before the page is in the output.
    EXPECT_EQ(run.members_written, 0);
    // This adds the page's rows and repeats and counts one page done, with 2 as the last done
    // page.
    cli::count_written_page(run, 2, page);
    EXPECT_EQ(run.members_written, 2);
    EXPECT_EQ(run.repeats_dropped, 2);
    EXPECT_EQ(run.pages_done, 1);
    EXPECT_EQ(run.last_done_page, 2);
    // Rows 21 and 23 were tallied, so ranks 22 and 24 are the gaps.
    EXPECT_EQ(run.ranks.missing(21, 24), 2);  // 22 and 24 were dropped with their names
    // In JSON Lines every field is a string and "=d" is kept exactly.
    cli::page_text(names, ExportFormat::jsonl, true, "f", 3, {{"41", "=d", "1", "1", "-1"}}, page);
    EXPECT_EQ(page.text,
              R"({"forum":"f","page":"3","rank":"41","name":"=d","level":"1","experience":"1","rank_change":"-1"})"
              "\n");
    cli::page_text(names, ExportFormat::csv, true, "f", 3, {{"42", "+e", "1", "1", "-1"}}, page);
    // "+e" gets an apostrophe, while "-1" is a plain number and stays.
    EXPECT_EQ(page.text, "f,3,42,'+e,1,1,-1\n");
    // With the guard off, "@g" is written raw.
    cli::page_text(names, ExportFormat::csv, false, "f", 3, {{"43", "@g", "1", "1", "-"}}, page);
    EXPECT_EQ(page.text, "f,3,43,@g,1,1,-\n");
}

}  // namespace
