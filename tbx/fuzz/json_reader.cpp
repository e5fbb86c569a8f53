// The JSON reader as a conversion drives it: the schema pass (every value, then a rewind), then
// every value again. The first byte picks flatten_objects and the size of the window the same
// bytes are also read through from a file; the rest is the input. Reading the file must give
// what reading the bytes in memory gives, value for value and error for error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "io/mapped_file.hpp"
#include "json/reader.hpp"

namespace {

const std::string& input_path() {
  static const std::string path = "/tmp/fuzz_json_reader_" + std::to_string(::getpid()) + ".json";
  return path;
}

// The debug form of each value, then the error's text if reading stopped on one.
std::vector<std::string> read_all(tbx::json::reader::RecordReader& reader) {
  (void)reader.infer_schema();
  reader.reset();
  std::vector<std::string> got;
  tbx::reader::Value value;
  for (;;) {
    auto more = reader.next(value);
    if (!more) {
      got.push_back("error: " + more.error().display());
      break;
    }
    if (!*more) break;
    got.push_back(tbx::reader::debug(value));
  }
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool flatten = data[0] & 1;
  const std::size_t window = (data[0] >> 1) % 32 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  tbx::json::reader::RecordReader in_memory(bytes, flatten);
  const auto expected = read_all(in_memory);

  FILE* f = std::fopen(input_path().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  auto file = tbx::io::MappedFile::open(input_path(), tbx::io::MappedFile::Handle::Keep);
  if (!file) return 0;
  tbx::json::reader::RecordReader from_file(std::move(*file), flatten, window);
  if (read_all(from_file) != expected) __builtin_trap();
  return 0;
}
