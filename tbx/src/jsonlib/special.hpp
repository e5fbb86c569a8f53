// The bytes a JSON string cannot hold as they are ('"', '\\' and those below 0x20), found in
// bulk: the string scan of the readers and the escaping of the writers both run on it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tbx::jsonlib {

#if defined(__SSE2__)
// One bit per byte of `x` (bit k for byte k) that is '"', '\\' or below 0x20.
inline unsigned string_special_mask(__m128i x) {
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))), control);
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The index of the first '"', '\\' or byte below 0x20 in s[i, n), or n, sixteen bytes per step
// where the machine allows. Sets the high bit of `high` when a byte passed over is not ASCII.
inline std::size_t find_string_special(const char* s, std::size_t i, std::size_t n, unsigned char& high) {
#if defined(__SSE2__)
  while (n - i >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const unsigned mask = string_special_mask(x);
    const unsigned non_ascii = static_cast<unsigned>(_mm_movemask_epi8(x));
    if (mask != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      if (non_ascii & ((1u << k) - 1)) high |= 0x80;
      return i + k;
    }
    if (non_ascii) high |= 0x80;
    i += 16;
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    high |= c;
  }
  return i;
}

// The byte a one-letter escape (the letter after the backslash) stands for; 0 for 'u' and for
// letters that are no escape.
inline char short_escape_byte(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// The value of the four hex digits at `p`; false when one is not a hex digit.
inline bool hex4_value(const char* p, std::uint32_t& v) {
  v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const char c = p[k];
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else ok = false;
    v = v * 16 + d;
  }
  return ok;
}

}  // namespace tbx::jsonlib
