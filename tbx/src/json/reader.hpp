// The JSON reader: one top-level array whose elements are the records, or a stream of values
// separated by white space (one object per line, say), told apart by the first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "deserializer/deserializer.hpp"
#include "error/error.hpp"
#include "io/file_window.hpp"
#include "io/mapped_file.hpp"
#include "reader/value_reader.hpp"

namespace tbx::json::reader {

// The deepest nesting a record may have (each array or object, the outer one included, is one
// level). Reading itself would take any depth, but inference, coercion and the writers walk a
// value recursively, so a deeper record fails here with "recursion limit exceeded" instead of
// overflowing the stack further on. 1,000 levels leave wide margin on an 8 MiB stack, also
// under the sanitizers' larger frames.
inline constexpr std::size_t kMaxRecordDepth = 1000;

class RecordReader final : public tbx::reader::ValueReader {
 public:
  // Reads the file through a window of its own when the mapping came with the open file (see
  // io::ByteCursor for why), else the mapping in place.
  RecordReader(io::MappedFile file, bool flatten_objects, std::size_t window = io::FileWindow::kInitial);
  // Reads bytes that the caller keeps alive for the reader's life.
  RecordReader(std::string_view borrowed, bool flatten_objects) : data_(borrowed), flatten_objects_(flatten_objects) {}

  Result<bool> next(tbx::reader::Value& out) override;
  Result<tbx::reader::DataType> infer_schema() override;
  void reset() override;

 private:
  // Steps over white space: true at a byte that is not, false at the end of the input.
  Result<bool> skip_white_space();
  Result<bool> read_value(tbx::reader::Value& out);
  // More of the file after the bytes at hand, those from position_ on kept (now at position 0);
  // false when the bytes at hand already reach the end.
  Result<bool> read_more();
  void release_read_pages();

  io::MappedFile file_;
  std::optional<io::FileWindow> window_;
  std::string_view data_;     // the bytes at hand: the window's, or all of the input
  std::uint64_t position_ = 0;  // in data_
  bool done_ = false;           // an empty top-level array ended the input
  std::uint64_t released_ = 0;  // the mapped bytes before this were given back to the system
  bool in_array_ = false;
  bool flatten_objects_ = false;
  deserializer::ValueStream stream_{kMaxRecordDepth};
};

}  // namespace tbx::json::reader
