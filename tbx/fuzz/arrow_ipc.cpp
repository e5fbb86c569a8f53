// Arbitrary bytes as an Arrow IPC file: opening, the schema and every row must end in a value or
// in a columnar (or type-mapping) error, never in a crash, a hang or a read out of bounds. Rows
// that read are pushed back into columns of the file's own schema.
#include <cstddef>
#include <cstdint>

#include "arrow/mapping.hpp"
#include "arrow/reader.hpp"

namespace {
void check(const tbx::Error& e) {
  using K = tbx::error::ErrorKind;
  if (e.kind() != K::ColumnarError && e.kind() != K::CustomError) __builtin_trap();
  if (e.message().empty()) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader keeps no reference beyond this call.
  auto reader = tbx::arrow::reader::Reader::open(tbx::columnar::Buffer{nullptr, data, size});
  if (!reader) {
    check(reader.error());
    return 0;
  }
  auto schema = (*reader)->infer_schema();
  if (!schema) check(schema.error());
  std::unique_ptr<tbx::columnar::ArrayBuilder> column;
  if (schema) {
    tbx::arrow::ensure_schema_compatible(*schema);
    column = tbx::arrow::new_array(*schema);
  }
  tbx::reader::Value row;
  for (int i = 0; i < 100000; ++i) {
    auto more = (*reader)->next(row);
    if (!more) {
      check(more.error());
      break;
    }
    if (!*more) break;
    if (!row.is(tbx::reader::ValueKind::Object)) __builtin_trap();
    if (column) {
      if (auto r = tbx::arrow::push_array_value(*column, row); !r) check(r.error());
    }
  }
  return 0;
}
