// The option record of the Markdown writer.
#pragma once

#include "record/record.hpp"

namespace tbx::markdown::writer {

struct Options {
  bool header = false;  // required in JSON: write a first line with the field names
  friend bool operator==(const Options&, const Options&) = default;
};

const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::markdown::writer
