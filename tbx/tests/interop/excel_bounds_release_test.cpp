// Hostile workbooks that the reader reads hundreds of megabytes of before it refuses them, which
// under the sanitizers takes minutes: a shared string table past the cell budget and parts past
// the inflation bound and the element bound. Each runs in a child process whose peak resident memory is checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../excel/child_run.hpp"
#include "../excel/zip_builder.hpp"

namespace tbx::excel_bounds_release_test {
namespace {

using namespace zip_build;  // NOLINT: the builder's vocabulary
using namespace excel_bounds;  // NOLINT

// 512 MiB of empty string items: the table has the sheet's cell budget. Deflated at zlib's
// fastest level they pack less than 200:1, within the inflation bound.
TEST(ExcelBoundsRelease, SharedStringsPastTheCellBudget) {
  const std::string bytes = zip(xlsx_members(
      sheet_part(""), {"xl/sharedStrings.xml", std::string("<sst ") + kMain + ">", "<si/>", (512 * kMiB) / 5, "</sst>", 1}));
  EXPECT_LT(bytes.size(), 4 * kMiB);
  const Outcome out = open_in_child(bytes);
  EXPECT_EQ(out.text, "Xlsx error: xl/sharedStrings.xml: the shared string table holds more than 33554432 strings");
  // 2^25 entries of 16 bytes, and the old half of the table while it grows.
  EXPECT_LT(growth(out), 3 * kGiB / 2);
}

// The compressed size of the sheet, the archive's fifth member: what the bounds scale.
std::uint64_t sheet_compressed_size(const std::string& bytes) {
  std::uint64_t compressed = 0;
  for (std::size_t at = 0, k = 0; k < 5; ++k) {
    std::uint32_t csize, nlen, xlen;
    std::memcpy(&csize, bytes.data() + at + 18, 4);
    nlen = static_cast<unsigned char>(bytes[at + 26]) | static_cast<unsigned char>(bytes[at + 27]) << 8;
    xlen = static_cast<unsigned char>(bytes[at + 28]) | static_cast<unsigned char>(bytes[at + 29]) << 8;
    compressed = csize;
    at += 30 + nlen + xlen + csize;
  }
  return compressed;
}

// A part may inflate to 200 times its compressed size, and to 64 MiB whatever that is: 320 MB of
// empty cell elements deflate to about 320 KB, and are refused once 64 MiB of them are read.
TEST(ExcelBoundsRelease, EmptyElementsPastTheInflationBound) {
  const std::vector<Member> members = xlsx_members(sheet_part("", "<c/>", 80'000'000));
  const std::string bytes = zip(members);
  ASSERT_LT(bytes.size(), kMiB);
  const std::uint64_t bound = std::max<std::uint64_t>(64 * kMiB, 200 * sheet_compressed_size(bytes));
  ASSERT_EQ(bound, 64 * kMiB);
  const Outcome out = open_in_child(bytes);
  EXPECT_EQ(out.text, "Xlsx error: xl/worksheets/sheet1.xml: the part inflates to more than " + std::to_string(bound) + " bytes");
  EXPECT_LT(growth(out), 128 * kMiB);
}

// 3.9 GB of empty cell elements deflate to under 4 MB: within the inflation bound they would be
// 190 million elements to scan. A part may hold 16 elements a compressed byte (and 2^24 whatever
// that is), so this one is refused after a sixteenth of that.
TEST(ExcelBoundsRelease, EmptyElementsPastTheElementBound) {
  const std::string bytes = zip(xlsx_members(sheet_part("<row>", "<c/>", 975'000'000, "</row>")));
  ASSERT_LT(bytes.size(), 4 * kMiB);
  const std::uint64_t bound = std::max<std::uint64_t>(std::uint64_t{1} << 24, 16 * sheet_compressed_size(bytes));
  ASSERT_GT(bound, std::uint64_t{1} << 24);
  const Outcome out = open_in_child(bytes);
  EXPECT_EQ(out.text, "Xlsx error: xl/worksheets/sheet1.xml: the part holds more than " + std::to_string(bound) + " elements");
  EXPECT_LT(growth(out), 64 * kMiB);
}

}  // namespace
}  // namespace tbx::excel_bounds_release_test
