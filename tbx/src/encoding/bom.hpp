// Byte-order marks: the three of the Encoding Standard.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "encoding/encoding.hpp"

namespace tbx::encoding {

struct Bom {
  Encoding encoding;
  std::size_t length;  // where the text after the mark begins
};

// The mark at the start of `bytes`: EF BB BF (UTF-8), FF FE (UTF-16LE), FE FF (UTF-16BE).
inline std::optional<Bom> sniff_bom(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return Bom{Encoding::Utf8, 3};
  if (bytes.starts_with("\xFF\xFE")) return Bom{Encoding::Utf16Le, 2};
  if (bytes.starts_with("\xFE\xFF")) return Bom{Encoding::Utf16Be, 2};
  return std::nullopt;
}

}  // namespace tbx::encoding
