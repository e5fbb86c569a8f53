#include "markdown/writer.hpp"

#include "reader/rows.hpp"
#include "util/util.hpp"

namespace tbx::markdown::writer {

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input, const Options& options) {
  TBX_TRY(auto rows, tbx::reader::into_rows(std::move(input)));
  if (options.header) {
    TBX_TRY_VOID(out.put('|'));
    for (const auto& field : rows.fields()) {
      TBX_TRY_VOID(out.put(' '));
      TBX_TRY_VOID(out.write(field.name));
      TBX_TRY_VOID(out.write(" |"));
    }
    TBX_TRY_VOID(out.put('\n'));
  }
  TBX_TRY_VOID(out.put('|'));
  for (std::size_t i = 0; i < rows.fields().size(); ++i) TBX_TRY_VOID(out.write(" --- |"));
  TBX_TRY_VOID(out.put('\n'));

  const std::size_t width = rows.fields().size();
  tbx::reader::Row row;
  for (;;) {
    TBX_TRY(bool more, rows.next(row));
    if (!more) break;
    TBX_TRY_VOID(out.put('|'));
    for (std::size_t i = 0; i < width; ++i) {
      TBX_TRY(const tbx::reader::Value* value, row.next_field_value());
      TBX_TRY_VOID(out.put(' '));
      TBX_TRY_VOID(util::write_value(out, *value));
      TBX_TRY_VOID(out.write(" |"));
    }
    TBX_TRY_VOID(out.put('\n'));
  }
  return out.flush();
}

}  // namespace tbx::markdown::writer
