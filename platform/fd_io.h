// Reading and writing file descriptors with write(2) and read(2), a call that a signal interrupts
// (EINTR) made again: the one place the tool retries an interrupted call. Nothing here allocates
// or takes a lock, so a signal handler may write through write_all.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace platform {

// Calls `call` (a system call returning -1 on failure) again for as long as it fails with EINTR.
template <typename Call>
auto retry_interrupted(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Writes all of `bytes` to `fd`: 0 when written, else the errno of the write that failed.
// Async-signal-safe.
int write_all(int fd, std::string_view bytes) noexcept;

// One read of at most `size` bytes into `buffer`: the number of bytes read, 0 at the end of the
// file, -1 with errno set when the read failed. Async-signal-safe.
ssize_t read_some(int fd, char* buffer, std::size_t size) noexcept;

}  // namespace platform
