// Arbitrary bytes as a command argument: parsed as JSON, read as a Command, dumped; a schema
// carried by a CSV reader option must read back equal after writing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "command/command.hpp"
#include "command/debug.hpp"
#include "jsonlib/text.hpp"
#include "reader/schema_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = tbx::jsonlib::parse(text);
  if (!json) return 0;
  auto command = tbx::command::Command::deserialize(*json);
  if (!command) {
    if (command.error().message().empty()) __builtin_trap();
    return 0;
  }
  std::string compact = tbx::command::debug(*command);
  std::string dump = tbx::command::dump_command(*command);
  if (compact.empty() || dump.back() != '\n') __builtin_trap();

  if (const auto* convert = std::get_if<tbx::command::Convert>(&*command)) {
    if (const auto* csv = std::get_if<tbx::csv::reader::Options>(&convert->reader_options)) {
      if (csv->schema) {
        auto back = tbx::reader::deserialize_fields(tbx::reader::serialize_fields(*csv->schema));
        if (!back || *back != *csv->schema) __builtin_trap();
      }
    }
  }
  return 0;
}
