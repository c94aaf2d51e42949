// Reading and writing file descriptors with write(2) and read(2), a call that a signal interrupts
// (EINTR) made again unless the caller's stop flag says the signal asked to stop: the one place
// the tool retries an interrupted call. Nothing here allocates or takes a lock, so a signal
// handler may write through write_all.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string_view>

namespace platform {

// Calls `call` (a system call returning -1 on failure) again for as long as it fails with EINTR,
// except once `stop` (when given) is non-zero: then the EINTR is returned. A signal handler that
// sets the flag, installed without SA_RESTART, so ends a call that would block for ever (a write
// to a pipe whose reader stalls).
template <typename Call>
auto retry_interrupted(Call call, const std::atomic<int>* stop = nullptr) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR && (stop == nullptr || stop->load() == 0));
    return result;
}

// Writes all of `bytes` to `fd`: 0 when written, else the errno of the write that failed (EINTR
// when `stop` turned non-zero during a write that a signal interrupted). Async-signal-safe.
int write_all(int fd, std::string_view bytes, const std::atomic<int>* stop = nullptr) noexcept;

// One read of at most `size` bytes into `buffer`: the number of bytes read, 0 at the end of the
// file, -1 with errno set when the read failed. Async-signal-safe.
ssize_t read_some(int fd, char* buffer, std::size_t size) noexcept;

}  // namespace platform
