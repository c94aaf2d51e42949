// The fixture of track's tests: a sample server, a folder of tracked forums, and what `export`
// writes of a forum for comparing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace track_testing {

using testing_support::Completed;
using testing_support::read_whole_file;
using testing_support::run_to_completion;
using testing_support::RunningChild;
using testing_support::TempDir;

inline const std::string kCli = KR_CLI_PATH;
namespace fs = std::filesystem;

inline std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

// ".DATE.EXT.part": today's snapshot being written (built by appending: GCC 12 warns wrongly,
// -Wrestrict, about a one-letter literal + std::string).
inline std::string todays_part(const std::string& extension = "csv") {
    std::string name = ".";
    name += today();
    name += "." + extension + ".part";
    return name;
}

// The files of a folder, hidden ones included, sorted; not the folder's lock and record, which
// tests of them look at themselves.
inline std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != ".lock" && name != "record.jsonl") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Track : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = testing_support::announced_host(server_);
        ASSERT_FALSE(host_.empty()) << "the sample server did not say where it listens";
    }

    Completed track(const std::string& forum, std::vector<std::string> options = {},
                    testing_support::EnvironmentChanges environment = {}) {
        std::vector<std::string> arguments = {"track", forum, "--dir", dir_.path(), "--delay", "0"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        environment.emplace("KORVEL_RANVIK_WEB_HOST", host_);
        return run_to_completion(kCli, arguments, environment);
    }

    // What `export` writes of the forum, from a server of its own (its request counts fresh).
    std::string exported(const std::string& forum, const std::string& format = "csv") {
        RunningChild server(KR_SAMPLE_SERVER_PATH, {});
        const std::string host = testing_support::announced_host(server);
        const std::string file = dir_.file("export-" + std::to_string(exports_++) + "." + format);
        const Completed run = run_to_completion(kCli, {"export", forum, "--delay", "0", "--format", format, "-o", file},
                                                {{"KORVEL_RANVIK_WEB_HOST", host}});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        const std::string bytes = read_whole_file(file);
        fs::remove(file);
        return bytes;
    }

    std::string folder(const std::string& forum_folder) const { return dir_.file(forum_folder); }

    RunningChild server_{KR_SAMPLE_SERVER_PATH, {}};
    std::string host_;
    TempDir dir_{"korvel-ranvik-track"};
    int exports_ = 0;
};

}  // namespace track_testing
