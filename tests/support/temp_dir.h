// A temporary directory of the test's own, so that two test runs on one machine (a developer's
// and CI's) never meet in the shared temporary folder, and nothing is left there afterwards.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
public:
    // Makes a fresh directory under $TMPDIR (or /tmp) with mkdtemp, named "<prefix>.XXXXXX".
    // Ends the process with a message when none can be made: a test without it would write elsewhere.
    explicit TempDir(std::string_view prefix = "korvel-ranvik-test");
    // Removes the directory and everything in it; only in the process that made it, so that a
    // forked child that exits does not take it away from its parent.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside it.
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
    pid_t owner_;
};

// The test process's own directory: made at first use, removed when the process exits.
const TempDir& process_temp_dir();

// Writes `bytes` into the file `name` of process_temp_dir() (replacing it) and returns its path;
// ends the process with a message when it cannot be written.
std::string write_temp_file(std::string_view name, std::string_view bytes);

}  // namespace testing_support
