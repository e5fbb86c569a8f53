#include "xml/writer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "reader/rows.hpp"
#include "util/util.hpp"

namespace tbx::xml::writer {

namespace {

bool is_word_char(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION: return true;
    default: return false;
  }
}

}  // namespace

std::string element_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  bool in_run = false;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);  // an invalid sequence gives c < 0: not a word character
    if (c >= 0 && is_word_char(c)) {
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      in_run = false;
    } else if (!in_run) {
      out.push_back('_');
      in_run = true;
    }
  }
  return out;
}

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input) {
  TBX_TRY(auto rows, tbx::reader::into_rows(std::move(input)));
  TBX_TRY_VOID(out.write("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<root>\n"));
  // Each field's opening and closing tag, made once for the whole write.
  std::vector<std::string> open, close;
  for (const auto& field : rows.fields()) {
    const std::string name = element_name(field.name);
    open.push_back("    <" + name + ">");
    close.push_back("</" + name + ">\n");
  }
  std::string scratch;
  tbx::reader::Row row;
  for (;;) {
    TBX_TRY(bool more, rows.next(row));
    if (!more) break;
    TBX_TRY_VOID(out.write("  <row>\n"));
    for (std::size_t i = 0; i < open.size(); ++i) {
      TBX_TRY(const tbx::reader::Value* value, row.next_field_value());
      TBX_TRY_VOID(out.write(open[i]));
      TBX_TRY_VOID(util::write_value_html_escaped(out, scratch, *value));
      TBX_TRY_VOID(out.write(close[i]));
    }
    TBX_TRY_VOID(out.write("  </row>\n"));
  }
  TBX_TRY_VOID(out.write("</root>\n"));
  return out.flush();
}

}  // namespace tbx::xml::writer
