// Reading the Arrow IPC file format (magic, schema, dictionary and record batches, footer).
//
// The reader works over the whole file in memory (a mapping, in the program): uncompressed
// buffers are not copied, and every array it hands out has passed `validate`. Dictionary batches
// are read when the first record batch is; LZ4-frame and Zstandard compressed bodies are decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "columnar/array.hpp"
#include "columnar/types.hpp"
#include "error/error.hpp"

namespace tbx::columnar::ipc {

class FileReader {
 public:
  // Reads the footer and the schema; nothing else.
  static Result<FileReader> open(Buffer file);

  const std::shared_ptr<const Schema>& schema() const { return schema_; }
  std::size_t num_record_batches() const { return batches_.size(); }
  // Record batch i in file order, dictionaries resolved.
  Result<RecordBatch> read_record_batch(std::size_t i);

  struct Block {
    std::int64_t offset;
    std::int32_t meta_length;
    std::int64_t body_length;
  };
  // Where record batch i lies, as the footer says (i below num_record_batches()).
  const Block& record_batch_block(std::size_t i) const { return batches_[i]; }

  // Where the bytes of a dictionary or record batch block come from, once its place was checked
  // against the file's length: `length` bytes from `offset`. Without one they are a slice of
  // the file's buffer.
  using BlockLoader = std::function<Result<Buffer>(std::uint64_t offset, std::size_t length)>;
  void set_block_loader(BlockLoader loader) { load_block_ = std::move(loader); }

 private:
  Result<void> read_dictionaries();

  Buffer file_;
  BlockLoader load_block_;
  std::shared_ptr<const Schema> schema_;
  std::vector<Block> dictionary_blocks_;
  std::vector<Block> batches_;
  // Dictionary ids of the schema's dictionary-encoded fields, in depth-first field order, and the
  // value type each id carries.
  std::vector<std::int64_t> dictionary_ids_;
  std::map<std::int64_t, TypePtr> dictionary_types_;
  std::map<std::int64_t, ArrayPtr> dictionaries_;
  bool dictionaries_read_ = false;
};

}  // namespace tbx::columnar::ipc
