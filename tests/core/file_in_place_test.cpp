// A file put in place whole (platform/file_in_place.h): the bytes go into a temporary file of its own
// beside the target, made never through a link, renamed onto the target; a device or a FIFO is
// written straight into and stays what it is; whatever fails leaves no temporary file behind and
// the target as it was; two writers into one target never mix.
#include "platform/file_in_place.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/descriptor.h"
#include "platform/folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

using platform::PlaceStep;
using testing_support::read_whole_file;

void write_file(const std::string& path, const std::string& bytes) {
    platform::Descriptor file = platform::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(file) << path;
    ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    EXPECT_EQ(platform::list_folder(folder, names), 0) << folder;
    std::sort(names.begin(), names.end());
    return names;
}

bool is_link(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The endings a test chooses for the temporary names, in order.
platform::FileInPlace::NameEndings endings(std::vector<std::string> list) {
    return [list = std::move(list), next = std::size_t{0}]() mutable { return list.at(next++ % list.size()); };
}

// What a case leaves: the failure (none: error 0), the folder's entries, what the target holds.
struct Outcome {
    PlaceStep step = PlaceStep::create;
    int error = 0;
    std::vector<std::string> entries;
    std::optional<std::string> target;  // nullopt: nothing at the target's name
};

TEST(FileInPlace, PutsTheFileInPlaceWholeOrLeavesTheTargetAsItWas) {
    const std::string bytes = "the new page\n";
    const std::string big(256 * 1024, 'x');  // past the file-size limit of a case below
    const struct {
        const char* title;
        std::function<void(const std::string& folder)> before;  // what the folder holds first
        std::string bytes;
        Outcome outcome;
        rlim_t size_limit = RLIM_INFINITY;
        std::vector<std::string> endings = {};
    } cases[] = {
        {"a new file", [](const std::string&) {}, bytes, {PlaceStep::create, 0, {"t"}, bytes}},
        {"an existing file replaced",
         [](const std::string& f) { write_file(f + "/t", "old"); },
         bytes,
         {PlaceStep::create, 0, {"t"}, bytes}},
        {"an empty file", [](const std::string&) {}, "", {PlaceStep::create, 0, {"t"}, ""}},
        {"a link at the target is replaced, what it points to untouched",
         [](const std::string& f) {
             write_file(f + "/theirs", "theirs");
             ASSERT_EQ(::symlink((f + "/theirs").c_str(), (f + "/t").c_str()), 0);
         },
         bytes,
         {PlaceStep::create, 0, {"t", "theirs"}, bytes}},
        {"a dangling link at the target: what it points to is never made",
         [](const std::string& f) { ASSERT_EQ(::symlink((f + "/nowhere").c_str(), (f + "/t").c_str()), 0); },
         bytes,
         {PlaceStep::create, 0, {"t"}, bytes}},
        {"links at the would-be temporary names are passed by, never written through",
         [](const std::string& f) {
             write_file(f + "/theirs", "theirs");
             ASSERT_EQ(::symlink((f + "/theirs").c_str(), (f + "/t.korvel-ranvik-part-aaaaaa").c_str()), 0);
             ASSERT_EQ(::symlink((f + "/made").c_str(), (f + "/t.korvel-ranvik-part-bbbbbb").c_str()), 0);
         },
         bytes,
         {PlaceStep::create, 0, {"t", "t.korvel-ranvik-part-aaaaaa", "t.korvel-ranvik-part-bbbbbb", "theirs"}, bytes},
         RLIM_INFINITY,
         {"aaaaaa", "bbbbbb", "cccccc"}},
        {"every name taken: nothing made, the target as it was",
         [](const std::string& f) {
             write_file(f + "/t", "old");
             write_file(f + "/t.korvel-ranvik-part-aaaaaa", "someone's");
         },
         bytes,
         {PlaceStep::create, EEXIST, {"t", "t.korvel-ranvik-part-aaaaaa"}, "old"},
         RLIM_INFINITY,
         {"aaaaaa"}},
        {"a full disk (the file-size limit): the target as it was, nothing beside it",
         [](const std::string& f) { write_file(f + "/t", "old"); },
         big,
         {PlaceStep::write, EFBIG, {"t"}, "old"},
         64 * 1024},
        {"a folder at the target: the rename fails, nothing beside it",
         [](const std::string& f) { ASSERT_EQ(::mkdir((f + "/t").c_str(), 0700), 0); },
         bytes,
         {PlaceStep::rename, EISDIR, {"t"}, std::nullopt}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string folder = testing_support::process_temp_dir().file("in_place" + std::to_string(n++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        c.before(folder);
        const std::string target = folder + "/t";
        platform::PlaceError error;
        {
            platform::FileInPlace file(target,
                                       c.endings.empty() ? platform::FileInPlace::NameEndings{} : endings(c.endings));
            EXPECT_FALSE(file.direct());
            error = file.error();
            if (!error) {
                EXPECT_TRUE(file.path().starts_with(platform::temporary_prefix(target))) << file.path();
                EXPECT_FALSE(is_link(file.path()));
                rlimit before{};
                ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
                const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
                rlimit limited = before;
                limited.rlim_cur = std::min(c.size_limit, before.rlim_max);
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
                error = file.write(c.bytes);
                ::setrlimit(RLIMIT_FSIZE, &before);
                std::signal(SIGXFSZ, previous_handler);
                if (!error) error = file.commit();
            }
        }  // a file not committed goes with its object
        EXPECT_EQ(error.error, c.outcome.error) << std::strerror(error.error);
        if (c.outcome.error != 0) {
            EXPECT_EQ(error.step, c.outcome.step);
        }
        EXPECT_EQ(entries(folder), c.outcome.entries);
        struct stat status {};
        if (c.outcome.target) {
            ASSERT_EQ(::lstat(target.c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode)) << "the target is the file itself, no link";
            EXPECT_EQ(read_whole_file(target), *c.outcome.target);
        }
        if (::lstat((folder + "/theirs").c_str(), &status) == 0) {
            EXPECT_EQ(read_whole_file(folder + "/theirs"), "theirs") << "written through a link";
        }
        EXPECT_NE(::lstat((folder + "/nowhere").c_str(), &status), 0) << "made through a dangling link";
        EXPECT_NE(::lstat((folder + "/made").c_str(), &status), 0) << "made through a dangling link";
    }
}

// A device or a FIFO is written into as it is, never replaced by a file, and nothing is made beside it.
TEST(FileInPlace, ADeviceOrAFifoIsWrittenStraightInto) {
    const std::string fifo = testing_support::process_temp_dir().file("in_place_fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes(200'000, 'p');  // more than a pipe holds: the reader must be reading meanwhile
    const struct {
        const char* title;
        std::string target;
        bool (*kind)(mode_t);
        PlaceStep step;
        int error;
    } cases[] = {
        {"/dev/null", "/dev/null", [](mode_t m) { return S_ISCHR(m); }, PlaceStep::create, 0},
        {"/dev/full: the write fails", "/dev/full", [](mode_t m) { return S_ISCHR(m); }, PlaceStep::write, ENOSPC},
        {"a FIFO a reader reads", fifo, [](mode_t m) { return S_ISFIFO(m); }, PlaceStep::create, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::vector<std::string> around = entries(platform::folder_of(c.target));
        std::string read;
        std::thread reader;
        if (c.target == fifo) {
            reader = std::thread([&] {
                const platform::Descriptor end = platform::open_file(fifo, O_RDONLY);
                if (end) platform::read_whole(end.get(), read);
            });
        }
        platform::PlaceError error;
        {
            platform::FileInPlace file(c.target);
            EXPECT_TRUE(file.direct());
            EXPECT_EQ(file.path(), c.target);
            error = file.error();
            if (!error) error = file.write(bytes);
            if (!error) error = file.commit();
        }
        if (reader.joinable()) reader.join();
        EXPECT_EQ(error.error, c.error) << std::strerror(error.error);
        if (c.error != 0) {
            EXPECT_EQ(error.step, c.step);
        }
        if (c.target == fifo) {
            EXPECT_TRUE(read == bytes) << read.size() << " bytes read";
        }
        struct stat status {};
        ASSERT_EQ(::lstat(c.target.c_str(), &status), 0);
        EXPECT_TRUE(c.kind(status.st_mode)) << "replaced by a file";
        EXPECT_EQ(entries(platform::folder_of(c.target)), around) << "something was left beside it";
    }
}

// Two writers into one target at once each write a file of their own: whichever renames last wins,
// and the target is always one of them whole.
TEST(FileInPlace, TwoWritersAtOnceNeverMix) {
    const std::string folder = testing_support::process_temp_dir().file("in_place_two");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string target = folder + "/page.html";
    const std::string first(100'000, 'a');
    const std::string second(70'000, 'b');  // shorter: a mix would leave the first's tail
    platform::FileInPlace one(target);
    platform::FileInPlace two(target);
    ASSERT_FALSE(one.error());
    ASSERT_FALSE(two.error());
    EXPECT_NE(one.path(), two.path());
    // Each half by turns, as two processes writing at once would.
    for (std::size_t half = 0; half < 2; ++half) {
        ASSERT_FALSE(one.write(std::string_view(first).substr(half * 50'000, 50'000)));
        ASSERT_FALSE(two.write(std::string_view(second).substr(half * 35'000, 35'000)));
    }
    ASSERT_FALSE(one.commit());
    EXPECT_TRUE(read_whole_file(target) == first);
    ASSERT_FALSE(two.commit());
    EXPECT_TRUE(read_whole_file(target) == second);
    EXPECT_EQ(entries(folder), std::vector<std::string>{"page.html"});

    // And on threads of their own, the same way.
    std::vector<std::thread> writers;
    for (const std::string* bytes : {&first, &second}) {
        writers.emplace_back([&target, bytes] {
            platform::FileInPlace file(target);
            for (std::size_t at = 0; at < bytes->size() && !file.error(); at += 1000) {
                EXPECT_FALSE(file.write(std::string_view(*bytes).substr(at, 1000)));
            }
            EXPECT_FALSE(file.commit());
        });
    }
    for (std::thread& writer : writers) writer.join();
    const std::string result = read_whole_file(target);
    EXPECT_TRUE(result == first || result == second) << result.size() << " bytes";
    EXPECT_EQ(entries(folder), std::vector<std::string>{"page.html"});
}

// A file written by someone else (the export's .part) put in place: synced, renamed, the folder
// synced; a failure names its step and leaves the file where it was.
TEST(PutInPlace, RenamesTheWrittenFileOntoTheTarget) {
    const struct {
        const char* title;
        bool written_exists;
        bool target_is_folder;
        PlaceStep step;
        int error;
        bool written_is_link = false;  // to a file beside it: never followed, never renamed into place
    } cases[] = {
        {"a written file", true, false, PlaceStep::create, 0},
        {"no written file", false, false, PlaceStep::open, ENOENT},
        {"a folder at the target", true, true, PlaceStep::rename, EISDIR},
        {"a link at the written name", false, false, PlaceStep::open, ELOOP, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string folder = testing_support::process_temp_dir().file("put_in_place" + std::to_string(n++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string written = folder + "/.day.csv.part";
        const std::string target = folder + "/day.csv";
        if (c.written_exists) write_file(written, "rows\n");
        if (c.written_is_link) {
            write_file(folder + "/elsewhere", "rows\n");
            ASSERT_EQ(::symlink("elsewhere", written.c_str()), 0);
        }
        if (c.target_is_folder) {
            ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
        }
        const platform::PlaceError error = platform::put_in_place(written, target);
        EXPECT_EQ(error.error, c.error) << std::strerror(error.error);
        if (c.error != 0) {
            EXPECT_EQ(error.step, c.step);
            EXPECT_EQ(entries(folder).size(), std::size_t{c.written_exists || c.written_is_link ? 2u : 0u});
        } else {
            EXPECT_EQ(entries(folder), std::vector<std::string>{"day.csv"});
            EXPECT_EQ(read_whole_file(target), "rows\n");
        }
    }
}

TEST(FileInPlace, TheFolderOfATarget) {
    EXPECT_EQ(platform::folder_of("page.html"), ".");
    EXPECT_EQ(platform::folder_of("/page.html"), "/");
    EXPECT_EQ(platform::folder_of("/a/b/page.html"), "/a/b");
    EXPECT_EQ(platform::folder_of("a/page.html"), "a");
}

}  // namespace
