// Reads the input both ways (one complete text, and a stream of values, by read_one and by the
// fast stream reader), writes what was read in every form and checks that the compact text reads
// back as the same value, and that the stream's values written as a stream of records (keys
// cached from value to value, into room lent exactly) read as each written alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/support/exact_room_sink.hpp"
#include "deserializer/deserializer.hpp"
#include "jsonlib/text.hpp"
#include "serializer/emit.hpp"
#include "serializer/serializer.hpp"
#include "util/util.hpp"

namespace {

// Gives the compact text of `v`.
std::string check_round_trip(const tbx::reader::Value& v) {
  std::string text;
  if (!tbx::serializer::write_compact(text, v)) std::abort();  // no DateTime in parsed values
  std::size_t pos = 0;
  auto back = tbx::deserializer::read_one(text, pos);
  if (!back || pos != text.size()) std::abort();
  std::string again;
  if (!tbx::serializer::write_compact(again, *back) || again != text) std::abort();
  std::string pretty;
  tbx::serializer::PrettyState state;
  if (!tbx::serializer::write_pretty(pretty, v, state)) std::abort();
  std::string rendered;
  if (!tbx::util::write_value(rendered, v)) std::abort();
  (void)tbx::serializer::to_json(v);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto v = tbx::deserializer::from_bytes(input)) check_round_trip(*v);

  auto doc = tbx::jsonlib::parse(input);
  if (doc.has_value() != tbx::deserializer::from_bytes(input).has_value()) std::abort();
  if (doc) {
    std::string compact;
    tbx::jsonlib::write_compact(compact, *doc);
    auto again = tbx::jsonlib::parse(compact);
    if (!again || !(*again == *doc)) std::abort();
  }

  // The fast stream reader, reusing one Value, must give what read_one gives: every value, the
  // position after it and the same error.
  tbx::deserializer::KeyCache keys;
  const std::size_t max_depth = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 64;
  tbx::deserializer::ValueStream stream(max_depth);
  tbx::reader::Value reused;
  tbx::serializer::EmitState records;
  records.reuse_keys = true;
  std::size_t pos = 0;
  std::size_t stream_pos = 0;
  while (pos < input.size()) {
    const std::size_t before = pos;
    auto v = tbx::deserializer::read_one(input, pos, &keys, max_depth);
    auto fast = stream.read(input, stream_pos, reused);
    if (v.has_value() != fast.has_value() || pos != stream_pos) std::abort();
    if (!v) {
      if (v.error().display() != fast.error().display()) std::abort();
      break;
    }
    if (!(tbx::reader::debug(*v) == tbx::reader::debug(reused))) std::abort();
    if (pos <= before) std::abort();  // every value consumes input
    const std::string alone = check_round_trip(*v);
    tbx::support::ExactRoomSink lent;
    if (!tbx::serializer::emit_value(lent, *v, false, 0, records) || lent.text != alone) std::abort();
    if (pos < input.size() && input[pos] == ',') stream_pos = ++pos;
  }
  return 0;
}
