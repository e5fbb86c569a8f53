// The option record of the LaTeX writer.
#pragma once

#include <optional>
#include <string>

#include "record/record.hpp"

namespace tbx::latex::writer {

struct Options {
  bool header = false;  // required in JSON: a bold header row with the field names
  std::optional<std::string> caption;
  std::optional<std::string> label;
  friend bool operator==(const Options&, const Options&) = default;
};

const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::latex::writer
