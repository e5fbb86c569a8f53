// Writing a Parquet file from Arrow struct arrays: uncompressed v1 data pages (dictionary encoded,
// PLAIN past a full dictionary) with RLE levels and statistics, row groups of at most 1,048,576
// rows and about 32 MiB, the page index, the Arrow schema stored under "ARROW:schema", and the
// footer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "columnar/array.hpp"
#include "columnar/types.hpp"
#include "error/error.hpp"
#include "parquet/format/column_writer.hpp"
#include "parquet/format/metadata.hpp"

namespace tbx::parquet::format {

inline constexpr std::int64_t kMaxRowGroupRows = 1048576;
// A row group's pages are held until it ends (each column's must follow one another in the
// file): past this many bytes of them after a batch, it ends there.
inline constexpr std::size_t kRowGroupBytes = 32u << 20;
inline constexpr std::string_view kCreatedBy = "tbx-parquet version 0.0.2";

class FileWriter {
 public:
  // Receives the file's bytes in order.
  using Sink = std::function<Result<void>(std::string_view)>;

  // Checks that every field can be written, then writes the leading magic.
  static Result<FileWriter> start(Sink sink, columnar::Schema schema);
  FileWriter(FileWriter&&) noexcept;
  FileWriter& operator=(FileWriter&&) noexcept;
  ~FileWriter();

  // One batch: a struct array whose children are the schema's columns.
  Result<void> write(const columnar::Array& batch);
  // Closes the open row group and writes the footer and the trailing magic.
  Result<void> close();

 private:
  FileWriter();
  Result<void> write_rows(const columnar::Array& batch);
  Result<void> flush_row_group();
  std::size_t buffered_bytes() const;
  Result<void> emit(std::string_view bytes);

  Sink sink_;
  columnar::Schema schema_;
  std::unique_ptr<PagePool> pool_;  // apart, so that the columns' pointer to it survives a move
  std::vector<std::unique_ptr<ColumnWriter>> columns_;
  std::vector<std::size_t> leaves_per_field_;
  FileMetaData meta_;
  std::vector<std::vector<ChunkIndex>> page_index_;  // per row group, per leaf
  std::vector<Page> pages_;                          // the chunk being emitted
  std::int64_t position_ = 0;
  std::int64_t group_rows_ = 0;
  bool closed_ = false;
};

}  // namespace tbx::parquet::format
