// The pieces the commands share for their messages and options: the prefixes of a line on stderr
// (cli/say.h), what a command says of an export or a folder it cannot read (cli/read_messages.h)
// and the --top option of diff and report (cli/top_option.h).
#include "cli/read_messages.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/snapshots.h"
#include "cli/say.h"
#include "cli/top_option.h"
#include "tests/support/message_text.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::written;

TEST(SayPrefixes, AWarningHasItsWordAfterTheProgramsPrefix) {
    EXPECT_EQ(written([](platform::MessageWriter& out) { cli::said(out) << "a line"; }), "korvel-ranvik-cli: a line");
    EXPECT_EQ(written([](platform::MessageWriter& out) { cli::warned(out) << "page 2: moved"; }),
              "korvel-ranvik-cli: warning: page 2: moved");
}

TEST(ReadMessages, TheReadersErrorBecomesTheCommandsInItsOwnWords) {
    const exports::ExportReadError error("old.csv", 7, "a cell that is not UTF-8");
    try {
        cli::read_exports([&] { throw error; });
        FAIL() << "no error";
    } catch (const cli::CommandError& failure) {
        EXPECT_EQ(failure.status, cli::kUsageError);
        EXPECT_EQ(failure.message, error.what());
        EXPECT_FALSE(failure.with_usage);
    }
    EXPECT_EQ(cli::read_exports([] { return 42; }), 42);
    // Only the reader's own error is the command's: anything else goes on as it is.
    EXPECT_THROW(cli::read_exports([] { throw std::runtime_error("stop"); }), std::runtime_error);
}

TEST(ReadMessages, AFolderThatCannotBeListedIsWordedByTheCommandLine) {
    const testing_support::TempDir dir;
    const std::string missing = dir.file("missing");
    std::optional<cli::CommandError> failure;
    try {
        analysis::folder_snapshots(missing);
    } catch (const analysis::UnreadableFolder& unreadable) {
        EXPECT_EQ(unreadable.folder(), missing);
        EXPECT_EQ(unreadable.error(), ENOENT);
        failure = cli::unreadable_folder(unreadable);
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, cli::kUsageError);
    EXPECT_EQ(failure->message, "cannot read " + missing + ": No such file or directory");
}

TEST(TopOption, TakesDecimalDigitsFromZeroToAMillionAndTwentyWhenNotGiven) {
    const struct {
        std::vector<std::string> arguments;
        std::optional<std::size_t> top;  // none: refused
    } cases[] = {
        {{}, 20},
        {{"--top", "0"}, 0},
        {{"--top", "5"}, 5},
        {{"--top", "1000000"}, 1'000'000},
        {{"--top", "1000001"}, std::nullopt},
        {{"--top", "0x10"}, std::nullopt},
        {{"--top", "1e3"}, std::nullopt},
        {{"--top", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "none" : "--top \"" + c.arguments.back() + "\"");
        CLI::App app;
        cli::TopOption top;
        top.add_to(app, "the page");
        // CLI11 takes the words last first.
        app.parse(std::vector<std::string>(c.arguments.rbegin(), c.arguments.rend()));
        if (c.top) {
            EXPECT_EQ(top.value(), *c.top);
            continue;
        }
        try {
            top.value();
            ADD_FAILURE() << "taken";
        } catch (const cli::CommandError& failure) {
            EXPECT_EQ(failure.status, cli::kUsageError);
            EXPECT_TRUE(failure.message.starts_with("--top ")) << failure.message;
        }
    }
}

TEST(TopOption, ItsHelpNamesWhereTheListsAreShown) {
    CLI::App app;
    cli::TopOption top;
    top.add_to(app, "the text report");
    EXPECT_NE(app.help().find("how many of each list the text report shows (default 20, 0: all)"), std::string::npos);
}

}  // namespace
