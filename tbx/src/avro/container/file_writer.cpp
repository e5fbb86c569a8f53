#include "avro/container/file_writer.hpp"

#include <sys/random.h>

#include <cerrno>

#include "avro/container/binary.hpp"

namespace tbx::avro::container {
namespace {

Result<void> random_bytes(char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::input("Cannot draw a sync marker: " + Error::io_errno(errno).display());
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

Result<void> write_out(io::BufferedOutput& out, std::string_view bytes) {
  auto r = out.write(bytes);
  if (!r) return Error::input("Failed to write the container: " + r.error().display());
  return {};
}

}  // namespace

Result<FileWriter> FileWriter::create(const Schema& schema, io::BufferedOutput& out) {
  FileWriter w(out, schema.to_json(false));
  TBX_TRY_VOID(random_bytes(w.sync_.data(), w.sync_.size()));
  w.block_.reserve(kBlockBytes * 2);
  return w;
}

Result<void> FileWriter::write_header() {
  std::string h(kMagic);
  encode::long_value(h, 2);
  encode::bytes(h, "avro.schema");
  encode::bytes(h, schema_json_);
  encode::bytes(h, "avro.codec");
  encode::bytes(h, "null");
  encode::long_value(h, 0);
  h.append(sync_.data(), sync_.size());
  header_written_ = true;
  return write_out(*out_, h);
}

Result<void> FileWriter::write_block() {
  scratch_.clear();
  encode::long_value(scratch_, count_);
  encode::long_value(scratch_, static_cast<std::int64_t>(block_.size()));
  TBX_TRY_VOID(write_out(*out_, scratch_));
  TBX_TRY_VOID(write_out(*out_, block_));
  TBX_TRY_VOID(write_out(*out_, std::string_view(sync_.data(), sync_.size())));
  block_.clear();
  count_ = 0;
  return {};
}

Result<void> FileWriter::commit_datum() {
  if (!header_written_) TBX_TRY_VOID(write_header());
  ++count_;
  if (block_.size() >= kBlockBytes) return write_block();
  return {};
}

Result<void> FileWriter::finish() {
  if (count_ == 0) return {};
  return write_block();
}

}  // namespace tbx::avro::container
