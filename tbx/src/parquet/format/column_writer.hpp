// One leaf column of the row group being written: its values shredded into levels, encoded into
// v1 data pages (dictionary encoded until the dictionary passes 1 MiB, then PLAIN) as they come,
// with page and chunk statistics and the chunk's page index.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "columnar/array.hpp"
#include "error/error.hpp"
#include "parquet/format/encoding.hpp"
#include "parquet/format/metadata.hpp"
#include "parquet/format/statistics.hpp"

namespace tbx::parquet::format {

inline constexpr std::size_t kDataPageBytes = 1048576;
inline constexpr std::size_t kDictionaryPageBytes = 1048576;
// Page and dictionary sizes are looked at after this many values.
inline constexpr std::int64_t kSizeCheckValues = 1024;

// One step from a top-level column down to a leaf.
struct Step {
  enum class Kind : std::uint8_t { Leaf, Struct, List } kind;
  bool nullable;
  std::size_t child = 0;  // Struct: the member on the path
  std::int16_t rep = 0;   // List: the repetition level of its elements
  std::string name;       // the field's name, for messages
};

class ValueEncoder;

// A page as it is written: its header and levels (and the bytes before its values), then its
// values, apart so that the values' buffer passes from the encoder to the page without a copy.
struct Page {
  std::string head, values;
  std::size_t size() const { return head.size() + values.size(); }
};

// Value buffers given back once their row group is written, taken again for the pages after, so
// that a file of many row groups keeps reusing the memory of one. Each has room for a full page
// and the values of one size check past it, so that none grows into a new allocation.
class PagePool {
 public:
  static constexpr std::size_t kRoom = kDataPageBytes + kDataPageBytes / 4;
  // An empty buffer.
  std::string take() {
    std::string s;
    if (!spare_.empty()) {
      s = std::move(spare_.back());
      spare_.pop_back();
      s.clear();
    }
    s.reserve(kRoom);
    return s;
  }
  void give(std::vector<Page>& pages) {
    for (Page& p : pages) give(std::move(p.values));
    pages.clear();
  }
  void give(std::string&& buffer) {
    if (buffer.capacity() >= kRoom) spare_.push_back(std::move(buffer));
  }
  // Values far smaller than their buffer (the last page of a chunk, a small dictionary) move to
  // one of their size, and the buffer comes back here for the next page.
  void fit(std::string& values) {
    if (values.size() >= kRoom / 2) return;
    std::string exact(values);
    give(std::move(values));
    values = std::move(exact);
  }

 private:
  std::vector<std::string> spare_;
};

// The page index of a finished chunk; page offsets relative to the chunk's start.
struct ChunkIndex {
  std::optional<ColumnIndex> column;  // absent where a page has values but no min/max (only NaN)
  OffsetIndex offsets;
};

class ColumnWriter {
 public:
  // Pages are taken from `pool`, which outlives the writer.
  ColumnWriter(std::vector<Step> path, std::vector<std::string> names, const SchemaElement& leaf, PagePool& pool);
  ~ColumnWriter();

  // Rows [0, length) of the top-level column.
  Result<void> write_column(const columnar::Array& column, std::int64_t length);
  // The bytes the open chunk holds: its pages, the open page's values and levels, the dictionary.
  std::size_t buffered_bytes() const;
  // Moves the finished chunk out: its pages (dictionary page first, each with its header; to be
  // given back to the pool once written), its metadata (offsets relative to the chunk's start)
  // and its page index. The writer is ready for the next chunk.
  void finish_chunk(std::vector<Page>& pages, ColumnMetaData& md, ChunkIndex& index);

 private:
  Result<void> shred(std::size_t depth, const columnar::Array& a, std::int64_t i, std::int16_t def, std::int16_t rep);
  void push_levels(std::int16_t def, std::int16_t rep) {
    if (max_def_ > 0) def_.put(static_cast<std::uint32_t>(def));
    if (max_rep_ > 0) rep_.put(static_cast<std::uint32_t>(rep));
    ++entries_;
  }
  void check_sizes();
  void flush_page();

  std::vector<Step> path_;
  std::vector<std::string> names_;
  SchemaElement leaf_;
  bool utf8_ = false;
  std::unique_ptr<ValueEncoder> enc_;
  PagePool* pool_;
  std::int16_t max_def_ = 0, max_rep_ = 0;
  // The open page.
  RleEncoder def_, rep_;
  std::int64_t entries_ = 0, nulls_ = 0, rows_ = 0, since_check_ = 0;
  std::string levels_;  // the closing page's
  // The open chunk: its data pages, each kept apart so that none is copied as the chunk grows.
  std::vector<Page> pages_;
  std::int64_t chunk_bytes_ = 0;
  std::int64_t chunk_values_ = 0, chunk_nulls_ = 0, chunk_rows_ = 0;
  MinMax chunk_minmax_;
  std::int32_t dict_pages_ = 0, plain_pages_ = 0;
  ColumnIndex column_index_;
  bool column_index_valid_ = true;
  OffsetIndex offset_index_;
};

}  // namespace tbx::parquet::format
