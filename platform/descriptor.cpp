#include "platform/descriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"

namespace platform {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Descriptor::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Descriptor open_file(const std::string& path, int flags, mode_t mode) {
    return Descriptor(retry_interrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
}

std::optional<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

int lock_exclusive(int fd) noexcept {
    return retry_interrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 ? 0 : errno;
}

FileSize file_size(int fd) noexcept {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return {errno, false, 0};
    if (!S_ISREG(status.st_mode)) return {};
    return {0, true, static_cast<std::uint64_t>(status.st_size)};
}

int cut_file(int fd, std::uint64_t bytes) noexcept {
    return retry_interrupted([&] { return ::ftruncate(fd, static_cast<off_t>(bytes)); }) == 0 ? 0 : errno;
}

off_t seek_end(int fd) noexcept { return ::lseek(fd, 0, SEEK_END); }

off_t seek_start(int fd) noexcept { return ::lseek(fd, 0, SEEK_SET); }

int read_whole(int fd, std::string& out, std::size_t cap) {
    char buffer[65536];
    std::size_t read = 0;
    for (;;) {
        const ssize_t n = read_some(fd, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) return errno;
        read += static_cast<std::size_t>(n);
        out.append(buffer, static_cast<std::size_t>(n));
        if (read > cap) return EFBIG;
    }
}

}  // namespace platform
