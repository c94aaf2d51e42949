// A loopback server's answer held back until the test releases it, to make a download wait for as
// long as the test needs. The server's handler and the test share it (through a shared_ptr), since
// the handler may still be waking up when the test ends; a wait gives up after `longest`, so a
// test that fails before releasing it never hangs the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_support {

class HeldAnswer {
public:
    explicit HeldAnswer(std::chrono::milliseconds longest = std::chrono::seconds(10)) : longest_(longest) {}

    // On the server's thread: returns once released, or after the longest wait.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, longest_, [this] { return released_; });
    }

    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const std::chrono::milliseconds longest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
};

}  // namespace testing_support
