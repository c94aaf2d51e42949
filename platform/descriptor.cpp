/*
 * Wraps POSIX calls on descriptors and paths so that each returns an errno (or an empty Descriptor
 * with errno set) instead of throwing. Descriptor owns one number and closes it in reset, which
 * both the destructor and move assignment go through. open_regular_file builds on open_file and
 * file_size: it opens without following a link or blocking, then closes whatever is not a regular
 * file. The stat-based queries share size_of, which turns a struct stat into a FileSize.
 */
#include "platform/descriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fd_io.h"

namespace platform {

// Without the self-move check, reset would close the descriptor that is then taken back from
// itself.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Descriptor::reset() noexcept {
    // close's result is dropped here; a caller that needs it uses release and closes the number
    // itself.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void open_standard_descriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // F_GETFD failing with EBADF is what marks the number as closed; any other outcome leaves
        // it alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open(2) takes the lowest free number, which is this one: the ones below it are open.
        const int null = ::open("/dev/null", O_RDWR);
        // When /dev/null lands on another number, it is moved onto this one and its own number
        // freed. When it lands here, it simply stays open.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

Descriptor open_file(const std::string& path, int flags, mode_t mode) {
    return Descriptor(retry_interrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
}

RegularFile open_regular_file(const std::string& path, int flags, mode_t mode) {
    RegularFile opened;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer (and for writing, for
    // a reader) for ever. A regular file ignores it.
    opened.file = open_file(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (!opened.file) {
        // errno is taken at once, before anything else can change it.
        opened.error = errno;
        // O_NOFOLLOW answers a link with ELOOP; a folder opened for writing answers EISDIR.
        opened.other_kind = opened.error == ELOOP || opened.error == EISDIR || opened.error == ENXIO;
        return opened;
    }
    // An open that succeeded on a FIFO opened for reading, or on a device, is closed here. `error`
    // stays 0 and `other_kind` is set.
    if (!file_size(opened.file.get()).regular) {
        opened.file = Descriptor();
        opened.other_kind = true;
    }
    return opened;
}

std::optional<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

int lock_exclusive(int fd) noexcept {
    // With LOCK_NB, a lock held elsewhere fails at once with EWOULDBLOCK instead of waiting.
    return retry_interrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 ? 0 : errno;
}

namespace {

FileSize size_of(const struct stat& status) noexcept {
    // Anything but a regular file gives a default FileSize: error 0, not regular, and size and
    // times 0.
    if (!S_ISREG(status.st_mode)) return {};
    const std::int64_t seconds = status.st_mtim.tv_sec;
    // modified_ns joins the two fields: 12 s and 500 ns give 12,000,000,500.
    return {0, true, static_cast<std::uint64_t>(status.st_size), seconds,
            seconds * 1'000'000'000 + status.st_mtim.tv_nsec};
}

}  // namespace

FileSize file_size(int fd) noexcept {
    struct stat status {};
    // On failure only `error` is set; regular stays false and the other fields stay 0.
    if (::fstat(fd, &status) != 0) return {errno, false, 0};
    return size_of(status);
}

FileSize file_size(const std::string& path) noexcept {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {errno, false, 0};
    return size_of(status);
}

FileSize file_size_here(const std::string& path) noexcept {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {errno, false, 0};
    return size_of(status);
}

bool same_file(const std::string& a, const std::string& b) noexcept {
    struct stat first {};
    struct stat second {};
    // Both stats must succeed, so a missing name gives false rather than an errno.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool same_file(int fd, const std::string& path) noexcept {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

int sync_file(int fd) noexcept {
    return retry_interrupted([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

int rename_file(const std::string& from, const std::string& to) noexcept {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_no_replace(const std::string& from, const std::string& to) noexcept {
    // renameat2 with RENAME_NOREPLACE makes the existence check and the rename one step. Both
    // paths are resolved against the working folder.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int cut_file(int fd, std::uint64_t bytes) noexcept {
    return retry_interrupted([&] { return ::ftruncate(fd, static_cast<off_t>(bytes)); }) == 0 ? 0 : errno;
}

// The offset SEEK_END returns is the file's size.
off_t seek_end(int fd) noexcept { return ::lseek(fd, 0, SEEK_END); }

off_t seek_start(int fd) noexcept { return ::lseek(fd, 0, SEEK_SET); }

// Reads from the current offset in 64 KiB steps into a buffer on the stack.
int read_whole(int fd, std::string& out, std::size_t cap) {
    char buffer[65536];
    std::size_t read = 0;
    for (;;) {
        const ssize_t n = read_some(fd, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) return errno;
        read += static_cast<std::size_t>(n);
        out.append(buffer, static_cast<std::size_t>(n));
        // The cap is checked after appending, so `out` may hold up to one buffer beyond it. With
        // cap 100 and a first read of 150 bytes, EFBIG comes back with all 150 bytes in `out`.
        if (read > cap) return EFBIG;
    }
}

}  // namespace platform
