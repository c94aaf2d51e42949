/*
 * Wraps write(2) and read(2) in retry_interrupted: write_all loops until every byte is out, and
 * read_some reads once.
 */
#include "platform/fd_io.h"

#include <unistd.h>

namespace platform {

int write_all(int fd, std::string_view bytes, const std::atomic<int>* stop) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); }, stop);
        if (n < 0) return errno;
        // Short writes go on from where they stopped.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

ssize_t read_some(int fd, char* buffer, std::size_t size) noexcept {
    return retry_interrupted([&] { return ::read(fd, buffer, size); });
}

}  // namespace platform
