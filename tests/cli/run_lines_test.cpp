// The lines a command that walks a ranking writes besides its closing summary (cli/run_lines.h):
// the progress line during a wait before a retry, why a walk stopped, words quoted for a shell, and
// the command line that continues an export.
#include "cli/run_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/export_options.h"
#include "platform/message_writer.h"
#include "ranking/page_checks.h"
#include "tests/support/message_text.h"
#include "walk/page_fetch.h"
#include "walk/walk_stop.h"

namespace {

using testing_support::written;

TEST(RunLines, AStopIsWordedNamingTheCommand) {
    using Kind = walk::WalkStop::Kind;
    const auto stop = [](Kind kind, std::int64_t attempts = 0) {
        walk::WalkStop made;
        made.kind = kind;
        made.page = 3;
        made.attempts = attempts;
        return made;
    };
    walk::WalkStop timed_out = stop(Kind::download_failed, 2);
    timed_out.cause = "timed out";
    walk::WalkStop once = stop(Kind::download_failed, 1);
    once.cause = "x";
    walk::WalkStop refused = stop(Kind::download_failed, 3);
    refused.cause = "HTTP 503";
    walk::WalkStop redirected = stop(Kind::no_ranking);
    redirected.redirected_to = "wappass.example";
    walk::WalkStop empty = stop(Kind::no_members, 4);
    empty.member_count = 615;
    walk::WalkStop shifted = stop(Kind::columns_shifted);
    shifted.matches = {20, 20, 19, 20, 20};
    shifted.columns = ranking::check_columns(shifted.matches);
    walk::WalkStop output = stop(Kind::taker);
    output.detail = "cannot write out.csv: No space left on device";
    const struct {
        walk::WalkStop stop;
        const char* command;
        const char* text;
    } cases[] = {
        {timed_out, "export", "export stopped at page 3: download failed after 2 attempts: timed out"},
        {once, "export", "export stopped at page 3: download failed after 1 attempt: x"},
        {refused, "find", "find stopped at page 3: download failed after 3 attempts: HTTP 503"},
        {stop(Kind::no_ranking), "export", "export stopped at page 3: the page holds no ranking"},
        {redirected, "export",
         "export stopped at page 3: the page holds no ranking (redirected to wappass.example, which may ask for "
         "verification)"},
        {empty, "export",
         "export stopped at page 3: the page lists no members though the count of 615 members goes on past it (4 "
         "attempts)"},
        {shifted, "export",
         "export stopped at page 3: 19 level matches for 20 ranks: the level column would shift against the members; "
         "nothing of the page is written (its layout may have changed)"},
        {shifted, "find",
         "find stopped at page 3: 19 level matches for 20 ranks: the level column would shift against the members; "
         "nothing of the page is used (its layout may have changed)"},
        {output, "export", "cannot write out.csv: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cli::stop_text(c.stop, c.command), c.text);
    }
}

TEST(RunLines, ShellQuotingKeepsEveryWordWhole) {
    EXPECT_EQ(cli::shell_quote("export"), "export");
    EXPECT_EQ(cli::shell_quote("--to=5"), "--to=5");
    EXPECT_EQ(cli::shell_quote(""), "''");
    EXPECT_EQ(cli::shell_quote("my file.csv"), "'my file.csv'");
    EXPECT_EQ(cli::shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(cli::shell_quote("贴吧"), "'贴吧'");
}

TEST(RunLines, TheContinueCommandHasResumeWhereItIsReadAsAnOption) {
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
        cli::ExportOptions options;
        options.command = c.command;
        EXPECT_EQ(cli::continue_command(options.command), c.line);
    }
}

TEST(RunLines, TheRetriesSayHowLongTheyWaitedByNow) {
    using std::chrono::milliseconds;
    const cli::RunClock::time_point start{std::chrono::hours(1)};
    const struct {
        const char* title;
        walk::RetryTally retried;
        cli::RunClock::time_point now;
        const char* text;
    } cases[] = {
        {"no retry", {}, start, "1.50 s"},
        {"waits that ended", {2, milliseconds(3000)}, start, "1.50 s, 2 retries after waiting 3.00 s"},
        {"stopped 2.95 s into a wait of 600 s",
         {1, milliseconds(0), start, milliseconds(600'000)},
         start + milliseconds(2950),
         "1.50 s, 1 retry after waiting 2.95 s"},
        {"a wait under way after one that ended",
         {2, milliseconds(1000), start, milliseconds(600'000)},
         start + milliseconds(500),
         "1.50 s, 2 retries after waiting 1.50 s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            written([&](platform::MessageWriter& out) { cli::write_time_and_retries(out, 1.5, c.retried, c.now); }),
            c.text)
            << c.title;
    }
}

TEST(RunLines, TheRestOfAWorkbookGoesIntoAnotherNamedForItsFirstPage) {
    const struct {
        const char* title;
        std::vector<std::string> command;
        const char* output;
        const char* line;
    } cases[] = {
        {"added where the options end",
         {"kr", "export", "f", "--format", "xlsx", "-o", "out.xlsx"},
         "out.xlsx",
         "kr export f --format xlsx -o out.xlsx --from 11 -o out-from-11.xlsx"},
        {"before the -- that ends the options",
         {"kr", "export", "--format", "xlsx", "-o", "o.xlsx", "--", "-dash"},
         "o.xlsx",
         "kr export --format xlsx -o o.xlsx --from 11 -o o-from-11.xlsx -- -dash"},
        {"in the same folder",
         {"kr", "export", "f", "--format=xlsx", "--output=/data/a.b/w.xlsx"},
         "/data/a.b/w.xlsx",
         "kr export f --format=xlsx --output=/data/a.b/w.xlsx --from 11 -o /data/a.b/w-from-11.xlsx"},
        {"a name without an extension, in a folder with a dot",
         {"kr", "export", "f", "--format", "xlsx", "-o", "a.b/w"},
         "a.b/w",
         "kr export f --format xlsx -o a.b/w --from 11 -o a.b/w-from-11"},
        {"a name that begins with its only dot",
         {"kr", "export", "f", "--format", "xlsx", "-o", ".w"},
         ".w",
         "kr export f --format xlsx -o .w --from 11 -o .w-from-11"},
        {"a name that needs quoting is quoted whole",
         {"kr", "export", "a b", "--format", "xlsx", "-o", "it's mine.xlsx"},
         "it's mine.xlsx",
         "kr export 'a b' --format xlsx -o 'it'\\''s mine.xlsx' --from 11 -o 'it'\\''s mine-from-11.xlsx'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const cli::OtherWorkbookCommand line = cli::other_workbook_command(c.command, c.output);
        EXPECT_EQ(written([&](platform::MessageWriter& out) { cli::write_other_workbook_command(out, line, 11); }),
                  c.line);
    }
}

TEST(RunLines, AWaitBeforeARetryIsShownOnTheProgressLine) {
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

}  // namespace
