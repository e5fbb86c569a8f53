// Runs the node scripts that sit beside the interop tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace tbx::interop {

// Runs `script` with `args` and gives its standard output and error without the last line feeds.
inline std::string node(const std::string& script, const std::string& args) {
  const std::string cmd = "node " + std::string(TBX_INTEROP_DIR) + "/" + script + " " + args + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  EXPECT_TRUE(pipe) << cmd;
  if (!pipe) return {};
  std::string out;
  std::array<char, 65536> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tbx::interop
