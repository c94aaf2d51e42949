// Compressed inputs made in the test from the bytes it chooses, with libzstd and zlib themselves
// rather than the tool's own writer (so that a fault there cannot hide one in the readers), and no
// binary files checked in: zstd frames (with or without their content size, one window size or
// another), skippable frames, gzip members. A test target using it links PkgConfig::ZSTD and
// ZLIB::ZLIB.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

struct ZstdFrameOptions {
    int level = 3;
    bool content_size = true;
    bool checksum = true;
    int window_log = 0;  // 0: the level's own
};

// One zstd frame of `content`, streamed (so the content size is in the header only when told).
inline std::string zstd_frame(std::string_view content, const ZstdFrameOptions& options = {}) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, options.content_size ? 1 : 0);
    if (options.window_log != 0) ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, options.window_log);
    if (options.content_size) ZSTD_CCtx_setPledgedSrcSize(context, content.size());
    std::string frame(ZSTD_compressBound(content.size()) + 64, '\0');
    ZSTD_inBuffer in{content.data(), content.size(), 0};
    ZSTD_outBuffer out{frame.data(), frame.size(), 0};
    // The content handed over before the frame is ended: the library, told the size by an ending
    // call, would shrink the window to it.
    std::size_t left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
    if (!ZSTD_isError(left)) left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(left) || left != 0)
        throw std::runtime_error("zstd_frame: " + std::string(ZSTD_getErrorName(left)));
    frame.resize(out.pos);
    return frame;
}

// A skippable frame holding `payload` (what a zstd reader passes over).
inline std::string zstd_skippable_frame(std::string_view payload) {
    std::string frame(8, '\0');
    const std::uint32_t magic = ZSTD_MAGIC_SKIPPABLE_START + 3;
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        frame[i] = static_cast<char>(magic >> (8 * i));
        frame[4 + i] = static_cast<char>(size >> (8 * i));
    }
    frame += payload;
    return frame;
}

// One gzip member of `content`.
inline std::string gzip_member(std::string_view content, int level = Z_DEFAULT_COMPRESSION) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip_member: deflateInit2");
    std::string member(deflateBound(&stream, static_cast<uLong>(content.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(member.data());
    stream.avail_out = static_cast<uInt>(member.size());
    const int status = deflate(&stream, Z_FINISH);
    member.resize(member.size() - stream.avail_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("gzip_member: deflate");
    return member;
}

}  // namespace testing_support
