#include "io/transcoding_reader.hpp"

#include <utility>

#include "encoding/bom.hpp"
#include "encoding/detect.hpp"

namespace tbx::io {

using encoding::Encoding;

TranscodingReader::TranscodingReader(line_length_limiter::LineLengthLimiter in,
                                     encoding::Decoder decoder)
    : in_(std::move(in)), decoder_(std::move(decoder)) {
  Encoding e = decoder_.encoding();
  strip_bom_ = e == Encoding::Utf8 || e == Encoding::Utf16Le || e == Encoding::Utf16Be;
}

Result<std::string_view> TranscodingReader::next() {
  while (!done_) {
    const std::uint64_t at = in_.inner().position();
    TBX_TRY(std::string_view raw, in_.read_view(kBufferSize));
    const bool last = raw.empty();
    std::string_view text = decoder_.decode(raw, last, scratch_);
    piece_offset_ = at - decoder_.carried();
    if (last) done_ = true;
    if (at_start_ && !text.empty()) {
      at_start_ = false;
      // Decoded, each of the three marks is U+FEFF.
      if (strip_bom_ && text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
        piece_offset_ += 3;
      }
    }
    if (!text.empty()) return text;
  }
  piece_offset_ = in_.inner().position();
  return std::string_view{};
}

void TranscodingReader::restart(std::uint64_t position) {
  in_.restart(position);
  decoder_.reset();
  scratch_.clear();
  at_start_ = true;
  done_ = false;
}

Result<TranscodingReader> TextInput::open() const {
  TBX_TRY(auto decoder, encoding::Decoder::create(encoding));
  // The file is read through the cursor's windows, not the mapping (see ByteCursor).
  ByteCursor cursor = file.fd() >= 0 ? ByteCursor(file.fd(), file.size(), start, window) : ByteCursor(file.view(), start);
  return TranscodingReader(line_length_limiter::LineLengthLimiter(std::move(cursor)), std::move(decoder));
}

TextInput prepare_text_input(MappedFile file, std::optional<Encoding> explicit_encoding) {
  TextInput t;
  auto bom = encoding::sniff_bom(file.view());
  t.start = bom ? bom->length : 0;
  if (explicit_encoding) {
    t.encoding = *explicit_encoding;
  } else if (bom) {
    t.encoding = bom->encoding;
  } else {
    t.encoding = encoding::detect(file.view());
  }
  t.file = std::move(file);
  return t;
}

}  // namespace tbx::io
