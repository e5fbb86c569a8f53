#include "parquet/writer.hpp"

#include "arrow/mapping.hpp"
#include "parquet/format/file_writer.hpp"

namespace tbx::parquet::writer {

namespace {
// Whatever the format layer reports reaches the user as a Parquet error.
Error as_parquet(const Error& e) {
  if (e.kind() == error::ErrorKind::ParquetError) return e;
  return Error::parquet(e.display());
}
}  // namespace

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> reader, const Options&) {
  TBX_TRY(tbx::reader::DataType schema, reader->infer_schema());
  if (!schema.is(tbx::reader::TypeKind::Object)) return Error::custom("Expected an object");
  if (schema.fields().empty()) return Error::custom("Cannot write a Parquet file for records without fields");
  arrow::ensure_schema_compatible(schema);
  const columnar::TypePtr type = arrow::datatype_to_arrow(schema);

  auto sink = [&out](std::string_view bytes) { return out.write(bytes); };
  auto file = format::FileWriter::start(sink, columnar::Schema{type->fields(), {}});
  if (!file) return as_parquet(file.error());

  // Not to_arrow: it would infer the schema again, which for readers without one of their own
  // is another pass over the whole input.
  arrow::ChunkIterator chunks(std::move(schema), std::move(reader));
  for (;;) {
    TBX_TRY(auto chunk, chunks.next());
    if (!chunk) break;
    if (auto r = file->write(**chunk); !r) return as_parquet(r.error());
  }
  if (auto r = file->close(); !r) return as_parquet(r.error());
  return out.flush();
}

}  // namespace tbx::parquet::writer
