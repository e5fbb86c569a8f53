#include "avro/container/file_reader.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tbx::avro::container {
namespace {

// Values from zero-byte datums allowed per pass over a file: a fixed allowance plus some per
// file byte.
constexpr std::uint64_t kEmptyDatumBase = std::uint64_t{1} << 24;
constexpr std::uint64_t kEmptyDatumsPerByte = 64;

}  // namespace

Result<FileReader> FileReader::open(std::string_view bytes) {
  if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic) {
    return Error::input("Not an Avro object container file: the magic bytes are missing");
  }
  Decoder d(bytes.substr(kMagic.size()));
  std::optional<std::string_view> schema_text;
  std::optional<std::string_view> codec_name;
  for (;;) {
    TBX_TRY(const std::uint64_t count, d.read_block_count());
    if (count == 0) break;
    // Every entry takes at least two bytes (two lengths).
    if (count > d.remaining() / 2) return Error::input("Header metadata count " + std::to_string(count) + " exceeds the file");
    for (std::uint64_t i = 0; i < count; ++i) {
      TBX_TRY(const std::string_view key, d.read_bytes());
      TBX_TRY(const std::string_view value, d.read_bytes());
      if (key == "avro.schema") schema_text = value;
      if (key == "avro.codec") codec_name = value;
    }
  }
  TBX_TRY(const std::string_view sync, d.read_fixed(kSyncSize));
  if (!schema_text) return Error::input("The header has no avro.schema");
  FileReader r;
  if (codec_name) {
    auto codec = codec_from_name(*codec_name);
    if (!codec) return Error::input("Unsupported codec \"" + std::string(*codec_name) + "\"");
    r.codec_ = *codec;
  }
  TBX_TRY(r.schema_, Schema::parse(*schema_text));
  r.file_ = bytes;
  r.first_block_ = static_cast<std::size_t>(d.position() - bytes.data());
  std::memcpy(r.sync_.data(), sync.data(), kSyncSize);
  r.rewind();
  return r;
}

void FileReader::rewind() {
  pos_ = first_block_;
  block_ = Decoder();
  block_remaining_ = 0;
  empty_budget_ = kEmptyDatumBase + std::min<std::uint64_t>(file_.size(), std::uint64_t{1} << 40) * kEmptyDatumsPerByte;
}

Result<void> FileReader::take_empty_values(std::uint64_t n) {
  if (n > empty_budget_) {
    return Error::input("Too many values that encode to no bytes (" + std::to_string(n) + " at once)");
  }
  empty_budget_ -= n;
  return {};
}

Result<bool> FileReader::next_block() {
  while (pos_ < file_.size()) {
    Decoder d(file_.substr(pos_));
    TBX_TRY(const std::int64_t count, d.read_long());
    if (count < 0) return Error::input("Negative block count " + std::to_string(count));
    TBX_TRY(const std::string_view data, d.read_bytes());
    TBX_TRY(const std::string_view sync, d.read_fixed(kSyncSize));
    if (std::memcmp(sync.data(), sync_.data(), kSyncSize) != 0) {
      return Error::input("Block at offset " + std::to_string(pos_) + " ends with a wrong sync marker");
    }
    std::string_view decoded = data;
    if (codec_ != Codec::Null) {
      TBX_TRY_VOID(decompress(codec_, data, buffer_));
      decoded = buffer_;
    }
    const std::uint64_t min_size = schema_.root().min_size;
    const auto n = static_cast<std::uint64_t>(count);
    if (min_size == 0) {
      TBX_TRY_VOID(take_empty_values(mul_size(n, schema_.root().empty_values)));
    } else if (n > decoded.size() / min_size) {
      return Error::input("Block count " + std::to_string(n) + " exceeds the block's " + std::to_string(decoded.size()) + " bytes");
    }
    pos_ = static_cast<std::size_t>(d.position() - file_.data());
    if (count == 0) continue;
    block_ = Decoder(decoded);
    block_remaining_ = count;
    return true;
  }
  return false;
}

}  // namespace tbx::avro::container
