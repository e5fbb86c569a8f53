#include "parquet/format/codec.hpp"

#include <brotli/decode.h>
#include <lz4.h>
#include <lz4frame.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <string>

#include "parquet/format/thrift.hpp"

namespace tbx::parquet::format {

namespace {

Error codec_error(std::string_view codec, std::string_view what) {
  return format_error(std::string(codec) + " decompression failed: " + std::string(what));
}

std::uint32_t load_be32(const char* p) {
  const auto* u = reinterpret_cast<const std::uint8_t*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

Result<void> inflate_gzip(std::string_view in, std::uint8_t* out, std::size_t size) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) return codec_error("Gzip", "cannot initialise");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  int rc;
  for (;;) {
    rc = inflate(&z, Z_FINISH);
    // Several gzip members follow each other in some files.
    if (rc == Z_STREAM_END && z.avail_in > 0 && z.avail_out > 0) {
      if (inflateReset(&z) != Z_OK) break;
      continue;
    }
    break;
  }
  const std::size_t produced = size - z.avail_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced == size && z.avail_in == 0))
    return codec_error("Gzip", z.msg ? z.msg : "corrupt data");
  if (produced != size) return codec_error("Gzip", "size differs from the page header");
  return ok();
}

Result<void> lz4_frame(std::string_view in, std::uint8_t* out, std::size_t size) {
  LZ4F_dctx* ctx = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) return codec_error("LZ4", "cannot initialise");
  std::size_t in_pos = 0, out_pos = 0;
  std::size_t rc = 1;
  while (rc != 0 && in_pos < in.size()) {
    std::size_t src = in.size() - in_pos, dst = size - out_pos;
    rc = LZ4F_decompress(ctx, out + out_pos, &dst, in.data() + in_pos, &src, nullptr);
    if (LZ4F_isError(rc)) break;
    in_pos += src;
    out_pos += dst;
    if (src == 0 && dst == 0) break;
  }
  LZ4F_freeDecompressionContext(ctx);
  if (LZ4F_isError(rc) || out_pos != size) return codec_error("LZ4", "corrupt frame");
  return ok();
}

// Hadoop's framing: blocks of [uncompressed length, compressed length] (big-endian) + raw LZ4.
bool lz4_hadoop(std::string_view in, std::uint8_t* out, std::size_t size) {
  std::size_t out_pos = 0;
  while (!in.empty()) {
    if (in.size() < 8) return false;
    const std::uint32_t raw = load_be32(in.data()), packed = load_be32(in.data() + 4);
    in.remove_prefix(8);
    if (packed > in.size() || raw > size - out_pos || raw > INT32_MAX || packed > INT32_MAX) return false;
    const int n = LZ4_decompress_safe(in.data(), reinterpret_cast<char*>(out + out_pos), static_cast<int>(packed),
                                      static_cast<int>(raw));
    if (n < 0 || static_cast<std::uint32_t>(n) != raw) return false;
    out_pos += raw;
    in.remove_prefix(packed);
  }
  return out_pos == size;
}

bool lz4_raw(std::string_view in, std::uint8_t* out, std::size_t size) {
  if (in.size() > INT32_MAX || size > INT32_MAX) return false;
  const int n = LZ4_decompress_safe(in.data(), reinterpret_cast<char*>(out), static_cast<int>(in.size()), static_cast<int>(size));
  return n >= 0 && static_cast<std::size_t>(n) == size;
}

}  // namespace

void grow_buffer(std::vector<std::uint8_t>& buf, std::size_t n) {
  if (buf.size() >= n) return;
  if (buf.capacity() < n) {
    buf.clear();
    buf.reserve(n + n / 4);
  }
  buf.resize(n);
}

Result<void> decompress(Codec codec, std::string_view in, std::size_t size, std::vector<std::uint8_t>& buf) {
  if (size > kMaxPageSize) return format_error("Page too large: " + std::to_string(size) + " bytes");
  if (codec == Codec::Uncompressed) {
    if (in.size() != size) return format_error("Uncompressed page size differs from its data");
    grow_buffer(buf, size);
    if (size != 0) std::memcpy(buf.data(), in.data(), size);
    return ok();
  }
  if (codec == Codec::Snappy) {
    // The stream states its length: check it before allocating.
    std::size_t n = 0;
    if (snappy_uncompressed_length(in.data(), in.size(), &n) != SNAPPY_OK || n != size)
      return codec_error("Snappy", "corrupt data or wrong length");
  }
  if (codec == Codec::Zstd) {
    const unsigned long long n = ZSTD_getFrameContentSize(in.data(), in.size());
    if (n == ZSTD_CONTENTSIZE_ERROR) return codec_error("Zstd", "not a zstd frame");
    if (n != ZSTD_CONTENTSIZE_UNKNOWN && n > size) return codec_error("Zstd", "size differs from the page header");
  }
  // Deflate and LZ4 cannot expand more than about 1032 and 255 times: a header stating more is
  // lying, and is refused before the buffer is allocated.
  if (codec == Codec::Gzip && size / 1032 > in.size() + 64) return codec_error("Gzip", "size differs from the page header");
  if ((codec == Codec::Lz4 || codec == Codec::Lz4Raw) && size / 255 > in.size() + 64)
    return codec_error("LZ4", "size differs from the page header");
  // Grown, never shrunk: the bytes are written over, so a buffer reused for the next page is not
  // cleared first.
  grow_buffer(buf, size);
  std::uint8_t* out = buf.data();
  switch (codec) {
    case Codec::Snappy: {
      std::size_t n = size;
      if (snappy_uncompress(in.data(), in.size(), reinterpret_cast<char*>(out), &n) != SNAPPY_OK || n != size)
        return codec_error("Snappy", "corrupt data");
      return ok();
    }
    case Codec::Gzip: return inflate_gzip(in, out, size);
    case Codec::Brotli: {
      std::size_t n = size;
      if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const std::uint8_t*>(in.data()), &n, out) !=
              BROTLI_DECODER_RESULT_SUCCESS ||
          n != size)
        return codec_error("Brotli", "corrupt data or wrong length");
      return ok();
    }
    case Codec::Zstd: {
      const std::size_t n = ZSTD_decompress(out, size, in.data(), in.size());
      if (ZSTD_isError(n)) return codec_error("Zstd", ZSTD_getErrorName(n));
      if (n != size) return codec_error("Zstd", "size differs from the page header");
      return ok();
    }
    case Codec::Lz4:
      // Writers disagree on LZ4's framing: Hadoop blocks, the LZ4 frame format or a bare block.
      if (lz4_hadoop(in, out, size)) return ok();
      if (in.size() >= 4 && std::memcmp(in.data(), "\x04\x22\x4d\x18", 4) == 0) return lz4_frame(in, out, size);
      if (lz4_raw(in, out, size)) return ok();
      return codec_error("LZ4", "corrupt data");
    case Codec::Lz4Raw:
      if (lz4_raw(in, out, size)) return ok();
      return codec_error("LZ4_RAW", "corrupt data");
    case Codec::Lzo: return format_error("Unsupported compression codec: LZO");
    default: return format_error("Unknown compression codec " + std::to_string(static_cast<int>(codec)));
  }
}

}  // namespace tbx::parquet::format
