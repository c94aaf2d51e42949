// A file's content whether it is kept compressed or not: read back from zstd frames, from gzip
// members or from the bytes as they are, told apart by the file's first bytes (never by its name),
// and a plain file written as one zstd frame and put in place beside it. Faults come back as values
// (a kind, an errno, the compression library's own words), never as sentences or exceptions, so
// that every caller words its own message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_in_place.h"

namespace platform {

// How a file's content is stored, as its first bytes say.
enum class ContentKind {
    plain,  // anything else: the bytes are the content
    zstd,   // zstd frames (28 B5 2F FD) or skippable frames (5? 2A 4D 18), one after another
    gzip,   // gzip members (1F 8B), one after another
};

// The kind `first_bytes` (the start of a file, at least 4 bytes unless the file is shorter) say.
ContentKind content_kind(std::string_view first_bytes) noexcept;

// What went wrong reading the content.
enum class ContentFaultKind {
    read,       // read(2) failed: `error` is its errno
    truncated,  // the input ends inside a zstd frame or a gzip member
    corrupt,    // the compressed bytes are damaged, or something follows the last frame or member:
                // `words` are the library's (a window too large to decode within the memory
                // allowed is one of them)
};

struct ContentFault {
    ContentFaultKind kind = ContentFaultKind::read;
    ContentKind content = ContentKind::plain;  // what was being read
    int error = 0;                             // read: the errno
    std::string words;                         // corrupt: libzstd's or zlib's description
    std::uint64_t offset = 0;                  // how far into the file the fault was found
};

// One step of a ContentReader: some content (in the chunk), the end of the content, or a fault.
struct ReadResult {
    enum class Status { content, end, fault };
    Status status = Status::end;
    ContentFault fault;  // for Status::fault
};

// The largest zstd window a frame may ask for (2^27 bytes, 128 MiB): what the zstd tool itself
// decodes without being told --memory. A frame that asks for more is corrupt for us, so that a
// hostile file cannot make the reader take gigabytes.
inline constexpr int kZstdWindowLogMax = 27;

// Pulls a file's content in chunks: each next() decodes as much as one chunk (at most 128 KiB), so
// that memory stays bounded whatever the file's size. The descriptor is the caller's and is read
// from its current offset; to read again, the caller seeks back and opens again.
class ContentReader {
public:
    ContentReader();
    ~ContentReader();
    ContentReader(const ContentReader&) = delete;
    ContentReader& operator=(const ContentReader&) = delete;

    // Starts on `fd`: reads its first bytes to tell the kind (a read that fails is the first
    // next()'s fault). Any earlier reading is forgotten.
    void open(int fd);
    ContentKind kind() const noexcept;
    // The content's size as the first zstd frame's header gives it, before anything is read
    // (std::nullopt: not said, a skippable frame first, or not zstd). Only the first frame's: a
    // file of several frames holds more.
    std::optional<std::uint64_t> declared_size() const;
    // Replaces `chunk` with the next content: Status::content (never empty), then Status::end once
    // all is read, or Status::fault (and the same fault again on every later call).
    ReadResult next(std::string& chunk);

    class Decoder;

private:
    std::unique_ptr<Decoder> decoder_;
};

// What the header of the file at `path` says without decoding it or moving anybody's offset: the
// kind and, for zstd, the first frame's content size when given (as declared_size() above). An errno
// when it cannot be opened or read; a FIFO or device says nothing (plain, no error).
struct ContentHeader {
    int error = 0;
    ContentKind kind = ContentKind::plain;
    std::optional<std::uint64_t> declared_size;
};
ContentHeader read_content_header(const std::string& path);

// The outcome of writing a zstd frame.
struct CompressOutcome {
    enum class Kind {
        done,
        read,     // reading the plain input failed: `error`
        write,    // writing the frame failed: `error`
        library,  // libzstd refused (a source that changed size as it was read, say): `words`
    };
    Kind kind = Kind::done;
    int error = 0;
    std::string words;
    std::uint64_t plain_bytes = 0;       // content read
    std::uint64_t compressed_bytes = 0;  // frame written
    explicit operator bool() const noexcept { return kind != Kind::done; }
};

// The level snapshots are written at. Measured on snapshots of 100,000 members (4 to 6 MB of CSV):
// level 9 takes about 0.1 s and makes CSV 3.7 to 4.2 times smaller; level 19 takes about 2 s and
// makes it 4.8 times smaller (JSON Lines 11 times). A snapshot is compressed once, by the track of
// the day after, whose walk of the same 5,000 pages takes well over an hour at the service's pace:
// two seconds more is nothing there, and a year of snapshots is a seventh smaller on disk.
// Decompressing is as fast at either level.
inline constexpr int kSnapshotZstdLevel = 19;

// Writes the content read from `in_fd` (to its end, from its current offset) to `out_fd` as one
// zstd frame at `level`, with its checksum, and its content size in the header when `in_fd` is a
// regular file (its size then pledged: a file that grows or shrinks meanwhile is a library fault).
CompressOutcome compress_to_zstd(int in_fd, int out_fd, int level);

// The outcome of putting a compressed copy in place: which step failed and how.
struct CompressedCopy {
    enum class Step {
        done,
        open_plain,    // the plain file cannot be opened (`error`; ELOOP: a link, FIFO or device)
        create,        // the temporary file cannot be made (`place`)
        compress,      // reading, compressing or writing (`compress`)
        place,         // syncing, renaming, syncing the folder (`place`)
        remove_plain,  // the copy is in place; the plain file cannot be removed (`error`)
    };
    Step step = Step::done;
    int error = 0;
    PlaceError place;
    CompressOutcome compress;
    explicit operator bool() const noexcept { return step != Step::done; }
};

// Writes a zstd copy of the plain file `plain` as `target` ("DATE.csv.zst" beside "DATE.csv") through a
// FileInPlace: a temporary file beside `target`, made exclusively and never through a link, synced,
// renamed onto `target`, the folder synced. On failure nothing is left but what was there; `plain`
// is never touched. `plain` itself is opened without following a link.
CompressedCopy put_compressed_copy(const std::string& plain, const std::string& target, int level = kSnapshotZstdLevel);

// The whole move: put_compressed_copy, then, only once the copy is in place, `plain` removed and
// the folder synced again. A crash between the two leaves both; whoever lists them prefers the plain
// one (analysis::folder_snapshots does).
CompressedCopy replace_with_compressed(const std::string& plain, const std::string& target,
                                       int level = kSnapshotZstdLevel);

}  // namespace platform
