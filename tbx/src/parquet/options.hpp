// The option records of the Parquet reader and writer: neither has fields.
#pragma once

#include "record/record.hpp"

namespace tbx::parquet::reader {

struct Options {
  friend bool operator==(const Options&, const Options&) = default;
};

const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::parquet::reader

namespace tbx::parquet::writer {

struct Options {
  friend bool operator==(const Options&, const Options&) = default;
};

const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::parquet::writer
