// The cancel of a job running on a thread of its own: what its waits between pages answer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "export_job/export_job.h"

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

}  // namespace
