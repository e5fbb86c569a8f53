// Float texts and float parsing checked against node's JSON.parse (skipped without node).
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "jsonlib/text.hpp"

namespace tbx::jsonlib {
namespace {

bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

// Runs node over a file holding a JSON array of numbers; returns each number's bits in hex.
std::vector<std::string> node_bits(const std::string& json_text) {
  char path[] = "/tmp/tbx_node_floats_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, json_text.data(), json_text.size()), static_cast<ssize_t>(json_text.size()));
  ::close(fd);
  const std::string cmd = std::string("node -e \"const a = JSON.parse(require('fs').readFileSync('") + path +
                          "', 'utf8')); const d = new DataView(new ArrayBuffer(8)); for (const x of a) { "
                          "d.setFloat64(0, x); console.log(d.getBigUint64(0).toString(16)); }\"";
  std::vector<std::string> out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char line[64];
    while (std::fgets(line, sizeof line, p)) out.emplace_back(line, std::strcspn(line, "\n"));
    ::pclose(p);
  }
  std::remove(path);
  return out;
}

std::string hex_bits(double f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(f)));
  return buf;
}

TEST(JsonNodeCrossCheck, WrittenFloatsReadBackInNode) {
  if (!have_node()) GTEST_SKIP() << "node not installed";
  std::mt19937_64 rng(12345);
  std::vector<double> values = {1.0, 0.1, 1e16, 1e-7, 5e-324, 1.7976931348623157e308, 123456.0, 1e21, 1e-5};
  while (values.size() < 5000) {
    double f = std::bit_cast<double>(rng());
    if (f - f == 0 && f != 0) values.push_back(f);
  }
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += ",";
    write_float(text, values[i]);
  }
  text += "]";
  const std::vector<std::string> bits = node_bits(text);
  ASSERT_EQ(bits.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(bits[i], hex_bits(values[i])) << values[i];
}

TEST(JsonNodeCrossCheck, ParsedFloatsMatchNode) {
  if (!have_node()) GTEST_SKIP() << "node not installed";
  std::mt19937_64 rng(777);
  std::vector<std::string> literals = {"0.30000000000000004", "2.2250738585072011e-308", "4.9e-324",
                                       "179769313486231570000000000000000000000.0e270", "123456789012345678901234567890.5"};
  while (literals.size() < 5000) {
    std::string s = rng() % 2 ? "-" : "";
    s += std::to_string(rng() % 1000000000000ull);
    s += "." + std::to_string(rng() % 100000000000000000ull);
    s += "e" + std::to_string(static_cast<int>(rng() % 590) - 300);
    literals.push_back(s);
  }
  std::string text = "[";
  for (std::size_t i = 0; i < literals.size(); ++i) {
    if (i) text += ",";
    text += literals[i];
  }
  text += "]";
  const std::vector<std::string> bits = node_bits(text);
  ASSERT_EQ(bits.size(), literals.size());
  auto doc = parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  for (std::size_t i = 0; i < literals.size(); ++i) {
    const Json& j = doc->as_array()[i];
    ASSERT_TRUE(j.is(Json::Kind::Float)) << literals[i];
    EXPECT_EQ(hex_bits(j.as_float()), bits[i]) << literals[i];
  }
}

}  // namespace
}  // namespace tbx::jsonlib
