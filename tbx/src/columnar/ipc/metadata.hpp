// Internal to the IPC reader and writer: conversions between our schemas and the flatbuffer
// metadata, and the framing constants of the file format.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "columnar/ipc/File_generated.h"
#include "columnar/ipc/Message_generated.h"
#include "columnar/ipc/Schema_generated.h"
#include "columnar/types.hpp"
#include "error/error.hpp"

namespace tbx::columnar::ipc {

inline constexpr std::string_view kMagic = "ARROW1";
inline constexpr std::uint32_t kContinuation = 0xFFFFFFFFu;

// The schema of a flatbuffer Schema table. Dictionary-encoded fields become Dictionary types;
// their ids are appended to `dictionary_ids` in depth-first order and their value types recorded.
Result<Schema> schema_from_flatbuffer(const fb::Schema& schema, std::vector<std::int64_t>& dictionary_ids,
                                      std::map<std::int64_t, TypePtr>& dictionary_types);

// The Schema table of `schema`; an error for types the writer does not lay out.
Result<flatbuffers::Offset<fb::Schema>> schema_to_flatbuffer(flatbuffers::FlatBufferBuilder& b, const Schema& schema);

}  // namespace tbx::columnar::ipc
