/*
 * Reads and writes Parquet value and level streams: the RLE/bit-packed hybrid (a decoder that
 * loads one run at a time and an encoder that gathers values in groups of eight), and value
 * decoders for PLAIN, dictionary, RLE boolean, DELTA_BINARY_PACKED, the two delta byte-array
 * encodings and BYTE_STREAM_SPLIT. make_value_decoder picks the decoder from the encoding and
 * physical type and rejects pairs it does not handle. Each decoder keeps its position between
 * decode calls and appends to a ValueBuffer, mostly through append_bytes, which enforces the
 * buffer's byte_limit and, for byte arrays, records each value's end offset. Decoders point into
 * the page bytes they were given, and the dictionary decoder into its dictionary buffer, so those
 * must outlive them.
 */
#include "parquet/format/encoding.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "parquet/format/thrift.hpp"

namespace tbx::parquet::format {

// Counts the bits needed to hold `max`, by shifting until it is zero: 0 gives 0, 5 (101) gives 3,
// 8 gives 4.
int bit_width_of(std::uint64_t max) {
  int w = 0;
  while (max) {
    ++w;
    max >>= 1;
  }
  return w;
}

namespace {

Error data_error(std::string what) { return format_error(std::move(what)); }
Error ends_early(const char* what) { return data_error(std::string(what) + " data ends early"); }

// Reads `width` bits (at most 64) at bit position `bit` of [data, data + size), LSB first.
std::uint64_t read_bits(const char* data, std::size_t size, std::uint64_t bit, int width) {
  // `bit` must lie inside the data. Up to nine bytes are copied into a zeroed buffer, so bytes
  // past `size` read as zero; nine are needed because a shift of up to 7 plus a width of 64 spans
  // 71 bits.
  const std::size_t byte = static_cast<std::size_t>(bit >> 3);
  const int shift = static_cast<int>(bit & 7);
  unsigned char tmp[9] = {};
  const std::size_t n = std::min<std::size_t>(9, size - byte);
  std::memcpy(tmp, data + byte, n);
  std::uint64_t lo;
  std::memcpy(&lo, tmp, 8);
  std::uint64_t v = lo >> shift;
  // When the value runs past the first eight bytes, its top bits come from the ninth: with shift 3
  // and width 64, 61 bits come from `lo` and 3 from tmp[8], placed at bit 61.
  if (shift + width > 64) v |= static_cast<std::uint64_t>(tmp[8]) << (64 - shift);
  // A width of 64 skips the mask, since shifting 1 left by 64 is undefined.
  return width == 64 ? v : v & ((std::uint64_t{1} << width) - 1);
}

// Unsigned LEB128: seven bits per byte, lowest first, while the top bit is set; bytes 0x96 0x01
// give 0x16 | (1 << 7) = 150. `p` is left just past the last byte read, and more than ten bytes is
// an error.
Result<std::uint64_t> read_varint(const char*& p, const char* end) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (p == end) return data_error("varint data ends early");
    const auto b = static_cast<std::uint8_t>(*p++);
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
  return data_error("varint too long");
}

Result<std::int64_t> read_zigzag(const char*& p, const char* end) {
  TBX_TRY(std::uint64_t u, read_varint(p, end));
  // Zigzag undoes the sign folding: 0 gives 0, 1 gives -1, 2 gives 1, 3 gives -2.
  return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
}

}  // namespace

Error batch_limit_error() { return data_error("Decoded column data exceeds the limit of one batch"); }

// ---------------------------------------------------------------- RLE / bit-packed hybrid

Result<void> RleDecoder::next_run() {
  // A header with its low bit set starts a bit-packed run of header >> 1 groups, each eight values
  // in width_ bytes. A clear low bit starts a repeated run of header >> 1 copies of one value
  // stored in ceil(width_ / 8) bytes.
  TBX_TRY(std::uint64_t header, read_varint(p_, end_));
  if (header & 1) {
    const std::uint64_t groups = header >> 1;
    const auto avail = static_cast<std::uint64_t>(end_ - p_);
    std::uint64_t count = groups * 8;
    std::uint64_t bytes = groups * static_cast<std::uint64_t>(width_);
    // Huge group counts are rejected before the count and byte products are used.
    if (groups > (UINT64_MAX >> 6)) return data_error("RLE run too long");
    // A final run may be cut short of its padding.
    if (bytes > avail) {
      bytes = avail;
      // A cut-short run keeps only the whole values its bytes hold: width 3 with 5 bytes left
      // gives 40 / 3 = 13 values. Width 0 needs no bytes and keeps the full count.
      count = width_ ? avail * 8 / static_cast<std::uint64_t>(width_) : count;
    }
    packed_ = p_;
    packed_index_ = 0;
    packed_total_ = bytes;
    packed_left_ = count;
    p_ += bytes;
  } else {
    rle_left_ = header >> 1;
    // For example, width 12 stores the repeated value in 2 bytes, little-endian.
    const int nbytes = (width_ + 7) / 8;
    if (end_ - p_ < nbytes) return ends_early("RLE");
    std::uint32_t v = 0;
    for (int i = 0; i < nbytes; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(p_[i])) << (8 * i);
    p_ += nbytes;
    // Bits above the declared width must be zero, so a decoded value never exceeds the width.
    if (width_ < 32 && (v >> width_) != 0) return data_error("RLE value wider than its bit width");
    rle_value_ = v;
  }
  return ok();
}

// Takes values from the current run and loads the next run header whenever both run counters reach
// zero. A request larger than the data holds fails with "RLE data ends early", and values already
// written to `out` stay there.
Result<void> RleDecoder::get(std::uint32_t* out, std::size_t n) {
  while (n > 0) {
    if (rle_left_ > 0) {
      const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(rle_left_, n));
      std::fill(out, out + m, rle_value_);
      out += m;
      n -= m;
      rle_left_ -= m;
    } else if (packed_left_ > 0) {
      const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(packed_left_, n));
      if (width_ == 0) {
        std::fill(out, out + m, 0u);
      } else {
        // Eight bytes at the value's first byte hold all of its at most 32 bits; near the end of
        // the run, where eight bytes are not there, the bits are read one value at a time.
        const auto w = static_cast<std::uint64_t>(width_);
        const std::uint64_t mask = (std::uint64_t{1} << width_) - 1;
        const std::size_t total = static_cast<std::size_t>(packed_total_);
        // packed_index_ survives between calls, so a bit-packed run split over several get calls
        // resumes at the right bit.
        std::uint64_t bit = packed_index_ * w;
        std::size_t i = 0;
        for (; i < m && (bit >> 3) + 8 <= total; ++i, bit += w) {
          std::uint64_t word;
          std::memcpy(&word, packed_ + (bit >> 3), 8);
          out[i] = static_cast<std::uint32_t>((word >> (bit & 7)) & mask);
        }
        for (; i < m; ++i, bit += w) out[i] = static_cast<std::uint32_t>(read_bits(packed_, total, bit, width_));
      }
      packed_index_ += m;
      packed_left_ -= m;
      out += m;
      n -= m;
    } else {
      if (p_ >= end_) return ends_early("RLE");
      TBX_TRY_VOID(next_run());
    }
  }
  return ok();
}

// Passes over up to n copies of `value` only when they lie in a repeated run, returning how many
// were skipped. Inside a bit-packed run, or when the repeated value differs, it returns 0 and
// leaves the values for get; loading a new run header here does not lose its values.
Result<std::size_t> RleDecoder::skip_run_of(std::uint32_t value, std::size_t n) {
  if (rle_left_ == 0 && packed_left_ == 0 && p_ < end_) TBX_TRY_VOID(next_run());
  if (rle_left_ == 0 || rle_value_ != value) return std::size_t{0};
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(rle_left_, n));
  rle_left_ -= m;
  return m;
}

namespace {
// The inverse of read_varint: 300 is written as 0xAC 0x02.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
}  // namespace

// Runs when a group of eight values is complete. If the last eight or more values were one value
// (repeat_ >= 8), nothing is written here, because they belong to a repeated run. Otherwise the
// group is bit-packed onto the open literal run, and a placeholder header byte is reserved when a
// new literal run starts.
void RleEncoder::end_group() {
  pending_ = 0;
  if (repeat_ >= 8) {
    // Eight of one value: the start of a repeated run, which ends the bit-packed one before.
    if (literal_groups_ > 0) end_literal_run();
    return;
  }
  if (literal_groups_ == 0) {
    literal_at_ = out_.size();
    out_.push_back(0);  // the header, written when the run ends
  }
  // Eight values of `width_` bits fill `width_` bytes, from the lowest bit up: whole words of
  // them, then what is left, all written as 40 bytes of which the first `width_` count.
  char bytes[40];
  const auto w = static_cast<unsigned>(width_);
  // At width 8 or less, all eight values fit in one 64-bit word.
  if (w <= 8) {
    std::uint64_t acc = 0;
    for (unsigned k = 0; k < 8; ++k) acc |= static_cast<std::uint64_t>(group_[k]) << (k * w);
    std::memcpy(bytes, &acc, 8);
  } else {
    // Wider values gather in 128 bits, and each full 64-bit word is written out. With width 12,
    // the sixth value brings the total to 72 bits, so one word goes out and 8 bits carry over; the
    // last word then brings the meaningful bytes to 12. Width 32 writes four words and then a zero
    // fifth, which is why `bytes` holds 40.
    unsigned __int128 acc = 0;
    unsigned bits = 0, at = 0;
    for (unsigned k = 0; k < 8; ++k) {
      acc |= static_cast<unsigned __int128>(group_[k]) << bits;
      bits += w;
      if (bits >= 64) {
        const auto word = static_cast<std::uint64_t>(acc);
        std::memcpy(bytes + at, &word, 8);
        at += 8;
        acc >>= 64;
        bits -= 64;
      }
    }
    const auto word = static_cast<std::uint64_t>(acc);
    std::memcpy(bytes + at, &word, 8);
  }
  const std::size_t size = out_.size();
  // Growth is at least doubled, so one resize per group does not reallocate each time.
  if (out_.capacity() < size + sizeof bytes) out_.reserve(std::max<std::size_t>(2 * out_.capacity(), 256));
  // All 40 bytes are copied in one move, but the string keeps only size + w of them. The rest is
  // overwritten by the next write.
  out_.resize_and_overwrite(size + sizeof bytes, [&](char* p, std::size_t) {
    std::memcpy(p + size, bytes, sizeof bytes);
    return size + w;
  });
  repeat_ = 0;
  // A one-byte header counts up to 63 groups.
  if (++literal_groups_ == 63) end_literal_run();
}

void RleEncoder::end_literal_run() {
  // Capping a run at 63 groups keeps the header (63 << 1) | 1 = 127 below 0x80, so it fits the
  // single byte reserved at literal_at_ with no varint continuation.
  out_[literal_at_] = static_cast<char>((literal_groups_ << 1) | 1);
  literal_groups_ = 0;
}

// The low header bit stays 0 to mark a repeated run, and the value follows in ceil(width_ / 8)
// little-endian bytes, the layout next_run reads back.
void RleEncoder::end_repeated_run() {
  put_varint(out_, static_cast<std::uint64_t>(repeat_) << 1);
  for (int b = 0; b < (width_ + 7) / 8; ++b) out_.push_back(static_cast<char>((value_ >> (8 * b)) & 0xff));
  repeat_ = 0;
}

// Flushes what is buffered. If no literal run is open and every pending value belongs to the
// repeat (or none are pending), the tail goes out as one repeated run. Otherwise the pending
// values are padded with zeros to a full group, written bit-packed, and the literal run's header
// is filled in. A reader sees the padding as extra values and must rely on its own count.
void RleEncoder::close() {
  if (repeat_ > 0 && literal_groups_ == 0 && (pending_ == 0 || pending_ == repeat_)) {
    end_repeated_run();
  } else if (pending_ > 0 || literal_groups_ > 0) {
    if (pending_ > 0) {
      std::fill(group_ + pending_, group_ + 8, 0u);
      pending_ = 8;
      repeat_ = 0;
      end_group();
    }
    if (literal_groups_ > 0) end_literal_run();
  }
}

// Appends the finished stream to `out`, then clears the encoder while keeping its bit width, ready
// for the next stream.
void RleEncoder::finish(std::string& out) {
  close();
  out.append(out_);
  reset(width_);
}

// Swaps buffers instead of copying: `out` receives the stream, and the encoder takes `out`'s old
// buffer, which reset clears, so that capacity is reused.
void RleEncoder::finish_swap(std::string& out) {
  close();
  out.swap(out_);
  reset(width_);
}

void RleEncoder::reset(int bit_width) {
  width_ = bit_width;
  out_.clear();
  pending_ = 0;
  value_ = 0;
  repeat_ = 0;
  literal_groups_ = 0;
  count_ = 0;
}

// Re-encodes every value put since the last reset at a wider bit width. count_ is read before
// finish, because finish resets it to zero. The old stream is decoded at the old width_ before
// reset changes it. The cost grows with the number of values already written.
void RleEncoder::widen(int bit_width) {
  const std::size_t n = count_;
  std::string bytes;
  finish(bytes);
  scratch_.resize(n);
  RleDecoder dec(bytes, width_);
  (void)dec.get(scratch_.data(), n);  // our own stream: it holds n values
  reset(bit_width);
  for (std::uint32_t v : scratch_) put(v);
}

namespace {
// One-shot encoding of n values, appended to `out` at the given width.
template <class T>
void rle_encode_any(std::string& out, const T* v, std::size_t n, int width) {
  RleEncoder enc(width);
  for (std::size_t i = 0; i < n; ++i) enc.put(v[i]);
  enc.finish(out);
}

}  // namespace

void rle_encode(std::string& out, const std::uint32_t* v, std::size_t n, int width) { rle_encode_any(out, v, n, width); }
void rle_encode(std::string& out, const std::uint16_t* v, std::size_t n, int width) { rle_encode_any(out, v, n, width); }

// ---------------------------------------------------------------- values

int physical_width(PhysicalType type, std::int32_t type_length) {
  switch (type) {
    case PhysicalType::Boolean: return 1;
    case PhysicalType::Int32:
    case PhysicalType::Float: return 4;
    case PhysicalType::Int64:
    case PhysicalType::Double: return 8;
    case PhysicalType::Int96: return 12;
    case PhysicalType::FixedLenByteArray: return type_length;
    case PhysicalType::ByteArray: return 0;
  }
  return 0;
}

// The limit test is split in two so that fixed.size() + size is never computed and cannot
// overflow. For byte arrays, the new end of `fixed` is pushed as the value's end offset.
Result<void> append_bytes(ValueBuffer& to, const void* data, std::size_t size) {
  if (size > to.byte_limit || to.fixed.size() > to.byte_limit - size) return batch_limit_error();
  const auto* p = static_cast<const std::uint8_t*>(data);
  to.fixed.insert(to.fixed.end(), p, p + size);
  if (to.type == PhysicalType::ByteArray) to.offsets.push_back(static_cast<std::int64_t>(to.fixed.size()));
  return ok();
}

// For byte arrays, value i spans offsets[i] to offsets[i + 1]; other types sit at i * width.
Result<void> append_value(ValueBuffer& to, const ValueBuffer& from, std::size_t i) {
  if (from.type == PhysicalType::ByteArray) {
    const auto b = static_cast<std::size_t>(from.offsets[i]), e = static_cast<std::size_t>(from.offsets[i + 1]);
    return append_bytes(to, from.fixed.data() + b, e - b);
  }
  const auto w = static_cast<std::size_t>(from.width);
  return append_bytes(to, from.fixed.data() + i * w, w);
}

namespace {

// PLAIN values: fixed-width values back to back, byte arrays as a 4-byte length followed by their
// bytes, and booleans as bits from the lowest bit up. pos_ and bit_ carry the position between
// decode calls.
class PlainDecoder final : public ValueDecoder {
 public:
  PlainDecoder(PhysicalType type, int width, std::string_view data) : type_(type), width_(width), data_(data) {}
  Result<void> decode(std::size_t n, ValueBuffer& out) override {
    if (type_ == PhysicalType::Boolean) {
      // Checks the request against the bits left: with 3 data bytes and bit_ at 20, only 4
      // booleans remain.
      if (n > data_.size() * 8 - bit_) return ends_early("PLAIN boolean");
      for (std::size_t i = 0; i < n; ++i, ++bit_)
        out.fixed.push_back(static_cast<std::uint8_t>((static_cast<std::uint8_t>(data_[bit_ >> 3]) >> (bit_ & 7)) & 1));
      return ok();
    }
    if (type_ == PhysicalType::ByteArray) {
      // The rest of the page bounds the bytes of its values: room for them is made once.
      const std::size_t room = std::min(out.fixed.size() + (data_.size() - pos_), out.byte_limit);
      if (out.fixed.capacity() < room) out.fixed.reserve(std::max(room, 2 * out.fixed.capacity()));
      for (std::size_t i = 0; i < n; ++i) {
        if (data_.size() - pos_ < 4) return ends_early("PLAIN byte array");
        std::uint32_t len;
        std::memcpy(&len, data_.data() + pos_, 4);
        pos_ += 4;
        if (len > data_.size() - pos_) return ends_early("PLAIN byte array");
        TBX_TRY_VOID(append_bytes(out, data_.data() + pos_, len));
        pos_ += len;
      }
      return ok();
    }
    const std::size_t w = static_cast<std::size_t>(width_);
    // Dividing the bytes left by w, instead of multiplying n by w, avoids overflow. A zero width
    // is reported as data ending early.
    if (w == 0 || n > (data_.size() - pos_) / w) return ends_early("PLAIN");
    TBX_TRY_VOID(append_bytes(out, data_.data() + pos_, n * w));
    pos_ += n * w;
    return ok();
  }

 private:
  PhysicalType type_;
  int width_;
  std::string_view data_;
  std::size_t pos_ = 0;
  std::size_t bit_ = 0;
};

// BOOLEAN values as the RLE/bit-packed hybrid of width 1, after their 4-byte length (the usual
// encoding of booleans in v2 pages).
class RleBooleanDecoder final : public ValueDecoder {
 public:
  // Decodes the bits through a 1024-value scratch array and widens each bit to one byte of 0 or 1.
  explicit RleBooleanDecoder(RleDecoder bits) : bits_(bits) {}
  Result<void> decode(std::size_t n, ValueBuffer& out) override {
    while (n > 0) {
      const std::size_t m = std::min<std::size_t>(n, kScratch);
      TBX_TRY_VOID(bits_.get(scratch_, m));
      if (m > out.byte_limit || out.fixed.size() > out.byte_limit - m) return batch_limit_error();
      const std::size_t at = out.fixed.size();
      out.fixed.resize(at + m);
      for (std::size_t i = 0; i < m; ++i) out.fixed[at + i] = static_cast<std::uint8_t>(scratch_[i]);
      n -= m;
    }
    return ok();
  }

 private:
  static constexpr std::size_t kScratch = 1024;
  RleDecoder bits_;
  std::uint32_t scratch_[kScratch];
};

// Dictionary indices are decoded in blocks of up to 1024. The largest index in each block is
// checked against the dictionary size before anything is copied, so a bad index fails the call
// without reading past the dictionary.
class DictionaryDecoder final : public ValueDecoder {
 public:
  DictionaryDecoder(RleDecoder indices, const ValueBuffer& dict) : indices_(indices), dict_(dict) {}
  Result<void> decode(std::size_t n, ValueBuffer& out) override {
    const std::size_t dict_size = dict_.size();
    while (n > 0) {
      const std::size_t m = std::min<std::size_t>(n, kScratch);
      TBX_TRY_VOID(indices_.get(scratch_, m));
      std::uint32_t top = 0;
      for (std::size_t i = 0; i < m; ++i) top = std::max(top, scratch_[i]);
      if (top >= dict_size) return data_error("Dictionary index out of range");
      TBX_TRY_VOID(dict_.type == PhysicalType::ByteArray ? gather_bytes(m, out) : gather_fixed(m, out));
      n -= m;
    }
    return ok();
  }

 private:
  // The dictionary's values at scratch_[0, m), each a copy of its fixed width.
  Result<void> gather_fixed(std::size_t m, ValueBuffer& out) {
    const auto w = static_cast<std::size_t>(dict_.width);
    const std::size_t bytes = m * w;
    if (bytes > out.byte_limit || out.fixed.size() > out.byte_limit - bytes) return batch_limit_error();
    const std::size_t at = out.fixed.size();
    out.fixed.resize(at + bytes);
    std::uint8_t* dst = out.fixed.data() + at;
    const std::uint8_t* src = dict_.fixed.data();
    // The templated lambda makes W a compile-time constant, so each 4- or 8-byte copy has a fixed
    // size.
    auto copy = [&]<std::size_t W>() {
      for (std::size_t i = 0; i < m; ++i) std::memcpy(dst + i * W, src + std::size_t{scratch_[i]} * W, W);
    };
    if (w == 4)
      copy.template operator()<4>();
    else if (w == 8)
      copy.template operator()<8>();
    else
      for (std::size_t i = 0; i < m; ++i) std::memcpy(dst + i * w, src + std::size_t{scratch_[i]} * w, w);
    return ok();
  }
  // The same for byte arrays: their lengths summed first, so the bytes are copied into room made once.
  Result<void> gather_bytes(std::size_t m, ValueBuffer& out) {
    const std::int64_t* offs = dict_.offsets.data();
    std::size_t bytes = 0;
    // The indices are already known to be in range here, so offs[index + 1] is inside the
    // dictionary's offsets.
    for (std::size_t i = 0; i < m; ++i) bytes += static_cast<std::size_t>(offs[scratch_[i] + 1] - offs[scratch_[i]]);
    if (bytes > out.byte_limit || out.fixed.size() > out.byte_limit - bytes) return batch_limit_error();
    std::size_t at = out.fixed.size();
    const std::size_t end = at + bytes;
    // Short values (most dictionary texts) are moved as one block of kBlock bytes, no call:
    // room for the block past the last value is made here and given back below.
    out.fixed.resize(end + kBlock);
    const std::size_t first = out.offsets.size();
    out.offsets.resize(first + m);
    std::uint8_t* dst = out.fixed.data();
    std::int64_t* dst_offs = out.offsets.data() + first;
    const std::uint8_t* src = dict_.fixed.data();
    const std::size_t src_size = dict_.fixed.size();
    for (std::size_t i = 0; i < m; ++i) {
      const auto b = static_cast<std::size_t>(offs[scratch_[i]]);
      const auto len = static_cast<std::size_t>(offs[scratch_[i] + 1]) - b;
      // A short value is copied as a full 16-byte block only when 16 bytes remain in the source
      // from its start. The bytes written past its end land in the next value's space, which that
      // value overwrites, or in the extra kBlock of room. Example: a 5-byte value copies 16 bytes
      // but advances `at` by 5.
      if (len <= kBlock && src_size - b >= kBlock)
        std::memcpy(dst + at, src + b, kBlock);
      else
        std::memcpy(dst + at, src + b, len);
      at += len;
      dst_offs[i] = static_cast<std::int64_t>(at);
    }
    // Gives back the extra block of room, leaving exactly the gathered bytes.
    out.fixed.resize(end);
    return ok();
  }

  static constexpr std::size_t kScratch = 1024;
  static constexpr std::size_t kBlock = 16;
  RleDecoder indices_;
  const ValueBuffer& dict_;
  std::uint32_t scratch_[kScratch];
};

// DELTA_BINARY_PACKED over 32-bit or 64-bit integers (wrapping arithmetic, as written).
class DeltaBinaryDecoder {
 public:
  // The header holds the block size, miniblocks per block, total value count and first value. Each
  // block after it holds a zigzag minimum delta, one width byte per miniblock, then the bit-packed
  // miniblocks. A block of 128 with 4 miniblocks gives 32 values per miniblock, as the checks
  // below require.
  Result<void> init(const char* p, const char* end, bool is64) {
    p_ = p;
    end_ = end;
    is64_ = is64;
    TBX_TRY(std::uint64_t block, read_varint(p_, end_));
    TBX_TRY(std::uint64_t minis, read_varint(p_, end_));
    TBX_TRY(total_, read_varint(p_, end_));
    TBX_TRY(std::int64_t first, read_zigzag(p_, end_));
    if (block == 0 || block % 128 != 0 || block > (1u << 20) || minis == 0 || block % minis != 0 || (block / minis) % 32 != 0)
      return data_error("Invalid DELTA_BINARY_PACKED header");
    block_ = block;
    minis_ = minis;
    mini_size_ = block / minis;
    last_ = static_cast<std::uint64_t>(first);
    widths_.resize(minis);
    return ok();
  }
  std::uint64_t total() const { return total_; }

  Result<void> next(std::int64_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (taken_ >= total_) return ends_early("DELTA_BINARY_PACKED");
      // The first value comes from the header and consumes no miniblock data.
      if (taken_ == 0) {
        out[i] = value(last_);
        ++taken_;
        continue;
      }
      if (mini_left_ == 0) TBX_TRY_VOID(next_miniblock());
      const std::uint64_t delta = mini_width_ ? read_bits(mini_data_, mini_bytes_, mini_index_ * mini_width_, mini_width_) : 0;
      ++mini_index_;
      --mini_left_;
      // Unsigned arithmetic wraps. For 32-bit streams, the sum is truncated and then sign-extended
      // in value(), so 0x7fffffff + 1 comes out as -2147483648.
      last_ = last_ + min_delta_ + delta;
      if (!is64_) last_ = static_cast<std::uint32_t>(last_);
      out[i] = value(last_);
      ++taken_;
    }
    return ok();
  }

  // Walks the rest of the stream without keeping values: where it ends.
  Result<const char*> end_of_stream() {
    // Works on a copy, so the live decoder's position is untouched. It skips whole miniblocks by
    // their sizes alone. Example: with 100 values and 32 per miniblock, 99 are left after the
    // header value; four miniblocks bring that to 67, 35, 3 and 0, and the pointer after the
    // fourth is returned.
    DeltaBinaryDecoder copy = *this;
    std::uint64_t left = copy.total_ - std::min(copy.total_, copy.taken_);
    if (copy.taken_ == 0 && left > 0) --left;  // the first value is in the header
    left = left > copy.mini_left_ ? left - copy.mini_left_ : 0;
    while (left > 0) {
      TBX_TRY_VOID(copy.next_miniblock());
      left = left > copy.mini_left_ ? left - copy.mini_left_ : 0;
    }
    return copy.p_;
  }

 private:
  std::int64_t value(std::uint64_t v) const {
    return is64_ ? static_cast<std::int64_t>(v) : static_cast<std::int64_t>(static_cast<std::int32_t>(v));
  }
  Result<void> next_miniblock() {
    // When every miniblock of the current block has been used, a new block header (minimum delta
    // and widths) is read first.
    if (mini_in_block_ == minis_) {
      TBX_TRY(std::int64_t md, read_zigzag(p_, end_));
      min_delta_ = static_cast<std::uint64_t>(md);
      if (static_cast<std::uint64_t>(end_ - p_) < minis_) return ends_early("DELTA_BINARY_PACKED");
      for (std::uint64_t m = 0; m < minis_; ++m) widths_[m] = static_cast<std::uint8_t>(p_[m]);
      p_ += minis_;
      mini_in_block_ = 0;
    }
    mini_width_ = widths_[mini_in_block_++];
    // The delta between two 32-bit values may take 33 bits (the sum wraps modulo 2^32).
    if (mini_width_ > (is64_ ? 64 : 33)) return data_error("DELTA_BINARY_PACKED bit width too large");
    // Miniblock sizes are multiples of 32, so this is exact: 32 values at 5 bits take 20 bytes.
    const std::uint64_t bytes = mini_size_ * mini_width_ / 8;
    if (bytes > static_cast<std::uint64_t>(end_ - p_)) return ends_early("DELTA_BINARY_PACKED");
    mini_data_ = p_;
    mini_bytes_ = static_cast<std::size_t>(bytes);
    p_ += bytes;
    mini_index_ = 0;
    mini_left_ = mini_size_;
    return ok();
  }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool is64_ = true;
  std::uint64_t block_ = 0, minis_ = 0, mini_size_ = 0, total_ = 0, taken_ = 0;
  std::uint64_t last_ = 0, min_delta_ = 0;
  std::vector<std::uint8_t> widths_;
  std::uint64_t mini_in_block_ = UINT64_MAX;
  int mini_width_ = 0;
  const char* mini_data_ = nullptr;
  std::size_t mini_bytes_ = 0;
  std::uint64_t mini_index_ = 0, mini_left_ = 0;

 public:
  // open_delta calls this after init, so the first next_miniblock starts by reading a block
  // header.
  void start_blocks() { mini_in_block_ = minis_; }
};

Result<DeltaBinaryDecoder> open_delta(const char* p, const char* end, bool is64) {
  DeltaBinaryDecoder d;
  TBX_TRY_VOID(d.init(p, end, is64));
  d.start_blocks();
  return d;
}

class DeltaIntDecoder final : public ValueDecoder {
 public:
  DeltaIntDecoder(DeltaBinaryDecoder d, bool is64) : d_(std::move(d)), is64_(is64) {}
  Result<void> decode(std::size_t n, ValueBuffer& out) override {
    while (n > 0) {
      // Values are decoded 256 at a time into a stack buffer. 32-bit columns are narrowed back to
      // 4 bytes each.
      const std::size_t m = std::min<std::size_t>(n, 256);
      std::int64_t tmp[256];
      TBX_TRY_VOID(d_.next(tmp, m));
      for (std::size_t i = 0; i < m; ++i) {
        if (is64_) {
          TBX_TRY_VOID(append_bytes(out, &tmp[i], 8));
        } else {
          const auto v = static_cast<std::int32_t>(tmp[i]);
          TBX_TRY_VOID(append_bytes(out, &v, 4));
        }
      }
      n -= m;
    }
    return ok();
  }

 private:
  DeltaBinaryDecoder d_;
  bool is64_;
};

// DELTA_LENGTH_BYTE_ARRAY, and with prefixes DELTA_BYTE_ARRAY.
class DeltaBytesDecoder final : public ValueDecoder {
 public:
  // fixed_width > 0: every value must have that length (FIXED_LEN_BYTE_ARRAY).
  static Result<std::unique_ptr<ValueDecoder>> open(std::string_view data, bool with_prefixes, int fixed_width) {
    // The layout is an optional delta stream of prefix lengths, then a delta stream of suffix
    // lengths, then all suffix bytes back to back. Each stream is walked to its end to find where
    // the next part begins.
    auto d = std::unique_ptr<DeltaBytesDecoder>(new DeltaBytesDecoder());
    d->fixed_width_ = fixed_width;
    const char* p = data.data();
    const char* end = data.data() + data.size();
    d->with_prefixes_ = with_prefixes;
    if (with_prefixes) {
      TBX_TRY(d->prefixes_, open_delta(p, end, false));
      TBX_TRY(p, d->prefixes_.end_of_stream());
    }
    TBX_TRY(d->lengths_, open_delta(p, end, false));
    TBX_TRY(p, d->lengths_.end_of_stream());
    d->data_ = p;
    d->end_ = end;
    return std::unique_ptr<ValueDecoder>(std::move(d));
  }
  Result<void> decode(std::size_t n, ValueBuffer& out) override {
    for (std::size_t i = 0; i < n; ++i) {
      std::int64_t len = 0, prefix = 0;
      TBX_TRY_VOID(lengths_.next(&len, 1));
      if (with_prefixes_) TBX_TRY_VOID(prefixes_.next(&prefix, 1));
      // A prefix may not be longer than the previous value. Example: after "apple", prefix 3 with
      // suffix "ly" builds "apply".
      if (len < 0 || prefix < 0 || static_cast<std::uint64_t>(prefix) > prev_.size()) return data_error("Invalid DELTA byte array length");
      if (static_cast<std::uint64_t>(len) > static_cast<std::uint64_t>(end_ - data_)) return ends_early("DELTA byte array");
      if (with_prefixes_) {
        const std::size_t total = static_cast<std::size_t>(prefix) + static_cast<std::size_t>(len);
        if (total > out.byte_limit) return batch_limit_error();
        prev_.resize(static_cast<std::size_t>(prefix));
        prev_.append(data_, static_cast<std::size_t>(len));
        // Each rebuilt value is checked against the declared length of a fixed-length column.
        // DELTA_LENGTH_BYTE_ARRAY opens with fixed_width 0, so its lengths are not checked here.
        if (fixed_width_ > 0 && prev_.size() != static_cast<std::size_t>(fixed_width_))
          return data_error("DELTA_BYTE_ARRAY value of the wrong length for its fixed-length column");
        TBX_TRY_VOID(append_bytes(out, prev_.data(), prev_.size()));
      } else {
        TBX_TRY_VOID(append_bytes(out, data_, static_cast<std::size_t>(len)));
      }
      data_ += len;
    }
    return ok();
  }

 private:
  DeltaBytesDecoder() = default;
  bool with_prefixes_ = false;
  int fixed_width_ = 0;
  DeltaBinaryDecoder prefixes_, lengths_;
  const char* data_ = nullptr;
  const char* end_ = nullptr;
  std::string prev_;
};

class ByteStreamSplitDecoder final : public ValueDecoder {
 public:
  ByteStreamSplitDecoder(std::string_view data, int width) : data_(data), width_(static_cast<std::size_t>(width)) {
    // Byte b of value k sits at data_[b * count_ + k]. With width 4 and 12 bytes there are 3
    // values, and value 1 is made from bytes 1, 5 and 9.
    count_ = width_ ? data.size() / width_ : 0;
  }
  Result<void> decode(std::size_t n, ValueBuffer& out) override {
    // The 64-byte `v` is enough because make_value_decoder only builds this decoder for widths
    // from 1 to 64.
    if (n > count_ - next_) return ends_early("BYTE_STREAM_SPLIT");
    std::uint8_t v[64];
    for (std::size_t i = 0; i < n; ++i, ++next_) {
      for (std::size_t b = 0; b < width_; ++b) v[b] = static_cast<std::uint8_t>(data_[b * count_ + next_]);
      TBX_TRY_VOID(append_bytes(out, v, width_));
    }
    return ok();
  }

 private:
  std::string_view data_;
  std::size_t width_;
  std::size_t count_;
  std::size_t next_ = 0;
};

// A page whose values take no bytes (all its slots null): asking it for values is an error.
class NoValuesDecoder final : public ValueDecoder {
 public:
  explicit NoValuesDecoder(const char* what) : what_(what) {}
  // Stands in for a page whose value section is empty: a request for zero values succeeds, and any
  // other request fails with a message naming the encoding.
  Result<void> decode(std::size_t n, ValueBuffer&) override {
    if (n > 0) return ends_early(what_);
    return ok();
  }

 private:
  const char* what_;
};

Result<std::unique_ptr<ValueDecoder>> no_values(const char* what) {
  return std::unique_ptr<ValueDecoder>(new NoValuesDecoder(what));
}

}  // namespace

Result<std::unique_ptr<ValueDecoder>> make_value_decoder(Encoding encoding, PhysicalType type, std::int32_t type_length,
                                                         std::string_view data, std::size_t /*num_values*/,
                                                         const ValueBuffer* dictionary) {
  // Unsupported encoding and type pairs break out of the switch and reach the error at the end.
  const int width = physical_width(type, type_length);
  switch (encoding) {
    case Encoding::Plain: return std::unique_ptr<ValueDecoder>(new PlainDecoder(type, width, data));
    case Encoding::PlainDictionary:
    case Encoding::RleDictionary: {
      if (!dictionary) return data_error("Dictionary-encoded page without a dictionary page");
      if (data.empty()) return no_values("Dictionary index");
      // A dictionary page's index stream starts with one byte giving the index bit width, and the
      // RLE hybrid follows it.
      const int bw = static_cast<std::uint8_t>(data[0]);
      if (bw > 32) return data_error("Dictionary index bit width too large");
      return std::unique_ptr<ValueDecoder>(new DictionaryDecoder(RleDecoder(data.substr(1), bw), *dictionary));
    }
    case Encoding::Rle: {
      if (type != PhysicalType::Boolean) break;
      if (data.empty()) return no_values("RLE boolean");
      // RLE booleans carry a 4-byte length before the hybrid stream, and the decoder sees only
      // those len bytes.
      if (data.size() < 4) return ends_early("RLE boolean");
      std::uint32_t len;
      std::memcpy(&len, data.data(), 4);
      if (len > data.size() - 4) return ends_early("RLE boolean");
      return std::unique_ptr<ValueDecoder>(new RleBooleanDecoder(RleDecoder(data.substr(4, len), 1)));
    }
    case Encoding::DeltaBinaryPacked: {
      if (type != PhysicalType::Int32 && type != PhysicalType::Int64) break;
      if (data.empty()) return no_values("DELTA_BINARY_PACKED");
      TBX_TRY(DeltaBinaryDecoder d, open_delta(data.data(), data.data() + data.size(), type == PhysicalType::Int64));
      return std::unique_ptr<ValueDecoder>(new DeltaIntDecoder(std::move(d), type == PhysicalType::Int64));
    }
    case Encoding::DeltaLengthByteArray:
      if (type != PhysicalType::ByteArray) break;
      if (data.empty()) return no_values("DELTA_LENGTH_BYTE_ARRAY");
      return DeltaBytesDecoder::open(data, false, 0);
    case Encoding::DeltaByteArray:
      if (type != PhysicalType::ByteArray && type != PhysicalType::FixedLenByteArray) break;
      if (data.empty()) return no_values("DELTA_BYTE_ARRAY");
      // FIXED_LEN_BYTE_ARRAY values come out as byte arrays of the declared length; the caller
      // checks the lengths.
      return DeltaBytesDecoder::open(data, true, type == PhysicalType::FixedLenByteArray ? width : 0);
    case Encoding::ByteStreamSplit:
      // Only fixed widths from 1 to 64 bytes can be split by byte, so booleans, byte arrays and
      // INT96 are refused.
      if (type == PhysicalType::Boolean || type == PhysicalType::ByteArray || type == PhysicalType::Int96 || width > 64 || width <= 0) break;
      return std::unique_ptr<ValueDecoder>(new ByteStreamSplitDecoder(data, width));
    default: break;
  }
  return data_error("Unsupported encoding " + std::to_string(static_cast<int>(encoding)) + " for this column type");
}

}  // namespace tbx::parquet::format
