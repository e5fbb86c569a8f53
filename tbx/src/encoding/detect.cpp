#include "encoding/detect.hpp"

#include <uchardet/uchardet.h>

#include <memory>

namespace tbx::encoding {

Encoding resolve_detected(std::string_view detector_name) {
  // "ASCII" and "ISO-8859-1" are labels of windows-1252 already; a name the table does not know
  // (or the replacement encoding, which decodes nothing) falls back to windows-1252 as well.
  if (auto e = for_label(detector_name); e && *e != Encoding::Replacement) return *e;
  return Encoding::Windows1252;
}

Encoding detect(std::string_view bytes) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> ud(uchardet_new(),
                                                                               uchardet_delete);
  if (!ud) return Encoding::Windows1252;
  bool stop = false;
  feed_detection_pieces(bytes, [&](std::string_view piece, bool last) {
    if (stop) return;
    // A non-zero result means the detector gave up on more input (out of memory).
    if (!last && uchardet_handle_data(ud.get(), piece.data(), piece.size()) != 0) stop = true;
  });
  // The detector reports its guess only once told the data ended, which here is part of asking
  // for the guess (also when the size limit, not the end of the file, stopped the feeding).
  uchardet_data_end(ud.get());
  const char* name = uchardet_get_charset(ud.get());
  return resolve_detected(name ? std::string_view(name) : std::string_view());
}

}  // namespace tbx::encoding
