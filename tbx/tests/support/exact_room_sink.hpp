// A sink that lends exactly the room it says it has (available()), each time in a buffer of its
// own, so that a write past it is an AddressSanitizer report rather than silently absorbed by a
// larger buffer. That room is the size asked for or, from one loan to the next, up to a few
// hundred bytes more, so that a writer filling one loan with several pieces is checked as well.
// Shared by the unit tests and the fuzz targets of the writers' fast paths.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "jsonlib/emit.hpp"

namespace tbx::support {

struct ExactRoomSink {
  static constexpr std::size_t kCapacity = io::BufferedOutput::kCapacity;
  std::string text;
  std::unique_ptr<char[]> room;
  std::size_t room_size = 0;

  std::size_t loans = 0;

  Result<char*> reserve(std::size_t n) {
    if (n > kCapacity) std::abort();
    const std::size_t more = loans++ * 37 % 11 * 29;
    room_size = n + more <= kCapacity ? n + more : n;
    room.reset(new char[room_size]);
    return room.get();
  }
  std::size_t available() const { return room_size; }
  void commit(std::size_t k) {
    if (k > room_size) std::abort();
    text.append(room.get(), k);
    room_size = 0;
  }
  Result<void> write(std::string_view bytes) {
    text.append(bytes);
    return {};
  }
  Result<void> put(char c) {
    text.push_back(c);
    return {};
  }
};
static_assert(jsonlib::LendsRoom<ExactRoomSink>);

}  // namespace tbx::support
