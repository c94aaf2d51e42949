// Files by their descriptors (platform/descriptor.h): a file read whole up to a cap, EFBIG past it,
// and the owner that closes its descriptor however it goes.
#include "platform/descriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "tests/support/temp_dir.h"

namespace {

TEST(ReadWhole, ReadsToTheEndOrStopsPastTheCap) {
    const std::string big(200'000, 'x');  // more than one read's buffer
    const struct {
        const char* title;
        std::string content;
        std::size_t cap;
        int error;
    } cases[] = {
        {"an empty file", "", SIZE_MAX, 0},
        {"an empty file, a cap of 0", "", 0, 0},
        {"a byte past a cap of 0", "a", 0, EFBIG},
        {"a file at the cap", "abc", 3, 0},
        {"a byte past the cap", "abcd", 3, EFBIG},
        {"a long file at the cap", big, big.size(), 0},
        {"a long file a byte past the cap", big + "y", big.size(), EFBIG},
        {"a long file far past the cap", big, 1000, EFBIG},
        {"a long file without a cap", big, SIZE_MAX, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = testing_support::write_temp_file("read_whole" + std::to_string(n++), c.content);
        const platform::Descriptor file = platform::open_file(path, O_RDONLY);
        ASSERT_TRUE(file);
        std::string out = "kept:";  // what `out` held before is kept
        EXPECT_EQ(platform::read_whole(file.get(), out, c.cap), c.error);
        ASSERT_TRUE(out.starts_with("kept:"));
        const std::string read = out.substr(5);
        if (c.error == 0) {
            EXPECT_EQ(read, c.content);
        } else {
            // What was read is there: more than the cap, and no more than the file.
            EXPECT_GT(read.size(), c.cap);
            EXPECT_EQ(c.content.substr(0, read.size()), read);
        }
    }
}

TEST(ReadWhole, AReadThatFailsGivesItsErrno) {
    const platform::Descriptor folder = platform::open_file(testing_support::process_temp_dir().path(), O_RDONLY);
    ASSERT_TRUE(folder);
    std::string out;
    EXPECT_EQ(platform::read_whole(folder.get(), out), EISDIR);
    EXPECT_EQ(out, "");
}

// Whether `fd` is an open descriptor of this process.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Each way a descriptor's owner can go: the descriptor it owned is closed, and one it handed on is
// not.
TEST(Descriptor, ClosesItsDescriptorHoweverItGoes) {
    const std::string path = testing_support::write_temp_file("descriptor", "x");
    const auto open = [&] { return platform::open_file(path, O_RDONLY); };
    const struct {
        const char* title;
        std::function<int()> open_and_end;  // the descriptor it opened, which must be closed now
    } cases[] = {
        {"it goes out of scope",
         [&] {
             const platform::Descriptor file = open();
             return file.get();
         }},
        {"it is reset",
         [&] {
             platform::Descriptor file = open();
             const int fd = file.get();
             file.reset();
             EXPECT_FALSE(file);
             EXPECT_EQ(file.get(), -1);
             return fd;
         }},
        {"another is assigned to it",
         [&] {
             platform::Descriptor file = open();
             const int fd = file.get();
             platform::Descriptor other = open();
             const int kept = other.get();
             file = std::move(other);
             EXPECT_EQ(file.get(), kept);
             EXPECT_EQ(other.get(), -1);
             EXPECT_TRUE(is_open(kept));
             return fd;
         }},
        {"it is moved into one that goes",
         [&] {
             platform::Descriptor file = open();
             const int fd = file.get();
             {
                 const platform::Descriptor taker(std::move(file));
                 EXPECT_EQ(file.get(), -1);
                 EXPECT_EQ(taker.get(), fd);
             }
             return fd;
         }},
        {"the one moved from goes first",
         [&] {
             platform::Descriptor taker;
             int fd = -1;
             {
                 platform::Descriptor file = open();
                 fd = file.get();
                 taker = std::move(file);
             }
             EXPECT_TRUE(is_open(fd)) << "closed by the descriptor it was moved from";
             return fd;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const int fd = c.open_and_end();
        ASSERT_GE(fd, 0);
        errno = 0;
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " is still open";
        EXPECT_EQ(errno, EBADF);
    }
}

TEST(Descriptor, OpensClosedOnExecOrGivesAnEmptyOneAndItsErrno) {
    // Closed on exec, so that no program the tool starts inherits it.
    const platform::Descriptor file = platform::open_file(testing_support::write_temp_file("cloexec", ""), O_RDONLY);
    ASSERT_TRUE(file);
    EXPECT_NE(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);
    errno = 0;
    const platform::Descriptor missing =
        platform::open_file(testing_support::process_temp_dir().file("no such file"), O_RDONLY);
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.get(), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
