// Test helpers for the writers: a reader with a given schema, and a writer's output captured.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "io/buffered_output.hpp"
#include "reader/datatype.hpp"
#include "reader/value_reader.hpp"

namespace tbx::testing {

// Gives its values in order under a fixed schema; fails with "reader failed" at `fail_at`.
class SchemaReader : public reader::ValueReader {
 public:
  SchemaReader(reader::DataType schema, std::vector<reader::Value> values, std::size_t fail_at = SIZE_MAX)
      : schema_(std::move(schema)), values_(std::move(values)), fail_at_(fail_at) {}
  Result<bool> next(reader::Value& out) override {
    if (pos_ == fail_at_) return Error::custom("reader failed");
    if (pos_ == values_.size()) return false;
    out = values_[pos_++];
    return true;
  }
  Result<reader::DataType> infer_schema() override {
    if (fail_at_ == SIZE_MAX - 1) return Error::custom("schema failed");
    return schema_;
  }
  void reset() override { pos_ = 0; }

 private:
  reader::DataType schema_;
  std::vector<reader::Value> values_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
};
inline constexpr std::size_t kFailSchema = SIZE_MAX - 1;

inline reader::DataType schema(std::vector<reader::Field> fields) { return reader::DataType::object(std::move(fields)); }
inline reader::Field field(const char* name, reader::DataType type, bool nullable = true) {
  return reader::Field(name, std::move(type), nullable);
}
inline reader::Value rec(std::vector<std::pair<const char*, reader::Value>> members) {
  reader::Object o;
  for (auto& [k, v] : members) o.insert(k, std::move(v));
  return reader::Value::object(std::move(o));
}

struct Written {
  Result<void> result;
  std::string output;
};

// Runs `write(BufferedOutput, reader)` into an in-memory file and gives what reached the file.
template <class Write>
Written capture(Write&& write, std::unique_ptr<reader::ValueReader> input) {
  const int fd = ::memfd_create("writer-output", MFD_CLOEXEC);
  Written w{write(io::BufferedOutput(::dup(fd)), std::move(input)), {}};
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    w.output.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(fd);
  return w;
}

template <class... Lines>
std::string lines(Lines... l) {
  std::string s;
  ((s += l, s += '\n'), ...);
  return s;
}

}  // namespace tbx::testing
