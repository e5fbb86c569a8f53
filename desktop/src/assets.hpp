// The page's files, compressed with Brotli at build time and held in the executable.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tablori_desktop {

struct Asset {
  std::string_view path;          // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view content_type;
  std::span<const unsigned char> compressed;
  std::size_t size;               // decompressed
};

std::span<const Asset> embedded_assets();

const Asset* find_asset(std::string_view path);

// The asset's bytes; nullopt when the embedded data is damaged.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace tablori_desktop
