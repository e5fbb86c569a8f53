// The writing side of an Avro object container file with the "null" codec: the header goes out
// with the first datum (so a file without datums stays empty), data go out in blocks of at
// least kBlockBytes, and every block ends with the file's random sync marker.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "avro/container/file_reader.hpp"
#include "avro/container/schema.hpp"
#include "error/error.hpp"
#include "io/buffered_output.hpp"

namespace tbx::avro::container {

inline constexpr std::size_t kBlockBytes = 16000;

class FileWriter {
 public:
  // Draws the sync marker from the operating system; `out` must outlive the writer.
  static Result<FileWriter> create(const Schema& schema, io::BufferedOutput& out);

  // A datum is encoded at the end of data() and then committed; an encoding that fails
  // truncates data() back to the size it had.
  std::string& data() { return block_; }
  Result<void> commit_datum();
  // Writes the last block.
  Result<void> finish();

 private:
  FileWriter(io::BufferedOutput& out, std::string schema_json) : out_(&out), schema_json_(std::move(schema_json)) {}
  Result<void> write_header();
  Result<void> write_block();

  io::BufferedOutput* out_;
  std::string schema_json_;
  std::array<char, kSyncSize> sync_{};
  std::string block_;
  std::string scratch_;
  std::int64_t count_ = 0;
  bool header_written_ = false;
};

}  // namespace tbx::avro::container
