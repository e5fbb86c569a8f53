// Parquet's value and level encodings: the RLE/bit-packed hybrid (levels and dictionary
// indices), PLAIN, DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY and
// BYTE_STREAM_SPLIT. Decoders are incremental (a page is decoded in pieces, so a page whose few
// bytes stand for billions of values costs only what the caller asks for) and check every read
// against the data they were given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "parquet/format/metadata.hpp"

namespace tbx::parquet::format {

// Bits needed for values 0..max.
int bit_width_of(std::uint64_t max);

// The RLE/bit-packed hybrid, without a length prefix.
class RleDecoder {
 public:
  RleDecoder() = default;
  RleDecoder(std::string_view data, int bit_width) : p_(data.data()), end_(data.data() + data.size()), width_(bit_width) {}
  // Decodes exactly n values (an error when the data ends first).
  Result<void> get(std::uint32_t* out, std::size_t n);
  // Skips up to n values that are `value` in a repeated run (the common all-defined run of
  // definition levels, say) and gives how many; 0 when the next value is not in such a run.
  Result<std::size_t> skip_run_of(std::uint32_t value, std::size_t n);

 private:
  Result<void> next_run();
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  int width_ = 0;
  std::uint64_t rle_left_ = 0;  // values left in the current repeated run
  std::uint32_t rle_value_ = 0;
  std::uint64_t packed_left_ = 0;  // values left in the current bit-packed run
  const char* packed_ = nullptr;   // its data
  std::uint64_t packed_index_ = 0;
  std::uint64_t packed_total_ = 0;
};

// The RLE/bit-packed hybrid written a value at a time, as levels and dictionary indices arrive:
// a group of eight equal values (on a boundary of eight) starts a repeated run, anything else
// is bit-packed in groups of eight, the last padded with zeros.
class RleEncoder {
 public:
  explicit RleEncoder(int bit_width = 1) : width_(bit_width) {}
  int bit_width() const { return width_; }
  std::size_t count() const { return count_; }
  // The bytes so far, give or take the values not yet in a group.
  std::size_t bytes() const { return out_.size() + (pending_ * static_cast<std::size_t>(width_) + 7) / 8 + (repeat_ >= 8 ? 9 : 0); }

  void put(std::uint32_t v) {
    ++count_;
    if (v == value_) {
      if (++repeat_ > 8) return;  // within a repeated run: nothing to keep
    } else {
      if (repeat_ >= 8) end_repeated_run();
      repeat_ = 1;
      value_ = v;
    }
    group_[pending_++] = v;
    if (pending_ == 8) end_group();
  }
  // n times v: past the first group of them, a count.
  void put_run(std::uint32_t v, std::size_t n) {
    for (; n > 0 && !(v == value_ && repeat_ >= 8); --n) put(v);
    repeat_ += n;
    count_ += n;
  }
  // Appends the finished stream to `out` and starts another at the same width.
  void finish(std::string& out);
  // The same, swapping the stream with `out` (empty), whose room the next stream is written in.
  void finish_swap(std::string& out);
  // Starts afresh at `bit_width`, keeping the buffer's room.
  void reset(int bit_width);
  // Writes what was put so far again at a greater width.
  void widen(int bit_width);

 private:
  void close();
  void end_group();
  void end_repeated_run();
  void end_literal_run();

  int width_;
  std::string out_;
  std::uint32_t group_[8] = {};
  std::size_t pending_ = 0;  // values in group_
  std::uint32_t value_ = 0;  // the last value and how often it came in a row since a group began
  std::size_t repeat_ = 0;
  std::size_t literal_at_ = 0;  // the header byte of the open bit-packed run
  std::size_t literal_groups_ = 0;
  std::size_t count_ = 0;
  std::vector<std::uint32_t> scratch_;  // widen's
};

void rle_encode(std::string& out, const std::uint32_t* values, std::size_t n, int bit_width);
void rle_encode(std::string& out, const std::uint16_t* values, std::size_t n, int bit_width);

// Decoded values of one physical type, appended to by decoders.
struct ValueBuffer {
  PhysicalType type = PhysicalType::Int32;
  int width = 4;                         // bytes per fixed-width value; 1 for Boolean (one byte each)
  std::vector<std::uint8_t> fixed;       // fixed-width values, or the bytes of byte arrays
  std::vector<std::int64_t> offsets{0};  // byte arrays: value i is fixed[offsets[i], offsets[i + 1])
  // Decoded bytes allowed in `fixed`: a dictionary or delta page can stand for far more data
  // than it holds, so every append is checked against this.
  std::size_t byte_limit = SIZE_MAX;
  std::size_t size() const { return type == PhysicalType::ByteArray ? offsets.size() - 1 : fixed.size() / width; }
  void clear() {
    fixed.clear();
    offsets.assign(1, 0);
  }
  std::size_t bytes() const { return fixed.size() + offsets.size() * 8; }
};

// The byte width of a fixed-width physical type (Boolean: 1, one byte per value once decoded).
int physical_width(PhysicalType type, std::int32_t type_length);

class ValueDecoder {
 public:
  virtual ~ValueDecoder() = default;
  virtual Result<void> decode(std::size_t n, ValueBuffer& out) = 0;
};

// A decoder for the data of one page; `num_values` bounds how many values it will be asked for
// (the page's non-null count at most). `dictionary` is needed for the dictionary encodings.
Result<std::unique_ptr<ValueDecoder>> make_value_decoder(Encoding encoding, PhysicalType type, std::int32_t type_length,
                                                         std::string_view data, std::size_t num_values,
                                                         const ValueBuffer* dictionary);

// Appends the value at `index` of `from` to `to` (same type), within `to`'s byte limit.
Result<void> append_value(ValueBuffer& to, const ValueBuffer& from, std::size_t index);
Result<void> append_bytes(ValueBuffer& to, const void* data, std::size_t size);
Error batch_limit_error();

}  // namespace tbx::parquet::format
