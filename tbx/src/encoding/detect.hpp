// Statistical detection of a text's encoding.
#pragma once

#include <cstddef>
#include <string_view>

#include "encoding/encoding.hpp"

namespace tbx::encoding {

// The detector sees the start of the text in 8,192-byte pieces while fewer than this many bytes
// have been fed, so at most 62 pieces (507,904 bytes).
inline constexpr std::size_t kDetectPiece = 8192;
inline constexpr std::size_t kDetectLimit = 500'000;

// Guesses the encoding of `bytes`; always gives one (windows-1252 when the detector has no
// answer the label table knows).
Encoding detect(std::string_view bytes);

// How a detector's answer maps to an encoding: through the label table, "" meaning windows-1252.
Encoding resolve_detected(std::string_view detector_name);

// Feeds `bytes` to `feed(piece, last)` exactly as detection does; exposed for its tests.
template <class Feed>
void feed_detection_pieces(std::string_view bytes, Feed&& feed) {
  std::size_t total = 0;
  std::size_t position = 0;
  while (total < kDetectLimit) {
    std::string_view piece = bytes.substr(position, kDetectPiece);
    if (piece.empty()) {
      feed(piece, true);
      return;
    }
    feed(piece, false);
    total += piece.size();
    position += piece.size();
  }
}

}  // namespace tbx::encoding
