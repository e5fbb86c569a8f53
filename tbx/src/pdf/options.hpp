// The option record of the PDF writer.
#pragma once

#include <cstdint>
#include <string_view>

#include "record/record.hpp"

namespace tbx::pdf::writer {

enum class Orientation : std::uint8_t { Portrait, Landscape };
enum class PageSize : std::uint8_t { A4, Letter, Legal };

struct Options {  // every field required in JSON
  Orientation orientation = Orientation::Portrait;
  PageSize page_size = PageSize::A4;
  float margin = 0;  // the same on all four sides
  friend bool operator==(const Options&, const Options&) = default;
};

const record::EnumDesc& enum_desc(Orientation);
const record::EnumDesc& enum_desc(PageSize);
const record::RecordDesc& record_desc(const Options*);

// The value names ("Portrait", "A4", ...), as wkhtmltopdf takes them.
std::string_view name(Orientation o);
std::string_view name(PageSize p);

}  // namespace tbx::pdf::writer
