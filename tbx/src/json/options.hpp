// The option records of the JSON reader and writer.
#pragma once

#include <cstdint>

#include "record/record.hpp"

namespace tbx::json::reader {

// Accepted and validated; the reader finds the layout by itself.
enum class JsonMode : std::uint8_t { Auto, NdJson, Array };

struct Options {
  JsonMode mode = JsonMode::Auto;
  bool flatten_objects = false;
  friend bool operator==(const Options&, const Options&) = default;
};

const record::EnumDesc& enum_desc(JsonMode);
const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::json::reader

namespace tbx::json::writer {

// JSON names "normal", "pretty", "ndjson".
enum class Mode : std::uint8_t { ArrayCompact, ArrayPretty, NdJson };

struct Options {
  Mode mode = Mode::ArrayCompact;  // required in JSON
  friend bool operator==(const Options&, const Options&) = default;
};

const record::EnumDesc& enum_desc(Mode);
const record::RecordDesc& record_desc(const Options*);

}  // namespace tbx::json::writer
