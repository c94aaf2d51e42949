#include "platform/compressed_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/descriptor.h"
#include "platform/fd_io.h"
#include "platform/folder.h"

namespace platform {

namespace {

// What one read(2) asks for, and what one chunk of content holds at most.
constexpr std::size_t kInputBytes = 1 << 17;
constexpr std::size_t kChunkBytes = 1 << 16;
// A zstd frame header is at most 18 bytes; a gzip member's magic is 2, a zstd frame's 4.
constexpr std::size_t kMagicBytes = 4;
constexpr std::size_t kFrameHeaderBytes = 18;

std::uint32_t little_endian32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The content size a zstd frame at the start of `bytes` declares; a skippable frame declares none
// (the library would say 0 of it).
std::optional<std::uint64_t> declared_frame_size(std::string_view bytes) {
    if (bytes.size() < kMagicBytes || little_endian32(bytes) != ZSTD_MAGICNUMBER) return std::nullopt;
    const unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
    return size;
}

ReadResult content() { return {ReadResult::Status::content, {}}; }
ReadResult end_of_content() { return {ReadResult::Status::end, {}}; }

}  // namespace

ContentKind content_kind(std::string_view first_bytes) noexcept {
    if (first_bytes.size() >= 2 && first_bytes[0] == '\x1F' && first_bytes[1] == '\x8B') return ContentKind::gzip;
    if (first_bytes.size() < kMagicBytes) return ContentKind::plain;
    const std::uint32_t magic = little_endian32(first_bytes);
    if (magic == ZSTD_MAGICNUMBER || (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START) {
        return ContentKind::zstd;
    }
    return ContentKind::plain;
}

// The input side every kind shares: the descriptor, a buffer of what was read and not yet decoded,
// and the fault once there is one (repeated on every later call, as the reader promises).
class ContentReader::Decoder {
public:
    Decoder(int fd, ContentKind kind) : fd_(fd), kind_(kind) {}
    virtual ~Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    ContentKind kind() const noexcept { return kind_; }
    std::string_view buffered() const noexcept { return std::string_view(input_).substr(position_); }

    // Reads until at least `bytes` are buffered or the file ends; false when a read failed.
    bool fill_to(std::size_t bytes) {
        while (buffered().size() < bytes && !at_end_) {
            if (!read_more()) return false;
        }
        return true;
    }

    ReadResult next(std::string& chunk) {
        if (fault_) return {ReadResult::Status::fault, *fault_};
        if (read_failed_) return read_fault();
        chunk.clear();
        return decode(chunk);
    }

    // Takes over what `probe` read to tell the kind, so that nothing is read twice.
    void take_over(Decoder&& probe) {
        input_ = std::move(probe.input_);
        position_ = probe.position_;
        offset_ = probe.offset_;
        at_end_ = probe.at_end_;
    }

protected:
    virtual ReadResult decode(std::string& chunk) = 0;

    // Reads the next bytes after what is buffered (what is decoded already is let go first);
    // false when the read failed (the fault is kept for the caller).
    bool read_more() {
        input_.erase(0, position_);
        position_ = 0;
        const std::size_t kept = input_.size();
        input_.resize(kept + kInputBytes);
        const ssize_t n = read_into(input_.data() + kept, kInputBytes);
        input_.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        return n >= 0;
    }

    // One read into `buffer`: the bytes read, 0 at the end, -1 when it failed (the fault kept).
    // The bytes come after everything buffered, so only read_more, or a decoder with nothing
    // buffered that takes them at once (then it says so with consumed_unbuffered), reads here.
    ssize_t read_into(char* buffer, std::size_t size) {
        const ssize_t n = read_some(fd_, buffer, size);
        if (n < 0) {
            read_error_ = errno;
            read_failed_ = true;
            return n;
        }
        at_end_ = n == 0;
        return n;
    }
    void consumed_unbuffered(std::size_t bytes) { offset_ += bytes; }

    void consumed(std::size_t bytes) {
        position_ += bytes;
        offset_ += bytes;
    }
    bool at_end() const noexcept { return at_end_; }
    ReadResult read_fault() { return fail(ContentFaultKind::read, read_error_); }

    ReadResult fail(ContentFaultKind kind, int error = 0, std::string words = {}) {
        fault_ = ContentFault{kind, kind_, error, std::move(words), offset_};
        return {ReadResult::Status::fault, *fault_};
    }

private:
    int fd_;
    ContentKind kind_;
    std::string input_;
    std::size_t position_ = 0;
    std::uint64_t offset_ = 0;  // of the next byte to decode, in the file
    bool at_end_ = false;
    bool read_failed_ = false;
    int read_error_ = 0;
    std::optional<ContentFault> fault_;
};

namespace {

using Decoder = ContentReader::Decoder;

// The bytes as they are.
class PlainDecoder final : public Decoder {
public:
    using Decoder::Decoder;

protected:
    ReadResult decode(std::string& chunk) override {
        // What was read to tell the kind first; then straight into the chunk, copied no more.
        if (!buffered().empty()) {
            chunk.assign(buffered());
            consumed(chunk.size());
            return content();
        }
        if (at_end()) return end_of_content();
        chunk.resize(kChunkBytes);
        const ssize_t n = read_into(chunk.data(), chunk.size());
        if (n < 0) return read_fault();
        chunk.resize(static_cast<std::size_t>(n));
        consumed_unbuffered(chunk.size());
        return n == 0 ? end_of_content() : content();
    }
};

// zstd frames one after another, skippable ones among them, as the zstd tool reads them.
class ZstdDecoder final : public Decoder {
public:
    explicit ZstdDecoder(int fd) : Decoder(fd, ContentKind::zstd), stream_(ZSTD_createDStream()) {
        if (stream_ != nullptr) ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, kZstdWindowLogMax);
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

protected:
    ReadResult decode(std::string& chunk) override {
        if (stream_ == nullptr)
            return fail(ContentFaultKind::corrupt, 0, ZSTD_getErrorString(ZSTD_error_memory_allocation));
        chunk.resize(kChunkBytes);
        ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
        for (;;) {
            if (buffered().empty() && !at_end() && !read_more()) return read_fault();
            // Between frames with nothing left: the content is whole. (Called here, the decoder
            // would ask for the next frame's header and look unfinished.)
            if (buffered().empty() && at_end() && between_frames_) break;
            ZSTD_inBuffer in{buffered().data(), buffered().size(), 0};
            const std::size_t hint = ZSTD_decompressStream(stream_, &out, &in);
            consumed(in.pos);
            if (ZSTD_isError(hint)) return fail(ContentFaultKind::corrupt, 0, ZSTD_getErrorName(hint));
            // 0: a frame is decoded and flushed whole; the next bytes, if any, begin another.
            between_frames_ = hint == 0;
            if (out.pos > 0) break;
            if (buffered().empty() && at_end() && !between_frames_) return fail(ContentFaultKind::truncated);
        }
        chunk.resize(out.pos);
        return chunk.empty() ? end_of_content() : content();
    }

private:
    ZSTD_DStream* stream_;
    bool between_frames_ = false;
};

// gzip members one after another, as gzip -d reads them.
class GzipDecoder final : public Decoder {
public:
    explicit GzipDecoder(int fd) : Decoder(fd, ContentKind::gzip) {
        // 16 + 15: a gzip wrapper (and no other) around a window of at most 32 KiB.
        ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipDecoder() override {
        if (ready_) inflateEnd(&stream_);
    }
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

protected:
    ReadResult decode(std::string& chunk) override {
        if (!ready_) return fail(ContentFaultKind::corrupt, 0, zError(Z_MEM_ERROR));
        chunk.resize(kChunkBytes);
        stream_.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream_.avail_out = static_cast<uInt>(chunk.size());
        for (;;) {
            if (buffered().empty() && !at_end() && !read_more()) return read_fault();
            if (buffered().empty() && at_end() && between_members_) break;
            stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(buffered().data()));
            stream_.avail_in = static_cast<uInt>(buffered().size());
            const int status = inflate(&stream_, Z_NO_FLUSH);
            consumed(buffered().size() - stream_.avail_in);
            if (status == Z_STREAM_END) {
                // The member's CRC and length are checked; another member may follow.
                between_members_ = true;
                inflateReset(&stream_);
            } else if (status == Z_OK) {
                between_members_ = false;
            } else if (status != Z_BUF_ERROR) {
                return fail(ContentFaultKind::corrupt, 0, stream_.msg != nullptr ? stream_.msg : zError(status));
            }
            if (stream_.avail_out < chunk.size()) break;
            if (status == Z_BUF_ERROR && buffered().empty() && at_end()) return fail(ContentFaultKind::truncated);
        }
        chunk.resize(chunk.size() - stream_.avail_out);
        return chunk.empty() ? end_of_content() : content();
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    bool between_members_ = false;
};

}  // namespace

ContentReader::ContentReader() = default;
ContentReader::~ContentReader() = default;

void ContentReader::open(int fd) {
    // The kind is told from the first bytes: read them into a plain decoder's buffer, which the
    // decoder of the kind then takes over.
    auto probe = std::make_unique<PlainDecoder>(fd, ContentKind::plain);
    const bool read = probe->fill_to(kFrameHeaderBytes);
    const ContentKind kind = read ? content_kind(probe->buffered()) : ContentKind::plain;
    std::unique_ptr<Decoder> decoder;
    if (kind == ContentKind::zstd) decoder = std::make_unique<ZstdDecoder>(fd);
    if (kind == ContentKind::gzip) decoder = std::make_unique<GzipDecoder>(fd);
    if (!decoder) {
        decoder_ = std::move(probe);
        return;
    }
    decoder->take_over(std::move(*probe));
    decoder_ = std::move(decoder);
}

ContentKind ContentReader::kind() const noexcept { return decoder_ ? decoder_->kind() : ContentKind::plain; }

std::optional<std::uint64_t> ContentReader::declared_size() const {
    if (!decoder_ || decoder_->kind() != ContentKind::zstd) return std::nullopt;
    return declared_frame_size(decoder_->buffered());
}

ReadResult ContentReader::next(std::string& chunk) {
    if (!decoder_) return end_of_content();
    return decoder_->next(chunk);
}

ContentHeader read_content_header(const std::string& path) {
    ContentHeader header;
    const Descriptor file = open_file(path, O_RDONLY | O_NONBLOCK);
    if (!file) return {errno, ContentKind::plain, std::nullopt};
    // pread: a FIFO or a device is no file to look into ahead of reading it.
    char start[kFrameHeaderBytes];
    const ssize_t n = retry_interrupted([&] { return ::pread(file.get(), start, sizeof start, 0); });
    if (n < 0) return {errno == ESPIPE || errno == EAGAIN ? 0 : errno, ContentKind::plain, std::nullopt};
    const std::string_view bytes(start, static_cast<std::size_t>(n));
    header.kind = content_kind(bytes);
    header.declared_size = declared_frame_size(bytes);
    return header;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

struct CompressionContext {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ~CompressionContext() { ZSTD_freeCCtx(context); }
};

CompressOutcome library_fault(std::size_t code, CompressOutcome outcome) {
    outcome.kind = CompressOutcome::Kind::library;
    outcome.words = ZSTD_getErrorName(code);
    return outcome;
}

// Compresses what is in `in` (ZSTD_e_end: the last of the input, the frame closed) into `out_fd`
// until the library has taken it all (and, at the end, written the frame's end).
CompressOutcome pass_through(ZSTD_CCtx* context, ZSTD_inBuffer& in, ZSTD_EndDirective directive, int out_fd,
                             std::string& output, CompressOutcome outcome) {
    for (;;) {
        ZSTD_outBuffer out{output.data(), output.size(), 0};
        const std::size_t left = ZSTD_compressStream2(context, &out, &in, directive);
        if (ZSTD_isError(left)) return library_fault(left, outcome);
        if (const int error = write_all(out_fd, std::string_view(output.data(), out.pos))) {
            outcome.kind = CompressOutcome::Kind::write;
            outcome.error = error;
            return outcome;
        }
        outcome.compressed_bytes += out.pos;
        const bool finished = directive == ZSTD_e_end ? left == 0 : in.pos == in.size;
        if (finished) return outcome;
    }
}

}  // namespace

CompressOutcome compress_to_zstd(int in_fd, int out_fd, int level) {
    CompressOutcome outcome;
    CompressionContext compression;
    if (compression.context == nullptr) {
        outcome.kind = CompressOutcome::Kind::library;
        outcome.words = ZSTD_getErrorString(ZSTD_error_memory_allocation);
        return outcome;
    }
    ZSTD_CCtx* context = compression.context;
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
    // The size, pledged, goes into the frame's header (what readers reserve memory by); the library
    // then refuses a source that is not that size.
    const FileSize size = file_size(in_fd);
    const off_t offset = ::lseek(in_fd, 0, SEEK_CUR);
    if (size.error == 0 && size.regular && offset >= 0 && size.bytes >= static_cast<std::uint64_t>(offset)) {
        ZSTD_CCtx_setPledgedSrcSize(context, size.bytes - static_cast<std::uint64_t>(offset));
    }
    std::string input(ZSTD_CStreamInSize(), '\0');
    std::string output(ZSTD_CStreamOutSize(), '\0');
    for (;;) {
        const ssize_t n = read_some(in_fd, input.data(), input.size());
        if (n < 0) {
            outcome.kind = CompressOutcome::Kind::read;
            outcome.error = errno;
            return outcome;
        }
        outcome.plain_bytes += static_cast<std::uint64_t>(n);
        ZSTD_inBuffer in{input.data(), static_cast<std::size_t>(n), 0};
        outcome = pass_through(context, in, n == 0 ? ZSTD_e_end : ZSTD_e_continue, out_fd, output, std::move(outcome));
        if (outcome || n == 0) return outcome;
    }
}

CompressedCopy put_compressed_copy(const std::string& plain, const std::string& target, int level) {
    CompressedCopy copy;
    const RegularFile source = open_regular_file(plain, O_RDONLY);
    if (source.other_kind || !source.file) {
        copy.step = CompressedCopy::Step::open_plain;
        copy.error = source.other_kind ? ELOOP : source.error;
        return copy;
    }
    FileInPlace placed(target);
    if (placed.error()) {
        copy.step = CompressedCopy::Step::create;
        copy.place = placed.error();
        return copy;
    }
    // The temporary file goes with `placed` on every return before commit().
    copy.compress = compress_to_zstd(source.file.get(), placed.fd(), level);
    if (copy.compress) {
        copy.step = CompressedCopy::Step::compress;
        return copy;
    }
    copy.place = placed.commit();
    if (copy.place) copy.step = CompressedCopy::Step::place;
    return copy;
}

CompressedCopy replace_with_compressed(const std::string& plain, const std::string& target, int level) {
    CompressedCopy copy = put_compressed_copy(plain, target, level);
    if (copy) return copy;
    // Only now: until the copy has its name, the plain file is the snapshot.
    int error = remove_file(plain);
    if (error == 0) error = sync_folder(folder_of(plain));
    if (error != 0) {
        copy.step = CompressedCopy::Step::remove_plain;
        copy.error = error;
    }
    return copy;
}

}  // namespace platform
