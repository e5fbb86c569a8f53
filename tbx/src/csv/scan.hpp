// Finding the first of a few bytes in a run of text, eight bytes per step: the delimiter, quote
// and line-end searches of the CSV parser and writer, where cells are mostly short.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tbx::csv {

// Byte i of a text is bits 8i..8i+7 of the words loaded from it.
static_assert(std::endian::native == std::endian::little);

template <std::size_t K>
class ByteSet {
 public:
  explicit ByteSet(const char (&bytes)[K]) {
    for (std::size_t k = 0; k < K; ++k) {
      broadcast_[k] = kOnes * static_cast<unsigned char>(bytes[k]);
#if defined(__SSE2__)
      wide_[k] = _mm_set1_epi8(bytes[k]);
#endif
    }
  }

  // The index of the first byte of `text` in the set, or text.size().
  std::size_t find(std::string_view text) const { return find(text.data(), text.size()); }
  std::size_t find(const char* p, std::size_t n) const {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (const std::uint64_t hits = matches(word)) return i + first(hits);
    }
    if (i == n) return n;
    // The last 1 to 7 bytes in one word too; the bytes past the end are masked out.
    const std::size_t r = n - i;
    const std::uint64_t hits = matches(tail_word(p + i, r)) & ((std::uint64_t{1} << (8 * r)) - 1);
    return hits ? i + first(hits) : n;
  }

  // Whether any of p[0..n) is in the set, where the 15 bytes after them may be read too (their
  // values do not matter).
  static constexpr std::size_t kPadding = 15;
  bool any_padded(const char* p, std::size_t n) const {
#if defined(__SSE2__)
    for (std::size_t i = 0; i < n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i eq = _mm_cmpeq_epi8(v, wide_[0]);
#pragma GCC unroll 4
      for (std::size_t k = 1; k < K; ++k) eq = _mm_or_si128(eq, _mm_cmpeq_epi8(v, wide_[k]));
      unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(eq));
      if (n - i < 16) bits &= (1u << (n - i)) - 1;
      if (bits) return true;
    }
    return false;
#else
    return find(p, n) != n;
#endif
  }

  // Bit k set when p[k] is in the set, for the 64 bytes at p (all readable).
  std::uint64_t mask64(const char* p) const {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b));
      __m128i eq = _mm_cmpeq_epi8(v, wide_[0]);
#pragma GCC unroll 4
      for (std::size_t k = 1; k < K; ++k) eq = _mm_or_si128(eq, _mm_cmpeq_epi8(v, wide_[k]));
      mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(eq))) << (16 * b);
    }
#else
    for (int b = 0; b < 64; ++b)
      for (std::size_t k = 0; k < K; ++k)
        if (static_cast<unsigned char>(p[b]) == (broadcast_[k] & 0xff)) mask |= std::uint64_t{1} << b;
#endif
    return mask;
  }

 private:
  // The high bit of each byte of `word` (in memory order) that is in the set; exact up to the
  // first hit, which is all that is used.
  std::uint64_t matches(std::uint64_t word) const {
    std::uint64_t hits = 0;
#pragma GCC unroll 4
    for (std::size_t k = 0; k < K; ++k) {
      const std::uint64_t v = word ^ broadcast_[k];
      hits |= (v - kOnes) & ~v & kHighs;
    }
    return hits;
  }
  // Bytes q[0..r) (0 < r < 8) as the low bytes of a word, zeros above, from two overlapping
  // loads (the bytes they share are the same): no byte-wise copy through memory, which would
  // stall the word load that follows it.
  static std::uint64_t tail_word(const char* q, std::size_t r) {
    if (r >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, q, 4);
      std::memcpy(&b, q + r - 4, 4);
      return static_cast<std::uint64_t>(a) | (static_cast<std::uint64_t>(b) << (8 * (r - 4)));
    }
    if (r >= 2) {
      std::uint16_t a, b;
      std::memcpy(&a, q, 2);
      std::memcpy(&b, q + r - 2, 2);
      return static_cast<std::uint64_t>(a) | (static_cast<std::uint64_t>(b) << (8 * (r - 2)));
    }
    return static_cast<unsigned char>(q[0]);
  }
  static std::size_t first(std::uint64_t hits) { return static_cast<std::size_t>(std::countr_zero(hits)) / 8; }

  static constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  static constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::uint64_t broadcast_[K];
#if defined(__SSE2__)
  __m128i wide_[K];
#endif
};

}  // namespace tbx::csv
