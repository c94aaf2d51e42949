// Files and pipes by their descriptors: one owner that closes a descriptor on every path, and the
// few calls the tool makes on them and on their names (open, lock, size, cut, read whole, sync,
// rename, remove), each returning errno rather than throwing, so that every caller words its own
// message; and the standard descriptors a program must find open before it opens anything.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// A file descriptor, closed when it goes (or is reset). Empty: -1.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes the descriptor now (async-signal-safe).
    void reset() noexcept;
    // Hands the descriptor over without closing it (-1 when empty): the caller closes it, and sees
    // what close(2) says.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Opens whichever of the standard descriptors 0, 1 and 2 is closed on /dev/null. Called first
// thing in main: a program started with one of them closed (`2>&-`) would otherwise get that
// number for the next file it opens, and its messages meant for stderr would land in its output
// file (or in a socket). Async-signal-safe; failures are left as they are (nothing to say them on).
void open_standard_descriptors() noexcept;

// open(2), the descriptor closed on exec: empty, with errno set, when it fails.
Descriptor open_file(const std::string& path, int flags, mode_t mode = 0666);

// A regular file opened (or made, with O_CREAT in `flags`) without following a link at `path` and
// without waiting on a FIFO: `other_kind` when `path` is a link, a FIFO, a device or a folder (then
// nothing is opened, and nothing written through it), else `error` (the errno) when the open failed.
struct RegularFile {
    Descriptor file;
    int error = 0;
    bool other_kind = false;
};
RegularFile open_regular_file(const std::string& path, int flags, mode_t mode = 0666);

// pipe2(2), both ends closed on exec; std::nullopt, with errno set, when it fails.
struct Pipe {
    Descriptor read_end;
    Descriptor write_end;
};
std::optional<Pipe> make_pipe();

// An exclusive lock on the whole file (flock), held until the descriptor closes, without waiting:
// 0, or the errno (EWOULDBLOCK: another descriptor holds it).
int lock_exclusive(int fd) noexcept;

// What fstat says of the file: its size when it is a regular file (0 for anything else), or the
// errno.
struct FileSize {
    int error = 0;
    bool regular = false;
    std::uint64_t bytes = 0;
    std::int64_t modified = 0;     // the time of its last write, in seconds since the epoch
    std::int64_t modified_ns = 0;  // the same in nanoseconds, as precise as the file system keeps it
};
FileSize file_size(int fd) noexcept;
// The same of the file at `path` (stat(2), links followed): ENOENT when there is none.
FileSize file_size(const std::string& path) noexcept;

// The same of the file at `path` itself (lstat(2): a link is not followed, and is no regular file).
FileSize file_size_here(const std::string& path) noexcept;

// Whether `fd` is the file that `path` names now (the same device and inode): false when the name
// is gone or names another file since the descriptor was opened.
bool same_file(int fd, const std::string& path) noexcept;
// Whether the two paths name one file now (links followed): false when either names nothing.
bool same_file(const std::string& a, const std::string& b) noexcept;

// fsync(2): 0, or the errno.
int sync_file(int fd) noexcept;

// rename(2), replacing what `to` names: 0, or the errno.
int rename_file(const std::string& from, const std::string& to) noexcept;

// rename(2) that never replaces: EEXIST when `to` names something already.
int rename_no_replace(const std::string& from, const std::string& to) noexcept;

// unlink(2): 0, or the errno.
int remove_file(const std::string& path) noexcept;

// Cuts the file to `bytes` (ftruncate): 0, or the errno.
int cut_file(int fd, std::uint64_t bytes) noexcept;

// Moves to the end (the offset there) or to the start (0) of the file; -1 with errno set.
off_t seek_end(int fd) noexcept;
off_t seek_start(int fd) noexcept;

// Reads from `fd` to its end, appending to `out`: 0, or the errno of the read that failed; EFBIG
// (with `out` holding what was read) as soon as more than `cap` bytes arrive.
int read_whole(int fd, std::string& out, std::size_t cap = SIZE_MAX);

}  // namespace platform
