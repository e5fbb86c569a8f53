// The reading side of an Avro object container file: the header (magic, metadata with the
// schema and the codec, sync marker) and then one data block at a time, decompressed and with
// its sync marker checked.
//
// Counts read from the file are checked against the bytes they would need before anything is
// done with them. Datums that encode to no bytes at all (nulls, records of nulls) are the one
// case the bytes cannot bound; the values they decode to draw on a budget that grows with the
// file's size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "avro/container/binary.hpp"
#include "avro/container/codec.hpp"
#include "avro/container/schema.hpp"
#include "error/error.hpp"

namespace tbx::avro::container {

inline constexpr std::string_view kMagic{"Obj\x01", 4};
inline constexpr std::size_t kSyncSize = 16;

class FileReader {
 public:
  // Reads the header of the container held in `bytes`, which must outlive the reader.
  static Result<FileReader> open(std::string_view bytes);

  const Schema& schema() const { return schema_; }
  Codec codec() const { return codec_; }

  // Moves to the next block holding objects; false at the end of the file.
  Result<bool> next_block();
  // The current block's undecoded data and the number of objects not yet taken from it.
  Decoder& block() { return block_; }
  std::int64_t& block_remaining() { return block_remaining_; }

  // Takes `n` values decoded from no bytes from the budget; an InputError when it is spent.
  Result<void> take_empty_values(std::uint64_t n);

  // Back to the first block, with the budget restored.
  void rewind();

 private:
  FileReader() = default;

  std::string_view file_;
  std::size_t first_block_ = 0;
  std::size_t pos_ = 0;
  Schema schema_;
  Codec codec_ = Codec::Null;
  std::array<char, kSyncSize> sync_{};
  std::string buffer_;  // the current block, decompressed
  Decoder block_;
  std::int64_t block_remaining_ = 0;
  std::uint64_t empty_budget_ = 0;
};

}  // namespace tbx::avro::container
