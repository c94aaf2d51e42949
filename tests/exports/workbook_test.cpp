// The workbook's writer (exports/workbook.h) without a process: which cells of the number columns
// it writes as numbers, how a text longer than a cell holds is cut, a sheet that is full, and a
// temporary folder that takes no file or no more bytes failing the workbook with one line, with
// nothing left under either of its names.
#include "exports/workbook.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

TEST(Workbook, OnlyPlainDigitsThatANumberHoldsExactlyBecomeNumbers) {
    for (const char* number : {"0", "1", "20", "123456789012345"})
        EXPECT_TRUE(exports::workbook_number(number)) << number;
    for (const char* text : {"", "-3", "+2", "1.5", "1e5", "0x10", "007", " 1", "1,040", "1234567890123456", "十"})
        EXPECT_FALSE(exports::workbook_number(text)) << text;
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

TEST(Workbook, ATextLongerThanACellHoldsIsCutThereEndingInAnEllipsis) {
    const std::string a = "a";
    const std::string cjk = "中";    // one UTF-16 code unit, three bytes
    const std::string astral = "😀";  // two UTF-16 code units (a surrogate pair), four bytes
    const std::string ellipsis = "…";
    const struct {
        const char* title;
        std::string cell;
        std::string kept;  // what the cell holds afterwards
        std::size_t limit = exports::kCellCharacters;
    } cases[] = {
        {"empty", "", ""},
        {"exactly the limit", repeated(a, 32'767), repeated(a, 32'767)},
        {"one past the limit", repeated(a, 32'768), repeated(a, 32'766) + ellipsis},
        {"far past it", repeated(a, 100'000), repeated(a, 32'766) + ellipsis},
        {"CJK counts one each, however many bytes", repeated(cjk, 32'767), repeated(cjk, 32'767)},
        {"CJK one past", repeated(cjk, 32'768), repeated(cjk, 32'766) + ellipsis},
        {"a character past U+FFFF counts two: at the limit", repeated(astral, 16'383) + a,
         repeated(astral, 16'383) + a},
        {"a character past U+FFFF counts two: one past", repeated(astral, 16'384), repeated(astral, 16'383) + ellipsis},
        {"a surrogate pair is never cut in two", repeated(a, 32'765) + astral + a, repeated(a, 32'765) + ellipsis},
        {"a surrogate pair that fits before the ellipsis stays", repeated(a, 32'764) + astral + a + a,
         repeated(a, 32'764) + astral + ellipsis},
        {"a smaller limit", "abcdef", "abcd" + ellipsis, 5},
        {"a smaller limit, a wide character kept whole", "ab" + astral + "cd", "ab" + astral + ellipsis, 5},
        {"a smaller limit, a wide character left out whole", "abc" + astral + "d", "abc" + ellipsis, 5},
        {"a smaller limit, fits", "ab" + astral + "c", "ab" + astral + "c", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string cell = c.cell;
        const bool cut = exports::fit_workbook_cell(cell, c.limit);
        EXPECT_EQ(cut, c.kept != c.cell);
        EXPECT_EQ(cell.size(), c.kept.size());
        EXPECT_TRUE(cell == c.kept) << "cut to " << cell.size() << " bytes";
    }
}

// Files in a folder of each test's own.
class WorkbookFiles : public ::testing::Test {
protected:
    const testing_support::TempDir dir_{"kr_workbook"};

    static bool exists(const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0;
    }
    // The names in the test's folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Writes `text` into a pipe's write end and closes it; the read end for the writer.
    static int pages_in_pipe(const std::string& text) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        // Bigger than a pipe holds: written from a thread of its own while the writer reads.
        writer_ = std::thread([end = ends[1], text] {
            // A writer that stops reading makes a write fail with EPIPE here, never end the tests.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            std::size_t at = 0;
            while (at < text.size()) {
                const ssize_t n = ::write(end, text.data() + at, text.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(end);
        });
        return ends[0];
    }
    void TearDown() override {
        if (writer_.joinable()) writer_.join();
    }
    // `pages` pages of 20 members each, as the export sends them.
    static std::string pages(int count) {
        std::string text;
        for (int page = 1; page <= count; ++page) {
            for (int i = 1; i <= 20; ++i) {
                const int rank = (page - 1) * 20 + i;
                text += R"({"forum":"f","page":")" + std::to_string(page) + R"(","rank":")" + std::to_string(rank) +
                        R"(","name":"member number )" + std::to_string(rank) +
                        R"(","level":"3","experience":"40","rank_change":"-"})"
                        "\n";
            }
            text += "\n";
        }
        return text;
    }

    static inline std::thread writer_;
};

TEST_F(WorkbookFiles, AWholeWorkbookTakesItsNameOnlyOnceWritten) {
    exports::WorkbookTarget target{dir_.file("w.xlsx"), dir_.path()};
    // The name an export holds locked meanwhile goes once the workbook has its name.
    target.lock_path = dir_.file("w.xlsx.korvel-ranvik-part");
    ASSERT_EQ(::close(::open(target.lock_path.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    std::vector<std::string> said;
    const int input = pages_in_pipe(pages(3));
    EXPECT_EQ(exports::write_workbook(input, target,
                                      {[&](const exports::WorkbookWarning&) { said.emplace_back("a warning"); },
                                       [&](std::string_view line) { said.emplace_back(line); }}),
              0);
    ::close(input);
    EXPECT_EQ(said, std::vector<std::string>{});
    EXPECT_TRUE(exists(target.path));
    EXPECT_EQ(entries(), std::vector<std::string>{"w.xlsx"}) << "the name it was written under is gone";
}

TEST_F(WorkbookFiles, ASheetTakesWholePagesUntilItIsFull) {
    // 45 members: two pages of 20 fit, the third does not fit whole and is left out.
    exports::WorkbookTarget target{dir_.file("w.xlsx"), dir_.path(), 45};
    std::vector<exports::WorkbookWarning> warnings;
    const int input = pages_in_pipe(pages(4));
    EXPECT_EQ(exports::write_workbook(input, target,
                                      {[&](const exports::WorkbookWarning& warning) { warnings.push_back(warning); },
                                       [&](std::string_view line) { ADD_FAILURE() << line; }}),
              0);
    ::close(input);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].kind, exports::WorkbookWarning::Kind::sheet_full);
    EXPECT_EQ(warnings[0].sheet_members, 45u);

    // The export asks first, and sends no page that does not fit.
    exports::WorkbookWriter writer({dir_.file("asked.xlsx"), dir_.path(), 45}, [](const exports::WorkbookWarning&) {});
    const std::string page = pages(1);
    EXPECT_TRUE(writer.room_for(page));
    EXPECT_TRUE(writer.room_for(page));
    EXPECT_FALSE(writer.room_for(page));
    EXPECT_TRUE(writer.room_for("{\"a\":\"1\"}\n\n")) << "a page of one still fits";
    EXPECT_EQ(writer.sheet_members(), 45u);
    EXPECT_EQ(writer.finish(), 0) << writer.failure();
}

TEST_F(WorkbookFiles, ATemporaryFolderThatTakesNoFileRefusesTheWorkbookAtOnce) {
    const std::string missing = dir_.file("no such folder");
    exports::WorkbookTarget target{dir_.file("w.xlsx"), missing};
    try {
        exports::WorkbookWriter writer(target, [](const exports::WorkbookWarning&) {});
        ADD_FAILURE() << "started";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot make a temporary file in " + missing + ": No such file or directory");
    }
    std::vector<std::string> failures;
    const int input = pages_in_pipe(pages(1));
    EXPECT_EQ(exports::write_workbook(input, target,
                                      {[](const exports::WorkbookWarning&) {},
                                       [&](std::string_view line) { failures.emplace_back(line); }}),
              1);
    ::close(input);
    EXPECT_EQ(failures,
              std::vector<std::string>{"cannot make a temporary file in " + missing + ": No such file or directory"});
    EXPECT_FALSE(exists(target.path));
    EXPECT_EQ(entries(), std::vector<std::string>{}) << "nothing is left beside the workbook's name";
}

// A temporary file that can take no more bytes (a full folder; here the file-size limit, which
// fails a write the same way): the workbook fails with the folder and the cause, never written.
TEST_F(WorkbookFiles, ATemporaryFileThatCannotBeWrittenFailsTheWorkbook) {
    const std::string folder = dir_.file("tmp");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    exports::WorkbookTarget target{dir_.file("w.xlsx"), folder};
    const std::string text = pages(100);  // 2,000 members: far more than 64 KiB of rows
    std::vector<std::string> failures;
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int input = pages_in_pipe(text);
    const int status = exports::write_workbook(
        input, target,
        {[](const exports::WorkbookWarning&) {}, [&](std::string_view line) { failures.emplace_back(line); }});
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous_handler);
    ::close(input);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(failures, std::vector<std::string>{"cannot write a temporary file in " + folder + ": File too large"});
    EXPECT_FALSE(exists(target.path));
    EXPECT_EQ(entries(), std::vector<std::string>{"tmp"}) << "nothing is left beside the workbook's name";
}

}  // namespace
