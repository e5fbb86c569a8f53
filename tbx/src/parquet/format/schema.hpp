// The Parquet schema as a tree, its Arrow form for reading (with the definition and repetition
// levels that place each Arrow slot), and the Parquet schema of an Arrow schema for writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "columnar/types.hpp"
#include "error/error.hpp"
#include "parquet/format/metadata.hpp"

namespace tbx::parquet::format {

// How a leaf column's physical values become an Arrow array.
enum class LeafConversion : std::uint8_t {
  Null,
  Boolean,
  Int32,      // and Date32, Time32, UInt32: the same 4 bytes
  Int8,
  Int16,
  UInt8,
  UInt16,
  Int64,      // and UInt64, Timestamp, Time64: the same 8 bytes
  Int96Timestamp,
  Float,
  Double,
  Utf8,
  LargeUtf8,
  Binary,
  FixedSizeBinary,
  Float16,
  DecimalInt32,
  DecimalInt64,
  DecimalBytes,  // big-endian two's complement of any length
  Date32ToDate64,
};

// One Arrow field of the file, with what places its slots in a leaf's level stream: a slot
// exists where rep <= ctx_rep and def >= ctx_def, and is valid where def >= def_level.
struct ColumnNode {
  enum class Kind : std::uint8_t { Leaf, Struct, List, Map };
  Kind kind = Kind::Leaf;
  columnar::Field field;
  std::int16_t def_level = 0;
  std::int16_t ctx_rep = 0, ctx_def = 0;
  // List and Map: a new element starts where rep <= elem_rep (within the slot) and def >= elem_def.
  std::int16_t elem_rep = 0, elem_def = 0;
  std::vector<ColumnNode> children;  // Struct: members; List: the element; Map: the entries struct
  // Leaf:
  int leaf = -1;  // index of the leaf column
  LeafConversion conversion = LeafConversion::Null;
  int first_leaf = -1;  // a leaf under this node, whose levels give its slots
};

struct LeafColumn {
  std::string path;  // dotted, for messages
  PhysicalType type = PhysicalType::Int32;
  std::int32_t type_length = 0;
  std::int16_t max_def = 0, max_rep = 0;
};

struct FileSchema {
  std::vector<ColumnNode> columns;  // the top-level fields
  std::vector<LeafColumn> leaves;   // in file order
  columnar::Schema arrow;           // the top-level fields as an Arrow schema
};

// The schema of a file's metadata; "ARROW:schema" in its key-value metadata refines types where
// they agree with the Parquet schema (time zones, large text, decimal widths, 64-bit dates).
Result<FileSchema> build_file_schema(const FileMetaData& meta);

// Standard Base64 (padding optional); nullopt when the text is not Base64.
std::optional<std::string> decode_base64(std::string_view text);

// The Parquet schema elements (root first) of an Arrow schema, for the writer.
Result<std::vector<SchemaElement>> schema_elements_for(const columnar::Schema& schema);

}  // namespace tbx::parquet::format
