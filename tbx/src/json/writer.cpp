#include "json/writer.hpp"

#include "serializer/emit.hpp"
#include "serializer/serializer.hpp"

namespace tbx::json::writer {

using tbx::reader::Value;

Result<void> write(io::BufferedOutput out, std::unique_ptr<tbx::reader::ValueReader> input, const Options& options) {
  const Mode mode = options.mode;
  // Separators: before the first value, between values, after the last.
  std::string_view open, between, close;
  switch (mode) {
    case Mode::ArrayCompact: open = "[", between = ",", close = "]"; break;
    case Mode::ArrayPretty: open = "[\n", between = ",\n", close = "\n]\n"; break;
    case Mode::NdJson: open = "", between = "", close = ""; break;
  }
  TBX_TRY_VOID(out.write(open));
  Value value;
  serializer::EmitState state;
  state.reuse_keys = true;
  for (bool first = true;; first = false) {
    TBX_TRY(bool more, input->next(value));
    if (!more) break;
    if (!first) TBX_TRY_VOID(out.write(between));
    if (mode == Mode::ArrayPretty) {
      serializer::PrettyState pretty;
      TBX_TRY_VOID(serializer::write_pretty(out, value, pretty));
    } else {
      TBX_TRY_VOID(serializer::write_compact(out, value, state));
      if (mode == Mode::NdJson) TBX_TRY_VOID(out.put('\n'));
    }
  }
  TBX_TRY_VOID(out.write(close));
  return out.flush();
}

}  // namespace tbx::json::writer
