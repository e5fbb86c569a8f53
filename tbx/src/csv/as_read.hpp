// Whether CSV cells and records, as they stand in the input, are what the CSV writer would write
// for their values: shared by the writer, which then copies them, and by the reader's schema
// pass, which tells which data records are such lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "csv/cell_kind.hpp"
#include "csv/parser.hpp"
#include "csv/scan.hpp"
#include "reader/datatype.hpp"
#include "util/page_load.hpp"

namespace tbx::csv {

// The bytes that make a field quoted: the delimiter, '"', CR and LF.
class QuoteBytes {
 public:
  explicit QuoteBytes(char delimiter) : set_({delimiter, '"', '\r', '\n'}) {
#if defined(__SSE2__)
    const char bytes[4] = {delimiter, '"', '\r', '\n'};
    for (int k = 0; k < 4; ++k) wide_[k] = _mm_set1_epi8(bytes[k]);
#endif
  }

  // Whether the text holds one of the bytes.
  [[gnu::always_inline]] bool any(std::string_view text) const { return scan<false>(nullptr, text); }

  // Copies `text` to `dst` and tells whether it holds one of the bytes, in one pass that reads
  // only the text's own bytes. (Looking at the copy instead reads back bytes just stored in
  // smaller pieces, which stalls on store forwarding.)
  [[gnu::always_inline]] bool copy_and_check(char* dst, std::string_view text) const { return scan<true>(dst, text); }

 private:
  template <bool kCopy>
  [[gnu::always_inline]] bool scan(char* dst, std::string_view text) const {
#if defined(__SSE2__)
    const char* src = text.data();
    const std::size_t n = text.size();
    __m128i hit;
    if (n >= 16) {
      hit = _mm_setzero_si128();
      std::size_t i = 0;
      for (; i + 16 <= n; i += 16) hit = _mm_or_si128(hit, take16<kCopy>(dst, src, i));
      if (i < n) hit = _mm_or_si128(hit, take16<kCopy>(dst, src, n - 16));
    } else if (n >= 8) {
      // Two overlapping words; the bytes they share are the same.
      std::uint64_t a, b;
      std::memcpy(&a, src, 8);
      std::memcpy(&b, src + n - 8, 8);
      if constexpr (kCopy) {
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
      }
      hit = matches(_mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a)));
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, src, 4);
      std::memcpy(&b, src + n - 4, 4);
      if constexpr (kCopy) {
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
      }
      hit = matches(_mm_set_epi32(static_cast<int>(a), static_cast<int>(a), static_cast<int>(b), static_cast<int>(a)));
    } else if (n > 0) {
      // Bytes 0, n/2 and n-1 are all of them.
      const unsigned char a = src[0], b = src[n / 2], c = src[n - 1];
      if constexpr (kCopy) {
        dst[0] = static_cast<char>(a);
        dst[n / 2] = static_cast<char>(b);
        dst[n - 1] = static_cast<char>(c);
      }
      hit = matches(_mm_set1_epi32(static_cast<int>(a | (b << 8) | (c << 16) | (static_cast<unsigned>(a) << 24))));
    } else {
      return false;
    }
    return _mm_movemask_epi8(hit) != 0;
#else
    if constexpr (kCopy) std::memcpy(dst, text.data(), text.size());
    return set_.find(text) != text.size();
#endif
  }

#if defined(__SSE2__)
  __m128i matches(__m128i v) const {
    __m128i eq = _mm_cmpeq_epi8(v, wide_[0]);
    for (int k = 1; k < 4; ++k) eq = _mm_or_si128(eq, _mm_cmpeq_epi8(v, wide_[k]));
    return eq;
  }
  // The 16 bytes at src + at, and copied to dst + at (dst is null when nothing is copied).
  template <bool kCopy>
  __m128i take16(char* dst, const char* src, std::size_t at) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
    if constexpr (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), v);
    return matches(v);
  }
  __m128i wide_[4];
#endif
  ByteSet<4> set_;
};

// How many '"' the text holds: per 16-byte step a count in each byte lane, summed every 255
// steps and at the end.
inline std::size_t quotes_in(std::string_view text) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  auto sum = [](__m128i lanes) {
    const __m128i halves = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(halves)) + static_cast<std::size_t>(_mm_extract_epi16(halves, 4));
  };
  while (n - i >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (int k = 0; k < 255 && n - i >= 16; ++k, i += 16)
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), quote));
    count += sum(lanes);
  }
  if (i < n && util::load_fits_page<__m128i>(p + i)) {
    // The last bytes in one load, those past the text masked off.
    const __m128i ramp = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i kept = _mm_cmplt_epi8(ramp, _mm_set1_epi8(static_cast<char>(n - i)));
    const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(util::load_in_page<__m128i>(p + i), quote), kept);
    return count + sum(_mm_sub_epi8(_mm_setzero_si128(), hits));
  }
#endif
  for (; i < n; ++i) count += p[i] == '"' ? 1 : 0;
  return count;
}

// Whether the text holds a '"'.
[[gnu::always_inline]] inline bool has_quote(std::string_view text) {
#if defined(__SSE2__)
  const std::size_t n = text.size();
  if (n >= 16) {
    const char* p = text.data();
    const __m128i quote = _mm_set1_epi8('"');
    __m128i hit = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), quote);
    for (std::size_t i = 0; i + 16 <= n; i += 16)
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), quote));
    return _mm_movemask_epi8(hit) != 0;
  }
#endif
  return std::memchr(text.data(), '"', text.size()) != nullptr;
}

// Whether the reader's trimming leaves the cell as it is.
[[gnu::always_inline]] inline bool untrimmed(std::string_view cell) {
  return cell.empty() || (static_cast<unsigned char>(cell.front()) > ' ' && static_cast<unsigned char>(cell.back()) > ' ') ||
         trim_ascii(cell).size() == cell.size();
}

// Whether a CSV reader's schema pass notes which records are, as they stand, the CSV writer's
// lines for them: worth it when they are written as CSV again with the same delimiter.
enum class CsvLines : std::uint8_t { Ignored, Noted };

// Unsigned numbers kept seven bits a byte, in blocks that are filled in turn (no block is copied
// as the list grows), and read back in order.
class Varints {
 public:
  static constexpr std::size_t kBlock = 64u << 10;

  void push(std::uint64_t v) {
    if (blocks_.empty() || used_ + 10 > kBlock) {
      if (!blocks_.empty()) sizes_.push_back(used_);
      blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlock));
      used_ = 0;
    }
    std::uint8_t* p = blocks_.back().get() + used_;
    while (v >= 0x80) {
      *p++ = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(v);
    used_ = static_cast<std::size_t>(p - blocks_.back().get());
    ++count_;
  }
  std::size_t size() const { return count_; }

  class Cursor {
   public:
    explicit Cursor(const Varints& list) : list_(list) {}
    bool next(std::uint64_t& v) {
      if (taken_ == list_.count_) return false;
      const std::size_t end = block_ + 1 < list_.blocks_.size() ? list_.sizes_[block_] : list_.used_;
      if (at_ == end) {
        ++block_;
        at_ = 0;
      }
      const std::uint8_t* p = list_.blocks_[block_].get() + at_;
      v = 0;
      for (int shift = 0;; shift += 7) {
        const std::uint8_t b = *p++;
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (b < 0x80) break;
      }
      at_ = static_cast<std::size_t>(p - list_.blocks_[block_].get());
      ++taken_;
      return true;
    }

   private:
    const Varints& list_;
    std::size_t block_ = 0, at_ = 0, taken_ = 0;
  };

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::vector<std::size_t> sizes_;  // the bytes used in each full block
  std::size_t used_ = 0;            // in the last block
  std::size_t count_ = 0;
};

// Rising offsets into the input, kept as the differences between them.
class RisingOffsets {
 public:
  void push(std::uint64_t offset) {
    deltas_.push(offset - last_);
    last_ = offset;
  }
  std::size_t size() const { return deltas_.size(); }

  class Cursor {
   public:
    explicit Cursor(const RisingOffsets& list) : deltas_(list.deltas_) {}
    bool next(std::uint64_t& offset) {
      std::uint64_t delta;
      if (!deltas_.next(delta)) return false;
      offset = last_ += delta;
      return true;
    }

   private:
    Varints::Cursor deltas_;
    std::uint64_t last_ = 0;
  };

 private:
  Varints deltas_;
  std::uint64_t last_ = 0;
};

// Over the data records of the schema pass: which of them are, as they stand in the input, the
// line the CSV writer writes for them with the same delimiter, whatever type each column turns
// out to have, or are but for zeros after the point of Float cells. Kept: where each of the
// others starts, just after the line end of the record before it (so with any blank line
// before it), and where those zeros are, up to a bound on their number (a few bytes each).
//
// The schema pass looks at each cell (`cell`, or its own quicker tests of the same) and tells
// whether all of a record's cells are as read; this class looks at the record's layout.
class AsReadRecords {
 public:
  static constexpr std::size_t kMaxOthers = std::size_t{1} << 21;

  // Columns, the delimiter, where in the input the first data record starts, and the bound.
  AsReadRecords(std::size_t columns, char delimiter, std::uint64_t start, std::size_t max_others = kMaxOthers)
      : max_others_(max_others),
        quote_(delimiter),
        delimiter_(delimiter),
        types_(columns, kText | kInt | kFloat),
        next_(start),
        // The writer's lines hold no quote, CR or LF between fields.
        on_(columns != 0 && delimiter != '"' && delimiter != '\r' && delimiter != '\n') {}

  // A column's kind so far, after a cell that changed it: its cells are then looked at for the
  // types it may still turn out to have. Another kind than those whose cells print as read ends
  // it all.
  void kind(std::size_t column, tbx::reader::TypeKind kind) {
    using tbx::reader::TypeKind;
    switch (kind) {
      case TypeKind::Null:
      case TypeKind::Int: break;
      case TypeKind::Float: types_[column] &= kText | kFloat; break;
      case TypeKind::String: types_[column] = kText; break;
      default: on_ = false;
    }
  }

  // Whether a non-empty cell, unquoted and without a quote, is written as read for every type
  // its column may still have. (A number printed as read has no white space to trim.)
  bool cell(std::size_t i, std::string_view cell) const {
    switch (types_[i]) {
      case kText: return untrimmed(cell);
      case kText | kFloat: return printed_as_read(cell, true);
      default: return printed_as_int_and_float(cell);
    }
  }

  // An unquoted cell of the record being looked at, read as a Float, that is as read but for the
  // zeros after its point from `kept` on: its value's text if its column stays a Float column,
  // and as it stands the text if the column turns out a text one.
  void zeros_after(std::size_t column, std::string_view cell, std::size_t kept) {
    pending_.push_back({cell.data() + kept, cell.size() - kept, column});
  }

  // The next record, with where in the input it ends (after its line end), and whether each of
  // its cells is as read (zeros_after aside).
  void add(const Record& record, std::uint64_t end, bool cells_as_read) {
    if (!on_ || !complete_) {
      pending_.clear();
      return;
    }
    const std::uint64_t begin = std::exchange(next_, end);
    if (cells_as_read && as_read(record, begin)) {
      const char* const raw = record.raw().data();
      for (const Zeros& z : pending_) {
        cuts_.push(begin + static_cast<std::uint64_t>(z.at - raw));
        cut_sizes_.push(z.size);
        cut_sizes_.push(z.column);
      }
    } else {
      others_.push(begin);
    }
    pending_.clear();
    if (others_.size() + cuts_.size() >= max_others_) {
      others_.push(next_);  // from here on the records are written one by one
      complete_ = false;
    }
  }

  // Whether the records were all looked at, none of them decoded (the caller tells).
  bool on() const { return on_; }
  // Where the records that are not as read start, in order.
  RisingOffsets& others() { return others_; }
  // Where the zeros of zeros_after stand in the records as read, in order, and for each its
  // length and column.
  RisingOffsets& cuts() { return cuts_; }
  Varints& cut_sizes() { return cut_sizes_; }
  // False when the lists reached their bound: from the last record listed on, none was looked
  // at.
  bool complete() const { return complete_; }
  // Where the last record looked at ends (blank lines after it are not written).
  std::uint64_t end() const { return next_; }

 private:
  static constexpr std::uint8_t kText = 1, kInt = 2, kFloat = 4;

  bool as_read(const Record& record, std::uint64_t begin) const {
    const std::string_view raw = record.raw();
    // Read in place and ended by a line feed right after the last record's, with one cell per
    // column (the writer pads and cuts to the columns, and gives a lone empty cell as "").
    const std::size_t width = types_.size();
    if (raw.data() == nullptr || record.terminator() != '\n' || record.size() != width ||
        begin + raw.size() + 1 != next_ || (width == 1 && record[0].empty()))
      return false;
    // Cells one delimiter apart, none quoted: none may hold a quote either.
    if (record.plain()) return !has_quote(raw);
    // Quoted cells: each a text that needs its quotes, with nothing around them, as the writer
    // quotes it (its quotes doubled); and no quote in the raw text but theirs.
    const char* at = raw.data();
    const char* const end = raw.data() + raw.size();
    std::size_t quotes = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::string_view cell = record[i];
      if (at < end && *at == '"') {
        if (types_[i] != kText || cell.empty() || !quote_.any(cell)) return false;
        const std::size_t inner = quotes_in(cell);
        quotes += 2 + 2 * inner;
        at += cell.size() + inner + 2;
      } else {
        if (cell.data() != at) return false;
        at += cell.size();
      }
      if (i + 1 < width) {
        if (at >= end || *at != delimiter_) return false;
        ++at;
      }
    }
    return at == end && quotes_in(raw) == quotes;
  }

  struct Zeros {
    const char* at;
    std::size_t size;
    std::size_t column;
  };
  std::size_t max_others_;
  QuoteBytes quote_;
  char delimiter_;
  std::vector<std::uint8_t> types_;
  RisingOffsets others_;
  RisingOffsets cuts_;
  Varints cut_sizes_;
  std::vector<Zeros> pending_;  // of the record being looked at
  std::uint64_t next_;  // where the next record starts
  bool on_;
  bool complete_ = true;
};

}  // namespace tbx::csv
