// Block codecs of Avro container files: "null", "deflate" (raw deflate), "snappy" (followed by a
// big-endian CRC-32 of the uncompressed bytes) and "zstandard", decoded here; files are written
// with "null".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace tbx::avro::container {

enum class Codec { Null, Deflate, Snappy, Zstandard };

std::optional<Codec> codec_from_name(std::string_view name);

// No block may decompress to more than this: a few compressed bytes must not claim gigabytes.
inline constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 30;

// Decompresses one block into `out` (replacing its content). Not called for Codec::Null.
Result<void> decompress(Codec codec, std::string_view in, std::string& out);

}  // namespace tbx::avro::container
