// Writing JSON tokens into any byte sink with `write(std::string_view)` and `put(char)` that
// return Result<void> (io::BufferedOutput, io::StringSink). Header-only so that each writer
// streams straight into its own sink.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstring>
#include <cstdint>
#include <string_view>

#include "error/error.hpp"
#include "jsonlib/number.hpp"
#include "jsonlib/special.hpp"

namespace tbx::jsonlib {

namespace detail {

// 0: copied as is; otherwise the letter of a short escape, or 'u' for \u00xx.
inline constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}();

}  // namespace detail

// A JSON string literal; runs without escapes are written in one piece.
// A sink that lends room in its own buffer (io::BufferedOutput): `reserve(n)` gives a pointer to
// `n` writable bytes (n at most Sink::kCapacity), `available()` how many bytes from there are
// writable in all (n or more), `commit(k)` keeps the first k of them.
template <class Sink>
concept LendsRoom = requires(Sink& s, std::size_t n) {
  { s.reserve(n) } -> std::same_as<Result<char*>>;
  { s.available() } -> std::same_as<std::size_t>;
  s.commit(n);
  Sink::kCapacity;
};

namespace detail {

#if defined(__SSE2__)
// copy_plain for H <= n <= 2 * H (H = 4 or 8): two overlapping halves [0, H) and [n - H, n),
// checked as one vector, the second half in bits 8 and up.
template <std::size_t H>
std::size_t copy_plain_halves(char* p, const char* s, std::size_t n) {
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, s, H);
  std::memcpy(&b, s + n - H, H);
  std::memcpy(p, &a, H);
  std::memcpy(p + n - H, &b, H);
  if constexpr (H == 4) {
    a |= 0x2020202000000000u;  // spaces in the unused bytes, which are never special
    b |= 0x2020202000000000u;
  }
  const unsigned m = string_special_mask(_mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a)));
  if (m == 0) return n;
  if (m & 0xff) return static_cast<std::size_t>(__builtin_ctz(m));
  return n - H + static_cast<std::size_t>(__builtin_ctz(m >> 8));
}
#endif

// Copies s[0, n) to `p` up to the first byte that needs an escape and gives that byte's index,
// or n. Sixteen bytes per step; a shorter rest is covered by overlapping loads, so nothing is
// read or written outside the two ranges and no library copy is called for short texts.
inline std::size_t copy_plain(char* p, const char* s, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), x);
      if (const unsigned m = string_special_mask(x)) return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
    if (i == n) return n;
    // The last sixteen bytes, of which the first 16 - (n - i) were checked already.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), x);
    const unsigned m = string_special_mask(x) >> (16 - (n - i));
    return m ? i + static_cast<std::size_t>(__builtin_ctz(m)) : n;
  }
  if (n >= 8) return copy_plain_halves<8>(p, s, n);
  if (n >= 4) return copy_plain_halves<4>(p, s, n);
#endif
  std::size_t i = 0;
  for (; i < n && kEscape[static_cast<unsigned char>(s[i])] == 0; ++i) p[i] = s[i];
  return i;
}

// The literal of `text` at `p`, which has room for 6 * text.size() + 2 bytes; gives its end.
inline char* put_string(char* p, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  const char* s = text.data();
  const char* const end = s + text.size();
  *p++ = '"';
  for (;;) {
    const std::size_t k = copy_plain(p, s, static_cast<std::size_t>(end - s));
    p += k;
    s += k;
    if (s == end) break;
    const unsigned char c = static_cast<unsigned char>(*s++);
    const char e = kEscape[c];
    *p++ = '\\';
    if (e == 'u') {
      const char esc[5] = {'u', '0', '0', hex[c >> 4], hex[c & 15]};
      std::memcpy(p, esc, 5);
      p += 5;
    } else {
      *p++ = e;
    }
  }
  *p++ = '"';
  return p;
}

}  // namespace detail

template <class Sink>
Result<void> emit_string(Sink& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  if constexpr (LendsRoom<Sink>) {
    // Written straight into the sink's buffer when even its escaped form surely fits.
    if (text.size() <= (Sink::kCapacity - 2) / 6) {
      TBX_TRY(char* p, out.reserve(6 * text.size() + 2));
      out.commit(static_cast<std::size_t>(detail::put_string(p, text) - p));
      return {};
    }
  }
  TBX_TRY_VOID(out.put('"'));
  const char* s = text.data();
  const std::size_t n = text.size();
  unsigned char high = 0;  // not needed here
  std::size_t run = 0;
  for (std::size_t i = find_string_special(s, 0, n, high); i < n; i = find_string_special(s, run, n, high)) {
    if (i > run) TBX_TRY_VOID(out.write(text.substr(run, i - run)));
    run = i + 1;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const char e = detail::kEscape[c];
    if (e == 'u') {
      const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      TBX_TRY_VOID(out.write(std::string_view(esc, 6)));
    } else {
      const char esc[2] = {'\\', e};
      TBX_TRY_VOID(out.write(std::string_view(esc, 2)));
    }
  }
  if (n > run) TBX_TRY_VOID(out.write(text.substr(run)));
  return out.put('"');
}

template <class Sink>
Result<void> emit_uint(Sink& out, std::uint64_t v) {
  char buf[kIntTextMax];
  return out.write(std::string_view(buf, static_cast<std::size_t>(put_uint(buf, v) - buf)));
}

template <class Sink>
Result<void> emit_int(Sink& out, std::int64_t v) {
  char buf[kIntTextMax];
  return out.write(std::string_view(buf, static_cast<std::size_t>(put_int(buf, v) - buf)));
}

template <class Sink>
Result<void> emit_int128(Sink& out, __int128 v) {
  char buf[kInt128TextMax];
  return out.write(int128_text(buf, v));
}

// A finite float in the JSON layout; non-finite values are null.
template <class Sink>
Result<void> emit_float(Sink& out, double f) {
  if (!(f - f == 0)) return out.write("null");
  char buf[kJsonFloatMax];
  std::size_t n = format_json_float(buf, f);
  return out.write(std::string_view(buf, n));
}

// Two spaces per level after a line feed.
template <class Sink>
Result<void> emit_newline_indent(Sink& out, std::size_t level) {
  static constexpr std::string_view kSpaces =
      "\n                                                                ";
  TBX_TRY_VOID(out.put('\n'));
  std::size_t n = level * 2;
  while (n > 0) {
    std::size_t k = n < kSpaces.size() - 1 ? n : kSpaces.size() - 1;
    TBX_TRY_VOID(out.write(kSpaces.substr(1, k)));
    n -= k;
  }
  return {};
}

}  // namespace tbx::jsonlib
