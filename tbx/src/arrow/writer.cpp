#include "arrow/writer.hpp"

#include "arrow/mapping.hpp"
#include "columnar/ipc/writer.hpp"

namespace tbx::arrow::writer {

namespace {
// Failures of the file underneath reach the user as the columnar writer's own.
Error as_columnar(const Error& e) {
  if (e.kind() == error::ErrorKind::ColumnarError) return e;
  return Error::columnar("Io error: " + e.display());
}
}  // namespace

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> reader, const Options&) {
  TBX_TRY(tbx::reader::DataType schema, reader->infer_schema());
  if (!schema.is(tbx::reader::TypeKind::Object)) return Error::custom("Expected an object");
  if (schema.fields().empty()) return Error::custom("Cannot write an Arrow file for records without fields");
  ensure_schema_compatible(schema);
  const columnar::TypePtr type = datatype_to_arrow(schema);
  columnar::Schema file_schema{type->fields(), {}};

  // Not to_arrow: it would infer the schema again, which for readers without one of their own
  // is another pass over the whole input.
  ChunkIterator chunks(std::move(schema), std::move(reader));
  auto sink = [&out](std::string_view bytes) -> Result<void> {
    if (auto r = out.write(bytes); !r) return as_columnar(r.error());
    return ok();
  };
  TBX_TRY(auto file, columnar::ipc::FileWriter::start(sink, std::move(file_schema)));
  for (;;) {
    TBX_TRY(auto chunk, chunks.next());
    if (!chunk) break;
    TBX_TRY_VOID(file.write_struct(**chunk));
  }
  TBX_TRY_VOID(file.finish());
  return out.flush();
}

}  // namespace tbx::arrow::writer
