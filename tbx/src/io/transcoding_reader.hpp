// The text-input chain of the text formats: the mapped bytes, the line-length guard over them
// and the decoder into UTF-8, with the choice of the encoding (explicit, byte-order mark,
// detection).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/decoder.hpp"
#include "encoding/encoding.hpp"
#include "error/error.hpp"
#include "io/line_length_limiter.hpp"
#include "io/mapped_file.hpp"

namespace tbx::io {

// Decodes the bytes of a LineLengthLimiter in one explicitly given encoding, 8,192 bytes per
// read. A byte-order mark of its own encoding at the very start of what it decodes is dropped;
// another encoding's mark is text like any other.
class TranscodingReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  TranscodingReader(line_length_limiter::LineLengthLimiter in, encoding::Decoder decoder);

  // The next piece of UTF-8 text (never empty before the end), empty at the end, or the
  // limiter's error. The piece stays valid until the next call.
  Result<std::string_view> next();

  // Whether `piece` (from next) lies in the input bytes, passed through undecoded: such a piece
  // stays valid after the next call too.
  bool passed_through(std::string_view piece) const { return in_.inner().holds(piece); }

  // Whether the next call may overwrite the input bytes that pieces passed through before it lie
  // in. The pieces passed through since the last call for which this was true stand for as long
  // as it stays false.
  bool next_may_overwrite() const { return in_.inner().may_fill(kBufferSize); }

  // How far into the bytes reading has got (all read so far lies before it).
  std::uint64_t position() { return in_.inner().position(); }
  // Whether the last piece from next() is the input's own bytes (passed through, or decoded to
  // the same bytes), and then where in the input it starts.
  bool exact() const { return decoder_.exact(); }
  std::uint64_t piece_offset() const { return piece_offset_; }

  // Starts again at `position` of the same bytes, as if newly built there.
  void restart(std::uint64_t position);

 private:
  line_length_limiter::LineLengthLimiter in_;
  encoding::Decoder decoder_;
  std::string scratch_;
  std::uint64_t piece_offset_ = 0;
  bool at_start_ = true;
  bool done_ = false;
  bool strip_bom_;
};

// A mapped text file with the encoding it is read in and where its text starts.
struct TextInput {
  MappedFile file;
  encoding::Encoding encoding = encoding::Encoding::Utf8;
  std::uint64_t start = 0;  // just after the byte-order mark, 0 without one
  std::size_t window = ByteCursor::kWindow;  // of the cursor that reads the file

  // The chain over the text from `start`. Fails only when the platform lacks a decoder.
  Result<TranscodingReader> open() const;
};

// Recognises the byte-order mark and picks the encoding: the explicit one, else the mark's,
// else the detector's guess over the start of the file.
TextInput prepare_text_input(MappedFile file, std::optional<encoding::Encoding> explicit_encoding);

}  // namespace tbx::io
