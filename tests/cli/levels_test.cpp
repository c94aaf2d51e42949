// korvel-ranvik-cli levels, the real binary, against the sample server: one table of forums, each
// counted against the levels of every one of its members as the sample forum draws them, the pages
// read bounded by the search's, and what it says of a page out of order, a list that ends early, a
// ranking that moves, a 429 and a page without a count.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/drawn_levels.h"

namespace {

using nlohmann::json;
using testing_support::Completed;
using testing_support::drawn_levels;
using testing_support::run_to_completion;

TEST(CliLevels, EachForumIsCountedAsItsMembersAreFromAFewPages) {
    testing_support::RunningChild server(KR_SAMPLE_SERVER_PATH, {});
    const std::string host = testing_support::announced_host(server);
    ASSERT_FALSE(host.empty());
    const struct {
        const char* forum;
        std::int32_t counted;  // the ranks the counts cover
        const char* method;
        const char* said;  // on stderr
    } cases[] = {
        {"members-20000", 20000, "search", "levels complete: "},
        {"members-1", 1, "search", "1 of 1 pages read"},
        {"members-0", 0, "search", "1 of 1 pages read"},
        {"members-2000-reversed-p1", 2000, "read", "page 1: its levels are out of the ranking's order"},
        {"members-2000-endafter-p40", 800, "search", "the service lists pages up to 40 only"},
        {"members-601-toofast-p31-x1", 601, "search", "levels complete: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forum);
        const Completed run = run_to_completion(KR_CLI_PATH, {"levels", c.forum, "--delay", "0", "--format", "jsonl"},
                                                {{"KORVEL_RANVIK_WEB_HOST", host}});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        const json record = json::parse(run.out);
        EXPECT_EQ(record["forum"], c.forum);
        EXPECT_EQ(record["members"], c.counted);
        EXPECT_EQ(record["method"], c.method);
        const std::vector<std::int64_t> drawn = drawn_levels(c.forum, c.counted);
        for (int level = 1; level <= 18; ++level) {
            EXPECT_EQ(record["levels"][std::to_string(level)], drawn[static_cast<std::size_t>(level)]) << level;
        }
        const int pages = record["pages"];
        const int bound = 18 * static_cast<int>(std::ceil(std::log2(std::max(pages, 2)))) + 3;
        if (std::string(c.method) == "search") {
            EXPECT_LE(record["pages_read"].get<int>(), bound);
        } else {
            EXPECT_EQ(record["pages_read"], pages) << "every page, once one is out of order";
        }
    }
}

TEST(CliLevels, WhatCannotBeExactIsSaid) {
    testing_support::RunningChild server(KR_SAMPLE_SERVER_PATH, {});
    const std::string host = testing_support::announced_host(server);
    const Completed moving = run_to_completion(KR_CLI_PATH, {"levels", "members-2000-moving-p1", "--delay", "0"},
                                               {{"KORVEL_RANVIK_WEB_HOST", host}});
    EXPECT_EQ(moving.exit_status, 0) << moving.err;
    EXPECT_NE(moving.err.find("the ranking moved while it was read: a boundary between levels may be off"),
              std::string::npos)
        << moving.err;
    const Completed no_count = run_to_completion(KR_CLI_PATH, {"levels", "nocount-members-50", "--delay", "0"},
                                                 {{"KORVEL_RANVIK_WEB_HOST", host}});
    EXPECT_EQ(no_count.exit_status, 1);
    EXPECT_NE(no_count.err.find("page 1 states no member count"), std::string::npos) << no_count.err;
    EXPECT_EQ(no_count.out, "");
    const Completed csv = run_to_completion(KR_CLI_PATH, {"levels", "members-65", "--delay", "0", "--format", "csv"},
                                            {{"KORVEL_RANVIK_WEB_HOST", host}});
    ASSERT_EQ(csv.exit_status, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n', csv.out.find('\n') + 1) + 1), "level,members\n18,0\n");
    const Completed bad = run_to_completion(KR_CLI_PATH, {"levels", "members-65", "--from", "2"}, {});
    EXPECT_EQ(bad.exit_status, 2);
}

}  // namespace
