// Reading JSON text into Values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "reader/value.hpp"

namespace tbx::deserializer {

// Reuses the Key of a recently seen key text, so that records read one after another share
// their keys instead of allocating them again. Owned by the caller (one per input).
class KeyCache {
 public:
  reader::Key get(std::string_view text);

 private:
  static constexpr std::size_t kSlots = 256;
  std::array<std::optional<reader::Key>, kSlots> slots_;
};

// Reads a complete byte string holding one JSON value, in practice an array or an object
// (whitespace around it allowed, nothing else; nesting limit 128). Line and column count from
// the start of `bytes`.
Result<reader::Value> from_bytes(std::string_view bytes);

// Reads exactly one value starting at `pos` (leading whitespace skipped) and leaves `pos` right
// after the value's last byte; on failure `pos` is left unchanged. Reading costs heap, not
// stack, so there is no nesting limit unless `max_depth` is given: then a value nested deeper
// than `max_depth` levels (each array or object opened, the outer one included, is one level)
// fails with "recursion limit exceeded" at the bracket that goes too deep. Line and column count
// from where the read started (line 1, column 0). `keys`, when given, supplies object keys.
// On failure `failed_at`, when given, is set to the index where reading stopped.
Result<reader::Value> read_one(std::string_view input, std::size_t& pos, KeyCache* keys = nullptr,
                               std::size_t max_depth = 0, std::size_t* failed_at = nullptr);

// What the fast scan of a ValueStream keeps of the key at one place of a top-level record: whether
// its text is read as it is (no escape, valid UTF-8), and when `"key":` fits in 16 bytes, those
// bytes and their mask, so that matching the next record's key there takes two word compares.
struct PlainKey {
  reader::Key key;
  bool plain = false;
  std::uint8_t length = 0;  // of `"key":`; 0 when it does not fit
  std::uint64_t word[2] = {0, 0};
  std::uint64_t mask[2] = {0, 0};
};

// Reads the values of one input one after another, as read_one does (the same values, the same
// errors at the same positions), built for record streams: a tight scan of the bytes in place,
// the keys of a record shared with the previous one read into the same `out` (and its storage
// reused), other keys from a KeyCache. Input that is not plainly valid, or nested deeper than
// the fast scan goes, is read again by read_one, which gives the value or the exact error.
class ValueStream {
 public:
  explicit ValueStream(std::size_t max_depth = 0) : max_depth_(max_depth) {}

  // Reads the value starting at `pos` into `out` (which may hold the previous value) and leaves
  // `pos` right after it; on failure `pos` is unchanged and `out` is Null.
  // `ran_out`, when given, tells after a failure whether it came at the end of `input`: the
  // value may then go on in bytes the caller has not read yet.
  Result<void> read(std::string_view input, std::size_t& pos, reader::Value& out, bool* ran_out = nullptr);

  // While on, every string reads as the empty string: for passes that need only the kinds of
  // the values and the keys of objects (schema inference), which then copy no text.
  void set_shape_only(bool on) { shape_only_ = on; }

 private:
  KeyCache keys_;
  // For each place of a top-level record: its last key, so that the next record's key there is
  // matched byte for byte.
  std::vector<PlainKey> plain_keys_;
  std::string scratch_;
  std::size_t max_depth_;
  bool shape_only_ = false;
};

}  // namespace tbx::deserializer
