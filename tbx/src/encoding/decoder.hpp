// Decoding text in any encoding of the Encoding Standard into UTF-8, with its error handling:
// malformed input becomes U+FFFD and decoding never fails.
//
// UTF-8, and ASCII text in ASCII-compatible encodings, pass through without being copied; the
// UTF-16 forms, the single-byte encodings (from tables built once per decoder), the replacement
// encoding and x-user-defined are decoded here; the CJK encodings go through ICU converters.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "encoding/encoding.hpp"
#include "error/error.hpp"

struct UConverter;

namespace tbx::encoding {

class Decoder {
 public:
  // Fails only when the platform lacks the converter of a CJK encoding.
  static Result<Decoder> create(Encoding e);

  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  Encoding encoding() const { return encoding_; }

  // Decodes the next piece of the stream. The result is a prefix of `in` when those bytes are
  // already their UTF-8 form, else text held in `scratch`; either stays valid until the next
  // call. A sequence cut off at the end of `in` is kept for the next call; `last` ends the
  // stream, and a sequence still cut off then becomes U+FFFD.
  std::string_view decode(std::string_view in, bool last, std::string& scratch);

  // Of the last decode: whether its text is the input's own bytes, from carried() bytes before
  // `in` (the start of a UTF-8 sequence cut off at the end of the input before) on, whether
  // passed through or decoded to the same bytes.
  bool exact() const { return exact_; }
  std::size_t carried() const { return carried_; }

  // Back to the start of a stream.
  void reset();

 private:
  enum class Kind : std::uint8_t { Utf8, Utf16Le, Utf16Be, SingleByte, Icu, Replacement };
  Decoder(Encoding e, Kind k);
  std::string_view decode_other(std::string_view in, bool last, std::string& scratch);
  std::string_view decode_utf8(std::string_view in, bool last, std::string& out);
  void utf8_slow(std::string_view in, bool last, std::string& out);
  std::string_view decode_utf16(std::string_view in, bool last, std::string& out);
  std::string_view decode_single_byte(std::string_view in, std::string& out);
  std::string_view decode_icu(std::string_view in, bool last, std::string& out);

  struct Utf8Seq {
    std::uint8_t len;
    char bytes[3];
  };
  struct IcuCloser {
    void operator()(UConverter* c) const;
  };

  Encoding encoding_;
  Kind kind_;
  bool ascii_compatible_ = true;  // ASCII bytes decode to themselves (ICU kind only)
  // ICU's converters that decode some lone bytes otherwise than the standard (ICU kind only).
  enum class IcuLoneBytes : std::uint8_t { AsTheStandard, ShiftJis, EucJp, EucKr };
  IcuLoneBytes icu_lone_bytes_ = IcuLoneBytes::AsTheStandard;
  unsigned lone_byte_as_the_standard(unsigned c) const;
  // UTF-8 decoder state.
  std::uint32_t cp_ = 0;
  std::uint8_t needed_ = 0, seen_ = 0, lower_ = 0x80, upper_ = 0xBF;
  // UTF-16 decoder state.
  int lead_byte_ = -1;
  int lead_surrogate_ = -1;
  // Replacement: whether the one U+FFFD has been given.
  bool replaced_ = false;
  // Of the last decode (see exact), and the U+FFFD the UTF-8 decoder has given so far.
  bool exact_ = false;
  std::size_t carried_ = 0;
  std::uint64_t utf8_replacements_ = 0;
  // Single-byte: the UTF-8 of bytes 0x80 to 0xFF.
  std::unique_ptr<std::array<Utf8Seq, 128>> high_;
  std::unique_ptr<UConverter, IcuCloser> icu_;
  std::unique_ptr<char16_t[]> units_;
  int pending_high_ = -1;  // a high surrogate ICU gave at the end of its last output
};

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t cp);

// The length of the longest prefix of `in` made of complete, well-formed UTF-8 sequences.
std::size_t valid_utf8_prefix(std::string_view in);

}  // namespace tbx::encoding
