// Checks the display text of an error against an expected text, or against its start when the
// expected text ends in "...".
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tbx::excel_test {

inline void expect_error_text(const std::string& got, const std::string& want) {
  if (want.ends_with("...")) {
    EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 3))) << got;
  } else {
    EXPECT_EQ(got, want);
  }
}

}  // namespace tbx::excel_test
