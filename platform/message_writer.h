// Messages formatted into a fixed buffer, without allocating, and handed on whenever the buffer is
// full and at the end: to a file descriptor with write(2), which a signal handler may do, or
// appended to a string (which allocates, so never in a signal handler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class MessageWriter {
public:
    explicit MessageWriter(int fd) : fd_(fd) {}
    explicit MessageWriter(std::string& out) : out_(&out) {}
    MessageWriter(const MessageWriter&) = delete;
    MessageWriter& operator=(const MessageWriter&) = delete;
    ~MessageWriter() { flush(); }

    MessageWriter& operator<<(std::string_view text);
    MessageWriter& operator<<(std::int64_t number);
    // `value` rounded to `decimals` places (0 to 3), "12.5"; a negative value or NaN as 0, and
    // one beyond 9e18 / 10^decimals as that.
    MessageWriter& fixed(double value, int decimals);
    // "1 page", "2 pages".
    MessageWriter& count(std::int64_t number, std::string_view one, std::string_view many);
    // "0.25 s" below ten seconds, "42 s" from there.
    MessageWriter& seconds(double value);
    void flush();

private:
    char buffer_[1024];
    std::size_t used_ = 0;
    int fd_ = -1;
    std::string* out_ = nullptr;
};

}  // namespace platform
