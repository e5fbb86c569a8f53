// Arbitrary bytes as an Avro container file: opening and every datum must end in a value or in
// an InputError, never in a crash, a hang or a read out of bounds. The first datums read are
// written again by the Avro writer, whose file must read back with as many datums.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "avro/reader.hpp"
#include "avro/writer.hpp"
#include "reader/infer.hpp"

namespace {

void check(const tbx::Error& e) {
  if (e.kind() != tbx::error::ErrorKind::InputError || e.message().empty()) __builtin_trap();
}

class Values final : public tbx::reader::ValueReader {
 public:
  explicit Values(std::vector<tbx::reader::Value> v) : v_(std::move(v)) {}
  tbx::Result<bool> next(tbx::reader::Value& out) override {
    if (pos_ == v_.size()) return false;
    out = v_[pos_++];
    return true;
  }
  tbx::Result<tbx::reader::DataType> infer_schema() override { return tbx::reader::infer_schema(*this); }
  void reset() override { pos_ = 0; }

 private:
  std::vector<tbx::reader::Value> v_;
  std::size_t pos_ = 0;
};

// Writes `values` as an Avro file in memory and reads it back; both must succeed.
void round_trip(std::vector<tbx::reader::Value> values) {
  const std::size_t n = values.size();
  const int fd = ::memfd_create("avro", 0);
  if (fd < 0) return;
  auto written = tbx::avro::writer::write(tbx::io::BufferedOutput(::dup(fd)), std::make_unique<Values>(std::move(values)),
                                          tbx::avro::writer::Options{false});
  // Rows that do not fit the schema inferred from them (a null among array items, mixed kinds
  // that inference widened) are refused; nothing else may fail.
  if (!written) {
    const auto k = written.error().kind();
    if (k != tbx::error::ErrorKind::OutputError && k != tbx::error::ErrorKind::CustomError &&
        k != tbx::error::ErrorKind::InputError && k != tbx::error::ErrorKind::JsonError) {
      __builtin_trap();
    }
    ::close(fd);
    return;
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (::pread(fd, bytes.data(), bytes.size(), 0) != size) __builtin_trap();
  ::close(fd);
  auto reader = tbx::avro::reader::Reader::open(bytes);
  if (!reader) __builtin_trap();
  tbx::reader::Value v;
  std::size_t count = 0;
  for (;;) {
    auto more = (*reader)->next(v);
    if (!more) __builtin_trap();
    if (!*more) break;
    ++count;
  }
  if (count != n) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = tbx::avro::reader::Reader::open(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reader) {
    check(reader.error());
    return 0;
  }
  std::vector<tbx::reader::Value> kept;
  tbx::reader::Value v;
  for (int i = 0; i < 100000; ++i) {
    auto more = (*reader)->next(v);
    if (!more) {
      check(more.error());
      break;
    }
    if (!*more) break;
    if (kept.size() < 200) kept.push_back(v);
  }
  // Rewinding gives the first datum again.
  (*reader)->reset();
  if (!kept.empty()) {
    auto more = (*reader)->next(v);
    if (!more || !*more) __builtin_trap();
  }
  if (!kept.empty()) round_trip(std::move(kept));
  return 0;
}
