// The encodings of the WHATWG Encoding Standard and their labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tbx::encoding {

// One member per encoding of the standard, in the order of its table of encodings.
enum class Encoding : std::uint8_t {
  Utf8,
  Ibm866, Iso8859_2, Iso8859_3, Iso8859_4, Iso8859_5, Iso8859_6, Iso8859_7, Iso8859_8, Iso8859_8I,
  Iso8859_10, Iso8859_13, Iso8859_14, Iso8859_15, Iso8859_16, Koi8R, Koi8U, Macintosh,
  Windows874, Windows1250, Windows1251, Windows1252, Windows1253, Windows1254, Windows1255,
  Windows1256, Windows1257, Windows1258, XMacCyrillic,
  Gbk, Gb18030, Big5, EucJp, Iso2022Jp, ShiftJis, EucKr,
  Replacement, Utf16Be, Utf16Le, XUserDefined,
};

// The label lookup of the standard: ASCII white space trimmed at both ends, ASCII case ignored.
std::optional<Encoding> for_label(std::string_view label);

// The encoding's name as the standard writes it ("UTF-8", "windows-1252", "UTF-16LE", ...).
std::string_view name(Encoding e);

}  // namespace tbx::encoding
