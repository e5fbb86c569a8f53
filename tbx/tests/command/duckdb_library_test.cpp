#include "command/duckdb_library.hpp"

#include <gtest/gtest.h>

namespace tbx::command {
namespace {

TEST(DuckdbLibrary, ProvisionedLibraryResolvesEveryEntryPoint) {
  auto api = duckdb_api();
  ASSERT_TRUE(api) << api.error().display();
#define TBX_EXPECT_RESOLVED(name) EXPECT_NE((*api)->name, nullptr) << #name;
  TBX_DUCKDB_FUNCTIONS(TBX_EXPECT_RESOLVED)
#undef TBX_EXPECT_RESOLVED
  // Loaded once: a second call hands out the same table.
  EXPECT_EQ(*duckdb_api(), *api);
}

TEST(DuckdbLibrary, FailuresNameWhatCouldNotBeLoaded) {
  struct Case {
    std::initializer_list<const char*> libraries;
    const char* message_part;
  };
  const Case cases[] = {
      {{"/nonexistent/libduckdb.so", "libtbx-missing-duckdb.so"}, "libtbx-missing-duckdb.so"},
      // A library that loads but is not DuckDB.
      {{"libz.so.1"}, "no function duckdb_create_config"},
  };
  for (const Case& c : cases) {
    auto api = load_duckdb_api(c.libraries);
    ASSERT_FALSE(api);
    const std::string text = api.error().display();
    EXPECT_NE(text.find("Failed to load the DuckDB library: "), std::string::npos) << text;
    EXPECT_NE(text.find(c.message_part), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tbx::command
