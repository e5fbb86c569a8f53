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
  explicit Reader(columnar::ipc::FileReader file);

  columnar::ipc::FileReader file_;
  columnar::TypePtr row_type_;  // a struct of the file's fields
  ValueDecoder decoder_;
  std::size_t next_batch_ = 0;
  // The current batch as one struct array, and the first of its rows not yet converted. Rows are
  // converted a slice at a time, so memory stays bounded whatever length a batch claims.
  columnar::ArrayPtr batch_;
  std::int64_t batch_row_ = 0;
  // Converted rows not yet handed out: rows_[head_..].
  std::vector<tbx::reader::Value> rows_;
  std::size_t head_ = 0;
};

}  // namespace tbx::arrow::reader
