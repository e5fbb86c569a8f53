#include "pdf/writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../writers/support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tbx::testing;
using tbx::pdf::writer::Options;
using tbx::pdf::writer::Orientation;
using tbx::pdf::writer::PageSize;
using tbx::reader::DataType;
using tbx::reader::Value;

TEST(PdfWriter, MarginText) {
  struct Case {
    float margin;
    const char* want;
  } cases[] = {{10.0f, "10"}, {12.5f, "12.5"}, {0.1f, "0.1"}, {-2.0f, "-2"}, {1e-7f, "0.0000001"}, {0.0f, "0"},
               {static_cast<float>(1e39), "inf"}};
  for (const auto& c : cases) EXPECT_EQ(tbx::pdf::writer::margin_text(c.margin), c.want);
}

TEST(PdfWriter, SixteenArguments) {
  const std::vector<std::string> want = {"--orientation", "Landscape", "--page-size",   "Letter",
                                         "--margin-top",  "12.5",      "--margin-right", "12.5",
                                         "--margin-bottom", "12.5",    "--margin-left", "12.5",
                                         "--title",       "Tablori PDF", "/t/in.html",  "/t/out"};
  EXPECT_EQ(tbx::pdf::writer::wkhtmltopdf_arguments({Orientation::Landscape, PageSize::Letter, 12.5f}, "/t/in.html", "/t/out"),
            want);
}

// A stand-in wkhtmltopdf on PATH and a private temporary directory, both restored afterwards.
class FakeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tbx-pdf-test-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "tmp");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    old_tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("PATH", (root_ / "bin").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    if (old_tmp_.empty()) ::unsetenv("TMPDIR"); else ::setenv("TMPDIR", old_tmp_.c_str(), 1);
    fs::remove_all(root_);
  }
  // The program records its arguments and its HTML input next to itself, then runs `body`.
  void install(const std::string& body) {
    const auto path = root_ / "bin" / "wkhtmltopdf";
    std::ofstream(path) << "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$@\" > " << (root_ / "args").string() << "\ncp \"${15}\" "
                        << (root_ / "input.html").string() << "\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string slurp(const char* name) {
    std::stringstream s;
    s << std::ifstream(root_ / name).rdbuf();
    return s.str();
  }
  bool temp_dir_empty() { return fs::is_empty(root_ / "tmp"); }
  Written run(std::vector<Value> rows, Options options = {Orientation::Portrait, PageSize::A4, 10.0f}) {
    return capture(
        [&](tbx::io::BufferedOutput o, std::unique_ptr<tbx::reader::ValueReader> r) {
          return tbx::pdf::writer::write(std::move(o), std::move(r), options);
        },
        std::make_unique<SchemaReader>(schema({field("a", DataType::integer()), field("b", DataType::string())}),
                                       std::move(rows)));
  }

  fs::path root_;
  std::string old_path_, old_tmp_;
};

TEST_F(FakeProgram, DocumentArgumentsAndOutput) {
  install("printf '%%PDF-fake' > \"${16}\"; echo noise; echo warn >&2");
  auto w = run({rec({{"a", Value::integer(1)}, {"b", Value::string("x<y")}}), rec({})});
  ASSERT_TRUE(w.result) << w.result.error().display();
  EXPECT_EQ(w.output, "%PDF-fake");
  EXPECT_TRUE(temp_dir_empty());
  EXPECT_EQ(slurp("input.html"),
            "<html><head><meta charset=\"utf-8\"><style>\n"
            "        body { font-family: sans-serif; }\n"
            "        table { border-collapse: collapse; }\n"
            "        th, td { padding: 8px; border: 1px solid #ddd; }\n"
            "    </style></head><body><table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td>"
            "<td>x&lt;y</td></tr><tr><td></td><td></td></tr></tbody></table></body></html>");
  std::istringstream args(slurp("args"));
  std::vector<std::string> got;
  for (std::string line; std::getline(args, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 14),
            (std::vector<std::string>{"--orientation", "Portrait", "--page-size", "A4", "--margin-top", "10",
                                      "--margin-right", "10", "--margin-bottom", "10", "--margin-left", "10", "--title",
                                      "Tablori PDF"}));
  const std::string tmp = (root_ / "tmp").string() + "/";
  EXPECT_TRUE(got[14].starts_with(tmp + "tbx-html-") && got[14].ends_with(".html") &&
              got[14].size() == tmp.size() + 9 + 5 + 5)
      << got[14];
  EXPECT_TRUE(got[15].starts_with(tmp)) << got[15];
}

TEST_F(FakeProgram, FailureCarriesTheWholeStandardError) {
  install("printf 'bad \\377 thing\\n' >&2; exit 1");
  auto w = run({});
  ASSERT_FALSE(w.result);
  EXPECT_EQ(w.result.error().kind(), tbx::error::ErrorKind::CustomError);
  EXPECT_EQ(w.result.error().display(), "wkhtmltopdf failed: bad \xEF\xBF\xBD thing\n");
  EXPECT_EQ(w.output, "");
  EXPECT_TRUE(temp_dir_empty());
}

TEST_F(FakeProgram, KilledBySignalFails) {
  install("kill -9 $$");
  auto w = run({});
  EXPECT_EQ(w.result.error().display(), "wkhtmltopdf failed: ");
  EXPECT_TRUE(temp_dir_empty());
}

TEST_F(FakeProgram, SuccessWithoutOutputGivesAnEmptyFile) {
  install("exit 0");
  auto w = run({rec({})});
  ASSERT_TRUE(w.result);
  EXPECT_EQ(w.output, "");
  EXPECT_TRUE(temp_dir_empty());
}

TEST_F(FakeProgram, ReplacedOutputFileIsReadByName) {
  install("rm -f \"${16}\"; printf 'new' > \"${16}\"");
  auto w = run({});
  ASSERT_TRUE(w.result);
  EXPECT_EQ(w.output, "new");
  EXPECT_TRUE(temp_dir_empty());
}

TEST_F(FakeProgram, MissingProgramIsAnIoError) {
  auto w = run({rec({})});
  ASSERT_FALSE(w.result);
  EXPECT_EQ(w.result.error().kind(), tbx::error::ErrorKind::IoError);
  EXPECT_EQ(w.result.error().display(), "No such file or directory (os error 2)");
  EXPECT_EQ(w.output, "");
  EXPECT_TRUE(temp_dir_empty());
}

}  // namespace
