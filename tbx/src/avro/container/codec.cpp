#include "avro/container/codec.hpp"

#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace tbx::avro::container {
namespace {

Error too_large() {
  return Error::input("Block decompresses to more than " + std::to_string(kMaxBlockBytes) + " bytes");
}

// Grows `out` geometrically, never past the block limit; false when the limit is reached.
bool grow(std::string& out, std::size_t used) {
  if (used >= kMaxBlockBytes) return false;
  out.resize(std::min(kMaxBlockBytes, std::max<std::size_t>(used * 2, 64 * 1024)));
  return true;
}

Result<void> inflate_raw(std::string_view in, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return Error::input("Cannot initialise the deflate decoder");
  std::string_view rest = in;
  std::size_t used = 0;
  out.clear();
  int rc = Z_OK;
  for (;;) {
    if (used == out.size() && !grow(out, used)) {
      inflateEnd(&z);
      return too_large();
    }
    // zlib counts in 32-bit units; feed large inputs in pieces.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(rest.size(), 1u << 30));
    const uInt offered = z.avail_in;
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, 1u << 30));
    const uInt room = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    rest.remove_prefix(offered - z.avail_in);
    used += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && rest.empty() && z.avail_out != 0) rc = Z_DATA_ERROR;  // input ended early
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      const std::string msg = z.msg != nullptr ? z.msg : "truncated data";
      inflateEnd(&z);
      return Error::input("Deflate data are corrupt: " + msg);
    }
  }
  inflateEnd(&z);
  out.resize(used);
  return {};
}

Result<void> unsnappy(std::string_view in, std::string& out) {
  if (in.size() < 4) return Error::input("Snappy block is shorter than its checksum");
  const std::string_view data = in.substr(0, in.size() - 4);
  std::size_t length = 0;
  if (!snappy::GetUncompressedLength(data.data(), data.size(), &length) ||
      !snappy::IsValidCompressedBuffer(data.data(), data.size())) {
    return Error::input("Snappy data are corrupt");
  }
  if (length > kMaxBlockBytes) return too_large();
  out.resize(length);
  if (!snappy::RawUncompress(data.data(), data.size(), out.data())) return Error::input("Snappy data are corrupt");
  const auto* c = reinterpret_cast<const std::uint8_t*>(in.data() + data.size());
  const std::uint32_t expected = (std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) | (std::uint32_t{c[2]} << 8) | c[3];
  auto crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  for (std::size_t off = 0; off < out.size();) {
    const std::size_t n = std::min<std::size_t>(out.size() - off, 1u << 30);
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(out.data() + off), static_cast<uInt>(n)));
    off += n;
  }
  if (crc != expected) return Error::input("Snappy block checksum does not match its data");
  return {};
}

Result<void> unzstd(std::string_view in, std::string& out) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return Error::input("Cannot initialise the zstandard decoder");
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  std::size_t used = 0;
  out.clear();
  std::size_t rc = 1;
  while (src.pos < src.size || rc != 0) {
    if (used == out.size() && !grow(out, used)) return too_large();
    ZSTD_outBuffer dst{out.data() + used, out.size() - used, 0};
    const std::size_t before_in = src.pos;
    rc = ZSTD_decompressStream(ctx.get(), &dst, &src);
    if (ZSTD_isError(rc)) return Error::input(std::string("Zstandard data are corrupt: ") + ZSTD_getErrorName(rc));
    used += dst.pos;
    if (rc != 0 && src.pos == src.size && before_in == src.pos && dst.pos == 0) {
      return Error::input("Zstandard data are truncated");
    }
  }
  out.resize(used);
  return {};
}

}  // namespace

std::optional<Codec> codec_from_name(std::string_view name) {
  if (name == "null") return Codec::Null;
  if (name == "deflate") return Codec::Deflate;
  if (name == "snappy") return Codec::Snappy;
  if (name == "zstandard") return Codec::Zstandard;
  return std::nullopt;
}

Result<void> decompress(Codec codec, std::string_view in, std::string& out) {
  switch (codec) {
    case Codec::Null: out.assign(in); return {};
    case Codec::Deflate: return inflate_raw(in, out);
    case Codec::Snappy: return unsnappy(in, out);
    case Codec::Zstandard: return unzstd(in, out);
  }
  return {};
}

}  // namespace tbx::avro::container
