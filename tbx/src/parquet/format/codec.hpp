// Decompression of page data for every codec common writers use.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "parquet/format/metadata.hpp"

namespace tbx::parquet::format {

// The largest decompressed page this reader accepts; a page header claiming more is refused
// rather than trusted with an allocation.
inline constexpr std::size_t kMaxPageSize = std::size_t{1} << 30;

// Makes `buf` at least n bytes long. Its bytes are not kept when it must move, and it then gets
// room for a quarter more, so that sizes growing by little at a time move it seldom (each move
// faults in fresh memory).
void grow_buffer(std::vector<std::uint8_t>& buf, std::size_t n);

// Decompresses `input` into exactly `uncompressed_size` bytes (the size the page header states),
// the first bytes of `out`; any other outcome is an error. `out` is reused between pages: it is
// grown to the size when shorter, never shrunk.
Result<void> decompress(Codec codec, std::string_view input, std::size_t uncompressed_size, std::vector<std::uint8_t>& out);

}  // namespace tbx::parquet::format
