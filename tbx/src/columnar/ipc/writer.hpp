// Writing the Arrow IPC file format: "ARROW1", the schema message, one message per
// record batch, the end-of-stream marker, the footer and "ARROW1" again. Message metadata is
// padded to a multiple of 8 bytes and every body buffer to a multiple of 64.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "columnar/array.hpp"
#include "columnar/types.hpp"
#include "error/error.hpp"

namespace tbx::columnar::ipc {

enum class Compression : std::uint8_t { None, Lz4Frame, Zstd };

class FileWriter {
 public:
  // Receives the file's bytes in order.
  using Sink = std::function<Result<void>(std::string_view)>;

  // Checks that every field's type can be written, then writes the magic and the schema.
  // Bodies are written uncompressed unless asked otherwise (the program's files always are).
  static Result<FileWriter> start(Sink sink, Schema schema, Compression compression = Compression::None);

  // One record batch: one column per schema field, all of `length` rows.
  Result<void> write(const std::vector<ArrayPtr>& columns, std::int64_t length);
  // The struct's children as one record batch.
  Result<void> write_struct(const Array& batch);
  // End-of-stream marker, footer, trailing magic. Nothing may be written afterwards.
  Result<void> finish();

  struct Block {
    std::int64_t offset;
    std::int32_t meta_length;
    std::int64_t body_length;
  };

 private:
  FileWriter() = default;
  Result<void> emit(std::string_view bytes);
  Result<Block> emit_message(std::string_view metadata, const std::vector<Buffer>& body, std::int64_t body_length);

  Sink sink_;
  Compression compression_ = Compression::None;
  Schema schema_;
  std::int64_t position_ = 0;
  std::vector<Block> batches_;
  bool finished_ = false;
};

}  // namespace tbx::columnar::ipc
