#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "json/options.hpp"
#include "reader/open.hpp"

namespace tbx::reader {
namespace {

std::string write_temp(const std::string& bytes) {
  char name[] = "/tmp/tbx-open-XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return name;
}

std::vector<std::string> all_values(ValueReader& r) {
  std::vector<std::string> out;
  Value v;
  for (;;) {
    auto more = r.next(v);
    EXPECT_TRUE(more) << more.error().display();
    if (!more || !*more) break;
    out.push_back(debug(v));
  }
  return out;
}

TEST(NewReaderFromFile, JsonReadsTheMappingAndPassesFlattenObjects) {
  std::string path = write_temp("{\"a\": {\"b\": 1}}\n{\"a\": {\"b\": 2}, \"c\": true}\n");
  struct Case {
    bool flatten;
    std::vector<std::string> want;
  } cases[] = {
      {false, {R"(Object({"a": Object({"b": Int(1)})}))", R"(Object({"a": Object({"b": Int(2)}), "c": Bool(true)}))"}},
      {true, {R"(Object({"a.b": Int(1)}))", R"(Object({"a.b": Int(2), "c": Bool(true)}))"}},
  };
  for (const auto& c : cases) {
    json::reader::Options options;
    options.flatten_objects = c.flatten;
    auto r = new_reader_from_file(path, erlang::ReaderOptions(options));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(all_values(**r), c.want);
    (*r)->reset();
    EXPECT_EQ(all_values(**r), c.want) << "after reset";
  }
  std::remove(path.c_str());
}

TEST(NewReaderFromFile, EmptyJsonFileYieldsNoValues) {
  std::string path = write_temp("");
  auto r = new_reader_from_file(path, erlang::ReaderOptions(json::reader::Options{}));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(all_values(**r).empty());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tbx::reader
