// The option records of the Arrow reader and writer: neither has fields.
#pragma once

#include "record/record.hpp"

namespace tbx::arrow::reader {

struct Options {
  friend bool operator==(const Options&, const Options&) = default;
};

const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::arrow::reader

namespace tbx::arrow::writer {

struct Options {
  friend bool operator==(const Options&, const Options&) = default;
};

const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::arrow::writer
