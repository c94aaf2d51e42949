// The cancel of a job running on a thread of its own: what its waits between pages answer, and a
// whole job against a loopback server, cancelled while it waits between pages, while a download is
// under way and while it writes a page: each ends the job at once, with no request after the cancel.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "export_job/export_job.h"
#include "tests/support/loopback_server.h"
#include "tests/support/page_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using std::chrono::milliseconds;

struct WaitCase {
    const char* name;
    milliseconds duration;
    bool cancelled_before;
    bool expected;
};

class CancelWait : public testing::TestWithParam<WaitCase> {};

TEST_P(CancelWait, SaysWhetherTheCancelCame) {
    const WaitCase& c = GetParam();
    export_job::Cancel cancel;
    if (c.cancelled_before) cancel.request();
    EXPECT_EQ(cancel.wait_for(c.duration), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Waits, CancelWait,
                         testing::Values(WaitCase{"NoDelayNoCancel", milliseconds(0), false, false},
                                         WaitCase{"NoDelayAfterCancel", milliseconds(0), true, true},
                                         WaitCase{"NegativeAfterCancel", milliseconds(-5), true, true},
                                         WaitCase{"ShortDelayNoCancel", milliseconds(1), false, false},
                                         WaitCase{"LongDelayAfterCancel", std::chrono::hours(1), true, true}),
                         [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(CancelWait, ACancelFromAnotherThreadEndsALongWait) {
    export_job::Cancel cancel;
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(milliseconds(20));
        cancel.request();
    });
    // Would hang for an hour if the cancel did not wake it.
    EXPECT_TRUE(cancel.wait_for(std::chrono::hours(1)));
    canceller.join();
}

// Where the cancel comes.
enum class CancelAt {
    pause,     // page 1 written, the job waits an hour before page 2
    download,  // page 2 asked for; the server holds its answer back
    writing,   // page 1 being told as written, no pause before page 2
};

struct JobCancelCase {
    const char* name;
    CancelAt at;
    std::size_t requests;  // the server has these and no more when the job ends
};

class JobCancel : public testing::TestWithParam<JobCancelCase> {};

TEST_P(JobCancel, EndsTheJobAtOnceWithNoRequestAfterIt) {
    const JobCancelCase& c = GetParam();
    const testing_support::TestForum forum(200);
    testing_support::LoopbackServer server;
    // Page 2's answer waits until the test ends when the cancel comes during its download.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    server.set_handler([&](const httplib::Request& request, httplib::Response& response) {
        const int page = request.has_param("pn") ? std::stoi(request.get_param_value("pn")) : 1;
        if (c.at == CancelAt::download && page == 2) {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
        }
        response.set_content(testing_support::forum_page(forum, "cancel", page), "text/html; charset=GBK");
    });
    platform::Config config;
    config.web_host = server.host();
    config.image_host = std::string(testing_support::kTestImageHost);
    const testing_support::TempDir folder;
    export_job::JobRequest request;
    request.forum = "cancel";
    request.path = folder.file("out.csv");
    request.delay_ms = c.at == CancelAt::pause ? 3'600'000 : 0;  // an hour: the test hangs without the cancel

    export_job::Cancel cancel;
    export_job::JobEvents events;
    std::thread canceller;
    events.page_written = [&](const export_job::JobProgress& progress) {
        if (progress.page != 1) return;
        if (c.at == CancelAt::writing) {
            cancel.request();
            return;
        }
        canceller = std::thread([&] {
            // Once the job waits (the pause has begun, or page 2's request has reached the server).
            const std::size_t wanted = c.at == CancelAt::download ? 2 : 1;
            while (server.requests().size() < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancel.request();
        });
    };
    const export_job::JobEnd end = export_job::run_job(request, config, events, cancel);
    if (canceller.joinable()) canceller.join();
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();

    EXPECT_EQ(end.kind, export_job::JobEndKind::cancelled);
    EXPECT_EQ(end.pages_written, 1);
    EXPECT_EQ(end.members_in_file, 20);
    EXPECT_TRUE(end.continuable);
    EXPECT_EQ(end.retries, 0) << "a download the cancel ended is no failure to retry";
    // Nothing more is asked, not even a retry of the download the cancel ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.requests().size(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Moments, JobCancel,
                         testing::Values(JobCancelCase{"DuringThePauseBetweenPages", CancelAt::pause, 1},
                                         JobCancelCase{"DuringADownload", CancelAt::download, 2},
                                         JobCancelCase{"WhileAPageIsWritten", CancelAt::writing, 1}),
                         [](const testing::TestParamInfo<JobCancelCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
