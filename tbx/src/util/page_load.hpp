// Loads of a fixed size that may run past the end of a short text but never past the 4 KiB page
// its first byte lies in: pages are at least that large, so such a load cannot fault, and the
// per-cell shortcuts read a whole word or vector with no loop on the text's length. The caller
// masks off the bytes past the text.
#pragma once

#include <cstdint>
#include <cstring>

namespace tbx::util {

// Whether sizeof(T) bytes from p lie in p's page.
template <class T>
inline bool load_fits_page(const char* p) {
  return (reinterpret_cast<std::uintptr_t>(p) & 4095) <= 4096 - sizeof(T);
}

// The sizeof(T) bytes at p, where load_fits_page<T>(p). The address sanitizer would take the
// read of the bytes past the text for a fault.
template <class T>
__attribute__((no_sanitize_address)) inline T load_in_page(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace tbx::util
