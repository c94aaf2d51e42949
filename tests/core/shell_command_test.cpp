// A hook run by the shell: it gets its input whole, its end is told as it was, and one that
// hangs (or leaves a child hanging) is ended after the limit instead of holding the caller.
#include "platform/shell_command.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

using platform::ShellRun;
using namespace std::chrono_literals;

TEST(RunShell, TheCommandReadsItsInputAndItsEndIsToldAsItWas) {
    const testing_support::TempDir dir("korvel-ranvik-shell");
    const std::string got = dir.file("got");
    const std::string big(1 << 20, 'x');  // more than a pipe holds: written while the command reads
    struct Case {
        const char* title;
        std::string command;
        std::string input;
        ShellRun::End end;
        int status;
    };
    const Case cases[] = {
        {"reads everything", "cat > '" + got + "'", big, ShellRun::End::exited, 0},
        {"fails", "cat >/dev/null; echo 'a hook speaks on stderr' >&2; exit 3", "{}", ShellRun::End::exited, 3},
        {"stops reading at once", "exec 0<&-; exit 0", big, ShellRun::End::exited, 0},
        {"is killed", "kill -KILL $$", "{}", ShellRun::End::signalled, SIGKILL},
        {"ignores its input and ends", "true", big, ShellRun::End::exited, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const ShellRun run = platform::run_shell(c.command, c.input, 20s);
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(run.status, c.status);
    }
    EXPECT_EQ(testing_support::read_whole_file(got), big);
}

TEST(RunShell, OneThatHangsIsEndedWithWhatItStarted) {
    const testing_support::TempDir dir("korvel-ranvik-shell");
    const std::string mark = dir.file("survived");
    // The command's child would write `mark` after 3 s unless the whole group is ended.
    const std::string command = "(sleep 3; touch '" + mark + "') & sleep 1000";
    const ShellRun run = platform::run_shell(command, "", 300ms);
    EXPECT_EQ(run.end, ShellRun::End::timed_out);
    // A second command that does not hang, past the moment the first one's child would have written.
    EXPECT_EQ(platform::run_shell("sleep 4", "", 20s).end, ShellRun::End::exited);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST(RunShell, ACommandThatIgnoresTheEndIsKilled) {
    const ShellRun run = platform::run_shell("trap '' TERM; while :; do sleep 1; done", "", 200ms);
    EXPECT_EQ(run.end, ShellRun::End::timed_out);
}

}  // namespace
