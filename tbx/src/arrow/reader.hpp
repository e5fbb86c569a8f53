// The Arrow IPC file reader: the file's own schema, one record batch at a time turned into rows.
//
// A file whose schema has no columns gives no rows: nothing in it backs a batch's row count.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "arrow/mapping.hpp"
#include "arrow/options.hpp"
#include "columnar/array.hpp"
#include "columnar/ipc/reader.hpp"
#include "io/mapped_file.hpp"
#include "reader/value_reader.hpp"

namespace tbx::arrow::reader {

class Reader final : public tbx::reader::ValueReader {
 public:
  // Reads the footer and the schema of the file held by `file` (a mapping the reader keeps).
  static Result<std::unique_ptr<Reader>> open(columnar::Buffer file);
  static Result<std::unique_ptr<Reader>> open(io::MappedFile file);

  Result<bool> next(tbx::reader::Value& out) override;
  Result<tbx::reader::DataType> infer_schema() override;
  void reset() override;

 private:
  Reader(columnar::ipc::FileReader file, std::shared_ptr<const io::MappedFile> mapping);
  // Done with the current batch: its pages of the mapping, if it was read there, go back to the
  // system.
  void drop_batch();

  columnar::ipc::FileReader file_;
  // The mapping the batches are read from, whose pages are given back batch by batch; null when
  // they are read otherwise.
  std::shared_ptr<const io::MappedFile> mapping_;
  columnar::TypePtr row_type_;  // a struct of the file's fields
  ValueDecoder decoder_;
  std::size_t next_batch_ = 0;
  // The current batch as one struct array, and the first of its rows not yet handed out. Rows
  // are decoded one at a time into the caller's value, so memory stays bounded whatever length
  // a batch claims.
  columnar::ArrayPtr batch_;
  std::size_t batch_index_ = 0;
  std::int64_t batch_row_ = 0;
};

}  // namespace tbx::arrow::reader
