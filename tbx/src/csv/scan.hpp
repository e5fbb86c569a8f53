// Finding the first of a few bytes in a run of text, eight bytes per step: the delimiter, quote
// and line-end searches of the CSV parser and writer, where cells are mostly short.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tbx::csv {

template <std::size_t K>
class ByteSet {
 public:
  explicit ByteSet(const char (&bytes)[K]) {
    for (std::size_t k = 0; k < K; ++k) {
      broadcast_[k] = kOnes * static_cast<unsigned char>(bytes[k]);
      member_[static_cast<unsigned char>(bytes[k])] = true;
    }
  }

  // The index of the first byte of `text` in the set, or text.size().
  std::size_t find(std::string_view text) const { return find(text.data(), text.size()); }
  std::size_t find(const char* p, std::size_t n) const {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      std::uint64_t hits = 0;
#pragma GCC unroll 4
      for (std::size_t k = 0; k < K; ++k) {
        // High bit of each byte that equals the set's byte k; exact up to the first hit, which
        // is all that is used.
        const std::uint64_t v = word ^ broadcast_[k];
        hits |= (v - kOnes) & ~v & kHighs;
      }
      if (hits) {
        if constexpr (std::endian::native == std::endian::little)
          return i + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
        else
          break;  // the byte loop below finds it
      }
    }
    while (i < n && !member_[static_cast<unsigned char>(p[i])]) ++i;
    return i;
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  static constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::uint64_t broadcast_[K];
  bool member_[256] = {};
};

}  // namespace tbx::csv
