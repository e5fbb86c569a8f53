// The JSON reader as a conversion drives it: the schema pass (every value, then a rewind), then
// every value again. The first byte picks flatten_objects; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool flatten = data[0] & 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  tbx::json::reader::RecordReader reader(bytes, flatten);
  (void)reader.infer_schema();
  reader.reset();
  tbx::reader::Value value;
  for (;;) {
    auto more = reader.next(value);
    if (!more || !*more) break;
  }
  return 0;
}
