#include "html/writer.hpp"

#include <string>

#include "reader/rows.hpp"
#include "util/util.hpp"

namespace tbx::html::writer {

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input) {
  // The opening lines come before the schema, so they stay even when inferring it fails.
  TBX_TRY_VOID(out.write("<table>\n  <thead>\n    <tr>\n"));
  TBX_TRY(auto rows, tbx::reader::into_rows(std::move(input)));
  std::string scratch;
  for (const auto& field : rows.fields()) {
    TBX_TRY_VOID(out.write("      <td>"));
    TBX_TRY_VOID(util::write_value_html_escaped(out, scratch, tbx::reader::Value::string(field.name)));
    TBX_TRY_VOID(out.write("</td>\n"));
  }
  TBX_TRY_VOID(out.write("    </tr>\n  </thead>\n  <tbody>\n"));
  const std::size_t width = rows.fields().size();
  tbx::reader::Row row;
  for (;;) {
    TBX_TRY(bool more, rows.next(row));
    if (!more) break;
    TBX_TRY_VOID(out.write("    <tr>\n"));
    for (std::size_t i = 0; i < width; ++i) {
      TBX_TRY(const tbx::reader::Value* value, row.next_field_value());
      TBX_TRY_VOID(out.write("      <td>"));
      TBX_TRY_VOID(util::write_value_html_escaped(out, scratch, *value));
      TBX_TRY_VOID(out.write("</td>\n"));
    }
    TBX_TRY_VOID(out.write("    </tr>\n"));
  }
  TBX_TRY_VOID(out.write("  </tbody>\n</table>\n"));
  return out.flush();
}

}  // namespace tbx::html::writer
