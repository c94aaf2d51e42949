// A file's content read whether it is kept compressed or not (platform/compressed_file.h): the kind
// told by the first bytes, zstd frames and gzip members one after another decoded whole, every damage
// (cut short, a changed byte, bytes after the end, a window too large) a fault of its kind and never
// a short read; a plain file compressed into one zstd frame with its size and checksum, and put in
// place beside itself without a temporary file left on failure or a link followed.
#include "platform/compressed_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/folder.h"
#include "tests/support/compressed_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

using platform::ContentFaultKind;
using platform::ContentKind;
using platform::ReadResult;
using testing_support::gzip_member;
using testing_support::read_whole_file;
using testing_support::write_temp_file;
using testing_support::zstd_frame;
using testing_support::zstd_skippable_frame;

// Content larger than a chunk and a read, so that frames, members and chunks end in different places.
std::string long_content() {
    // The loop stops once the content reaches 600,000 bytes. Each line carries a multi-byte name
    // and numbers of varying width, so the lines differ in length.
    std::string content;
    for (int i = 0; content.size() < 600'000; ++i)
        content += "f,1," + std::to_string(i) + ",名字" + std::to_string(i * 7919 % 10007) + ",5,90,-\n";
    return content;
}

// The result of `decode`: the kind the reader saw, everything it gave back, the result that ended
// the loop, and the size the header declared, if any.
struct Decoded {
    ContentKind kind = ContentKind::plain;
    std::string content;
    ReadResult last;
    std::optional<std::uint64_t> declared;
};

// Reads the file at `path` through a ContentReader to its end or its fault.
Decoded decode(const std::string& path) {
    // EXPECT rather than ASSERT lets a failed open still produce a Decoded, so the caller's checks
    // report it.
    const platform::Descriptor file = platform::open_file(path, O_RDONLY);
    EXPECT_TRUE(file) << path;
    platform::ContentReader reader;
    reader.open(file.get());
    Decoded decoded;
    // Kind and declared size are read right after `open`, before any `next` call.
    decoded.kind = reader.kind();
    decoded.declared = reader.declared_size();
    std::string chunk;
    for (;;) {
        decoded.last = reader.next(chunk);
        // The loop stops at the first end or fault, and `last` keeps it for the caller.
        if (decoded.last.status != ReadResult::Status::content) break;
        // A result with content status must bring a non-empty chunk.
        EXPECT_FALSE(chunk.empty());
        decoded.content += chunk;
    }
    return decoded;
}

TEST(ContentReader, ReadsPlainZstdAndGzipContentAlike) {
    const std::string content = long_content();
    // The split at 250,001 puts the boundary between frames or members away from round chunk
    // sizes.
    const std::string half_a = content.substr(0, 250'001), half_b = content.substr(250'001);
    const struct {
        const char* title;
        std::string bytes;
        ContentKind kind;
        std::optional<std::uint64_t> declared;
    } cases[] = {
        {"plain", content, ContentKind::plain, std::nullopt},
        {"zstd", zstd_frame(content), ContentKind::zstd, content.size()},
        {"zstd without its size", zstd_frame(content, {.content_size = false}), ContentKind::zstd, std::nullopt},
        {"zstd, two frames", zstd_frame(half_a) + zstd_frame(half_b), ContentKind::zstd, half_a.size()},
        {"zstd, skippable frames before, between and after",
         zstd_skippable_frame("x") + zstd_frame(half_a) + zstd_skippable_frame(std::string(70'000, 's')) +
             zstd_frame(half_b) + zstd_skippable_frame(""),
         ContentKind::zstd, std::nullopt},
        {"zstd of nothing", zstd_frame(""), ContentKind::zstd, 0},
        {"gzip", gzip_member(content), ContentKind::gzip, std::nullopt},
        {"gzip, two members", gzip_member(half_a) + gzip_member(half_b), ContentKind::gzip, std::nullopt},
        {"gzip, an empty member between", gzip_member(half_a) + gzip_member("") + gzip_member(half_b),
         ContentKind::gzip, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Decoded decoded = decode(write_temp_file("content", c.bytes));
        EXPECT_EQ(decoded.kind, c.kind);
        EXPECT_EQ(decoded.last.status, ReadResult::Status::end);
        // Only the empty frame decodes to nothing; every other case must give back the whole
        // content.
        const std::string expected = std::string_view(c.title) == "zstd of nothing" ? "" : content;
        EXPECT_EQ(decoded.content.size(), expected.size());
        // Comparing with == keeps a failure from printing both 600 KB strings; the size check
        // above gives the readable message.
        EXPECT_TRUE(decoded.content == expected);
        EXPECT_EQ(decoded.declared, c.declared);
    }
}

TEST(ContentReader, TellsTheKindByTheFirstBytesAlone) {
    // The kind comes from the first bytes alone. A signature counts only when all of its bytes are
    // there and exact, so a shorter prefix or one byte off is plain.
    EXPECT_EQ(platform::content_kind(""), ContentKind::plain);
    EXPECT_EQ(platform::content_kind("\x1F"), ContentKind::plain);
    EXPECT_EQ(platform::content_kind("\x1F\x8B"), ContentKind::gzip);
    EXPECT_EQ(platform::content_kind("\x28\xB5\x2F"), ContentKind::plain);
    EXPECT_EQ(platform::content_kind("\x28\xB5\x2F\xFD"), ContentKind::zstd);
    EXPECT_EQ(platform::content_kind("\x5A\x2A\x4D\x18"), ContentKind::zstd);
    EXPECT_EQ(platform::content_kind("\x5A\x2A\x4D\x19"), ContentKind::plain);
    EXPECT_EQ(platform::content_kind("forum,page"), ContentKind::plain);
    // A plain file named as a compressed one is read as it is: the name says nothing.
    const Decoded decoded = decode(write_temp_file("plain.csv.zst", "forum,page\n"));
    EXPECT_EQ(decoded.kind, ContentKind::plain);
    EXPECT_EQ(decoded.content, "forum,page\n");
}

TEST(ContentReader, DamagedContentIsAFaultOfItsKindNeverAShortRead) {
    const std::string content = long_content();
    const std::string zstd = zstd_frame(content);
    const std::string gzip = gzip_member(content);
    std::string zstd_changed = zstd;
    // XOR with 0x55 changes a byte in the middle of the compressed data without shortening it.
    zstd_changed[zstd.size() / 2] = static_cast<char>(zstd_changed[zstd.size() / 2] ^ 0x55);
    std::string gzip_crc = gzip;
    gzip_crc[gzip.size() - 6] = static_cast<char>(gzip_crc[gzip.size() - 6] ^ 1);  // the CRC, before the length
    std::string zstd_checksum = zstd;
    // A flipped bit in the frame's last byte spoils its checksum.
    zstd_checksum.back() = static_cast<char>(zstd_checksum.back() ^ 1);
    const struct {
        const char* title;
        std::string bytes;
        ContentFaultKind kind;
        // An empty string expects some words, whatever they are, since find("") always succeeds
        // once the words are known to be non-empty.
        const char* words;  // a piece of the library's words; nullptr: none expected
    } cases[] = {
        {"zstd: only the magic", zstd.substr(0, 4), ContentFaultKind::truncated, nullptr},
        {"zstd: cut in the header", zstd.substr(0, 7), ContentFaultKind::truncated, nullptr},
        {"zstd: cut in the middle", zstd.substr(0, zstd.size() / 2), ContentFaultKind::truncated, nullptr},
        {"zstd: cut before the checksum", zstd.substr(0, zstd.size() - 4), ContentFaultKind::truncated, nullptr},
        {"zstd: one byte short", zstd.substr(0, zstd.size() - 1), ContentFaultKind::truncated, nullptr},
        {"zstd: second frame cut", zstd + zstd.substr(0, 100), ContentFaultKind::truncated, nullptr},
        {"zstd: a byte changed in the middle", zstd_changed, ContentFaultKind::corrupt, ""},
        {"zstd: checksum wrong", zstd_checksum, ContentFaultKind::corrupt, "checksum"},
        {"zstd: bytes after the last frame", zstd + "garbage!", ContentFaultKind::corrupt, "frame descriptor"},
        {"zstd: a window larger than allowed",
         zstd_frame(content, {.content_size = false, .window_log = platform::kZstdWindowLogMax + 1}),
         ContentFaultKind::corrupt, "memory"},
        {"gzip: cut in the header", gzip.substr(0, 5), ContentFaultKind::truncated, nullptr},
        {"gzip: cut in the middle", gzip.substr(0, gzip.size() / 2), ContentFaultKind::truncated, nullptr},
        {"gzip: cut in the trailer", gzip.substr(0, gzip.size() - 3), ContentFaultKind::truncated, nullptr},
        {"gzip: CRC wrong", gzip_crc, ContentFaultKind::corrupt, "incorrect data check"},
        {"gzip: bytes after the last member", gzip + "garbage!", ContentFaultKind::corrupt, "header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Decoded decoded = decode(write_temp_file("damaged", c.bytes));
        // ASSERT stops this case when the read did not end in a fault, because the fault fields
        // below would mean nothing.
        ASSERT_EQ(decoded.last.status, ReadResult::Status::fault);
        EXPECT_EQ(decoded.last.fault.kind, c.kind);
        // Every damaged input starts either with the gzip byte 0x1F or with zstd bytes, and the
        // fault must name that content kind.
        EXPECT_EQ(decoded.last.fault.content, c.bytes[0] == '\x1F' ? ContentKind::gzip : ContentKind::zstd);
        // The fault's offset must lie within the bytes given.
        EXPECT_LE(decoded.last.fault.offset, c.bytes.size());
        if (c.words != nullptr) {
            EXPECT_NE(decoded.last.fault.words, "");
            EXPECT_NE(decoded.last.fault.words.find(c.words), std::string::npos) << decoded.last.fault.words;
        }
    }
}

TEST(ContentReader, AFaultStaysAndAReadErrorCarriesItsErrno) {
    const std::string folder = testing_support::process_temp_dir().file("a-folder");
    // A folder opened as a file fails when read, and the failure carries its errno.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    Decoded decoded = decode(folder);
    ASSERT_EQ(decoded.last.status, ReadResult::Status::fault);
    EXPECT_EQ(decoded.last.fault.kind, ContentFaultKind::read);
    EXPECT_EQ(decoded.last.fault.error, EISDIR);

    const platform::Descriptor file =
        platform::open_file(write_temp_file("cut", zstd_frame("abc").substr(0, 9)), O_RDONLY);
    platform::ContentReader reader;
    reader.open(file.get());
    std::string chunk;
    EXPECT_EQ(reader.next(chunk).fault.kind, ContentFaultKind::truncated);
    // A second `next` after a fault gives a fault again, not a later read.
    EXPECT_EQ(reader.next(chunk).status, ReadResult::Status::fault);
}

TEST(ContentReader, OpenedAgainAfterASeekReadsFromTheStart) {
    const std::string content = long_content();
    for (const std::string& bytes : {zstd_frame(content), gzip_member(content), content}) {
        const platform::Descriptor file = platform::open_file(write_temp_file("again", bytes), O_RDONLY);
        platform::ContentReader reader;
        reader.open(file.get());
        std::string chunk;
        ASSERT_EQ(reader.next(chunk).status, ReadResult::Status::content);
        // Seeking returns 0 here, back at the first byte.
        ASSERT_EQ(platform::seek_start(file.get()), 0);
        // Opening again on the same descriptor starts a new decode from the start, for each of the
        // three kinds.
        reader.open(file.get());
        std::string all;
        while (reader.next(chunk).status == ReadResult::Status::content) all += chunk;
        EXPECT_TRUE(all == content);
    }
}

TEST(CompressToZstd, WritesOneFrameWithItsSizeAndChecksum) {
    const std::string content = long_content();
    const std::string plain = write_temp_file("plain", content);
    const std::string compressed = testing_support::process_temp_dir().file("plain.zst");
    {
        const platform::Descriptor in = platform::open_file(plain, O_RDONLY);
        const platform::Descriptor out = platform::open_file(compressed, O_WRONLY | O_CREAT | O_TRUNC);
        // Compression level 3.
        const platform::CompressOutcome outcome = platform::compress_to_zstd(in.get(), out.get(), 3);
        // A false outcome means success; on failure its words are printed.
        ASSERT_FALSE(outcome) << outcome.words;
        EXPECT_EQ(outcome.plain_bytes, content.size());
        EXPECT_EQ(outcome.compressed_bytes, read_whole_file(compressed).size());
        // The repetitive content must shrink to less than a third of its size.
        EXPECT_LT(outcome.compressed_bytes, content.size() / 3);
    }
    const std::string frame = read_whole_file(compressed);
    // The frame header declares the exact plain size.
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), content.size());
    // The frame header descriptor, after the magic: bit 2 says a checksum ends the frame.
    ASSERT_GT(frame.size(), 4u);
    EXPECT_NE(static_cast<unsigned char>(frame[4]) & 0x04, 0);
    // The first frame spans the whole file, so the file holds exactly one frame.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());  // one frame
    EXPECT_TRUE(decode(compressed).content == content);
    // read_content_header gets the declared size from the header without decoding.
    EXPECT_EQ(platform::read_content_header(compressed).declared_size, content.size());
}

TEST(CompressToZstd, FailuresComeBackAsValues) {
    const std::string plain = write_temp_file("plain-for-failures", long_content());
    const platform::Descriptor in = platform::open_file(plain, O_RDONLY);
    // Written to a descriptor open for reading only.
    const platform::Descriptor read_only = platform::open_file(plain, O_RDONLY);
    // Writing to a read-only descriptor fails with EBADF, reported as a write failure.
    platform::CompressOutcome outcome = platform::compress_to_zstd(in.get(), read_only.get(), 3);
    EXPECT_EQ(outcome.kind, platform::CompressOutcome::Kind::write);
    EXPECT_EQ(outcome.error, EBADF);
    // Read from a folder.
    const platform::Descriptor folder = platform::open_file(testing_support::process_temp_dir().path(), O_RDONLY);
    const platform::Descriptor out = platform::open_file("/dev/null", O_WRONLY);
    // Reading a folder fails with EISDIR, reported as a read failure.
    outcome = platform::compress_to_zstd(folder.get(), out.get(), 3);
    EXPECT_EQ(outcome.kind, platform::CompressOutcome::Kind::read);
    EXPECT_EQ(outcome.error, EISDIR);
    // A regular file whose size says 0 and which reads more: the pledged size is held to.
    const platform::Descriptor proc = platform::open_file("/proc/self/status", O_RDONLY);
    // The library reports the broken pledge as a library fault with words.
    outcome = platform::compress_to_zstd(proc.get(), out.get(), 3);
    EXPECT_EQ(outcome.kind, platform::CompressOutcome::Kind::library);
    EXPECT_NE(outcome.words, "");
}

std::vector<std::string> entries(const std::string& folder) {
    // list_folder returns 0 on success. The names are sorted, so whole listings can be compared.
    std::vector<std::string> names;
    EXPECT_EQ(platform::list_folder(folder, names), 0) << folder;
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CompressedCopy, PutInPlaceBesideThePlainFileWhichGoesOnlyOnceItIs) {
    const testing_support::TempDir dir("korvel-ranvik-compressed");
    const std::string content = long_content();
    const std::string plain = dir.file("2026-12-14.csv"), target = dir.file("2026-12-14.csv.zst");
    {
        const platform::Descriptor file = platform::open_file(plain, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(::write(file.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
    }
    // put_compressed_copy keeps the plain file beside the new compressed one.
    platform::CompressedCopy copy = platform::put_compressed_copy(plain, target);
    // A failure prints the failed step as a number.
    ASSERT_FALSE(copy) << static_cast<int>(copy.step);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"2026-12-14.csv", "2026-12-14.csv.zst"}));
    EXPECT_TRUE(decode(target).content == content);

    // The target is removed first, so replace_with_compressed is seen to create it anew.
    ASSERT_EQ(::unlink(target.c_str()), 0);
    copy = platform::replace_with_compressed(plain, target);
    ASSERT_FALSE(copy) << static_cast<int>(copy.step);
    // Only the compressed file remains; the plain one is gone and no temporary file is left.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"2026-12-14.csv.zst"}));
    EXPECT_TRUE(decode(target).content == content);
}

TEST(CompressedCopy, AFailureLeavesNoTemporaryFileAndTheTargetAsItWas) {
    const testing_support::TempDir dir("korvel-ranvik-compressed");
    const std::string plain = dir.file("p.csv"), target = dir.file("p.csv.zst");
    // The lambda writes `bytes` to `path`, creating or truncating the file.
    const auto write = [](const std::string& path, const std::string& bytes) {
        const platform::Descriptor file = platform::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    write(plain, "forum,page\n");
    write(dir.file("theirs"), "somebody else's");

    // A link at the target is replaced by the file; what it points to stays as it was.
    ASSERT_EQ(::symlink(dir.file("theirs").c_str(), target.c_str()), 0);
    platform::CompressedCopy copy = platform::put_compressed_copy(plain, target);
    ASSERT_FALSE(copy);
    EXPECT_EQ(read_whole_file(dir.file("theirs")), "somebody else's");
    struct stat status {};
    // lstat examines the target name itself, so a regular file here means the link was replaced,
    // not written through.
    ASSERT_EQ(::lstat(target.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(decode(target).content, "forum,page\n");

    // A link as the plain file is never read through, nor removed.
    ASSERT_EQ(::symlink(plain.c_str(), dir.file("link.csv").c_str()), 0);
    // Opening the plain file fails with ELOOP, so the link is not followed and nothing is removed.
    copy = platform::replace_with_compressed(dir.file("link.csv"), dir.file("link.csv.zst"));
    EXPECT_EQ(copy.step, platform::CompressedCopy::Step::open_plain);
    EXPECT_EQ(copy.error, ELOOP);

    // Compressing fails once the temporary file is made (the source reads more than its size).
    copy = platform::replace_with_compressed("/proc/self/status", dir.file("status.zst"));
    EXPECT_EQ(copy.step, platform::CompressedCopy::Step::compress);
    EXPECT_EQ(copy.compress.kind, platform::CompressOutcome::Kind::library);

    // No folder to make the temporary file in.
    copy = platform::replace_with_compressed(plain, dir.file("missing/p.csv.zst"));
    EXPECT_EQ(copy.step, platform::CompressedCopy::Step::create);
    EXPECT_EQ(copy.place.error, ENOENT);

    // After all four calls the folder holds only what was there before plus the first target. No
    // temporary file remains, and neither link.csv.zst nor status.zst was made.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link.csv", "p.csv", "p.csv.zst", "theirs"}));
    EXPECT_EQ(read_whole_file(plain), "forum,page\n");
}

}  // namespace
