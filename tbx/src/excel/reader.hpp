// The Excel reader: one worksheet of an xls, xlsx or ods workbook as records. The whole sheet is
// decoded when the reader is built; records are then made from the held cells, keyed by the
// texts of the sheet's first used row.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "excel/options.hpp"
#include "excel/workbook.hpp"
#include "io/mapped_file.hpp"
#include "reader/value_reader.hpp"

namespace tbx::excel::reader {

class Reader final : public tbx::reader::ValueReader {
 public:
  // The mapping is released before this returns. When the file is still open the workbook is
  // read from it rather than from the mapping.
  static Result<std::unique_ptr<Reader>> open(io::MappedFile file, Options options);
  static Result<std::unique_ptr<Reader>> open(std::string_view bytes, const Options& options);
  static Result<std::unique_ptr<Reader>> open(const workbook::Source& source, const Options& options);

  Result<bool> next(tbx::reader::Value& out) override;
  Result<tbx::reader::DataType> infer_schema() override;
  void reset() override;

 private:
  explicit Reader(workbook::Grid grid);

  workbook::Grid grid_;
  std::vector<tbx::reader::Key> names_;
  bool unique_names_ = true;  // then records are filled without looking for a repeated name
  std::size_t next_row_ = 1;
  std::size_t cursor_ = 0;  // where the grid's rows are read from
};

}  // namespace tbx::excel::reader
