// The bridge between the record model (Value, DataType) and Arrow columns.
//
// Model to columns: datatype_to_arrow, new_array, push_array_value, ensure_schema_compatible and
// to_arrow (rows cut into struct arrays of at most 5000 rows). Columns to model:
// datatype_from_arrow and get_arrow_value.
//
// Int128 columns are Decimal128 with precision 38 and scale 0, declared and built alike: the
// 128-bit integer is stored unchanged, every Arrow implementation reads it, and it reads back as
// Decimal(value, 38, 0). (Values of 39 digits exceed the declared precision but keep their bits.)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "columnar/array.hpp"
#include "columnar/builder.hpp"
#include "columnar/types.hpp"
#include "error/error.hpp"
#include "reader/datatype.hpp"
#include "reader/value.hpp"
#include "reader/value_reader.hpp"

namespace tbx::arrow {

inline constexpr std::int64_t kChunkRows = 5000;
inline constexpr int kInt128Precision = 38;

columnar::TypePtr datatype_to_arrow(const tbx::reader::DataType& type);
// The field of a schema field: same name, mapped type, nullability, no metadata.
columnar::Field field_to_arrow(const tbx::reader::Field& field);
Result<tbx::reader::DataType> datatype_from_arrow(const columnar::DataType& type);

std::unique_ptr<columnar::ArrayBuilder> new_array(const tbx::reader::DataType& type);
Result<void> push_array_value(columnar::ArrayBuilder& column, const tbx::reader::Value& value);

// Empty Objects (which no column can express) become Null, at every depth.
void ensure_schema_compatible(tbx::reader::DataType& type);

// Reads slot `index` (below the length) of a column. For many reads from columns of one type,
// a ValueDecoder makes the object keys once.
Result<tbx::reader::Value> get_arrow_value(const columnar::Array& column, std::uint64_t index);

class ValueDecoder {
 public:
  explicit ValueDecoder(const columnar::DataType& type);
  ~ValueDecoder();
  ValueDecoder(ValueDecoder&&) noexcept;
  ValueDecoder& operator=(ValueDecoder&&) noexcept;
  // `column` must have the type the decoder was made for.
  Result<tbx::reader::Value> get(const columnar::Array& column, std::int64_t index) const;
  // The same into `out`, refilling the Objects and Arrays it holds when they have the shape of
  // this type's values (the previous row, say) instead of building new ones. On failure `out`
  // may be partly refilled.
  Result<void> get_into(const columnar::Array& column, std::int64_t index, tbx::reader::Value& out) const;

  // Row after row of one array (kept here until the next bind): get_into on it, with the
  // buffers of its struct members found once for the array rather than at every cell.
  void bind(columnar::ArrayPtr column);  // null: let go of the array bound before
  Result<void> get_bound_into(std::int64_t index, tbx::reader::Value& out) const;

  struct Node;
  struct Bound;

 private:
  std::unique_ptr<Node> root_;
  std::unique_ptr<Bound> bound_;
};

struct RowPlan;

// The rows of a reader as struct arrays of at most kChunkRows rows.
class ChunkIterator {
 public:
  ChunkIterator(tbx::reader::DataType schema, std::unique_ptr<tbx::reader::ValueReader> reader);
  ~ChunkIterator();
  ChunkIterator(ChunkIterator&&) noexcept;
  ChunkIterator& operator=(ChunkIterator&&) noexcept;
  const tbx::reader::DataType& schema() const { return schema_; }
  const columnar::TypePtr& arrow_type() const { return arrow_type_; }
  // The next struct array, nullopt at the end, or an error ("External error: ..."); after the
  // end or an error the reader is not asked again.
  Result<std::optional<columnar::ArrayPtr>> next();

 private:
  tbx::reader::DataType schema_;
  columnar::TypePtr arrow_type_;
  std::unique_ptr<tbx::reader::ValueReader> reader_;
  std::int64_t chunk_size_ = kChunkRows;
  bool finished_ = false;
  tbx::reader::Value row_;
  // One builder refilled for every chunk, and the way each row's cells reach it.
  std::unique_ptr<columnar::ArrayBuilder> column_;
  std::unique_ptr<RowPlan> plan_;
};

Result<ChunkIterator> to_arrow(std::unique_ptr<tbx::reader::ValueReader> reader);

// The columnar external error around an error of the model: "External error: " + its text.
Error external_error(const Error& inner);

}  // namespace tbx::arrow
