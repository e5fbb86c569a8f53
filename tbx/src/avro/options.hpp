// The option records of the Avro reader and writer.
#pragma once

#include "record/record.hpp"

namespace tbx::avro::reader {

struct Options {
  friend bool operator==(const Options&, const Options&) = default;
};

const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::avro::reader

namespace tbx::avro::writer {

struct Options {
  bool only_schema = false;  // required in JSON: write the Avro schema alone, as JSON
  friend bool operator==(const Options&, const Options&) = default;
};

const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::avro::writer
