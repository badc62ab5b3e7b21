// Bad input through the program, for every registered reader: a file cut
// short and a file of garbage must end the run with a message and status
// 255, leave neither an output nor a temporary file, and never destroy a
// file that was there before.  The readers come from the module registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "format.h"
#include "integration_test_support.h"
#include "module_test_support.h"

using namespace module_test;
using namespace integration_test;

namespace {

std::string reader_name(const ::testing::TestParamInfo<int>& info) {
  return formatTable[info.param].prefix;
}

// A colour picture with enough rows that a cut lands inside the image data.
std::string sample_ppm() {
  constexpr int kWidth = 40, kHeight = 30;
  std::string text = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      text += {static_cast<char>(x * 6), static_cast<char>(y * 8), static_cast<char>((x ^ y) * 5)};
  return text;
}

const std::string kOldContent = "a file that was here before\n";

struct Outcome {
  int status = -1;
  std::string errors;
};

class BadInput : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.file("tmp"));
    extension = formatTable[GetParam()].defaultExtension;
  }

  Outcome korvos2(const std::string& arguments) {
    Outcome outcome;
    outcome.status = run("cd " + dir.file("") + " && TMP=" + dir.file("tmp") + " TMPDIR=" + dir.file("tmp") +
                         " " + KORVOS2_BIN + " -Q " + arguments + " </dev/null >/dev/null 2>errors");
    const Bytes text = read_file(dir.file("errors"));
    outcome.errors.assign(text.begin(), text.end());
    return outcome;
  }

  // A valid file of the reader's format, made by our writer of it.
  Bytes valid_file() {
    write_text(dir.file("sample.ppm"), sample_ppm());
    const Outcome made =
        korvos2("-o " + one_file_options(GetParam()) + output_option(GetParam()) + " sample.ppm valid" + extension);
    EXPECT_EQ(made.status, 0) << made.errors;
    return read_file(dir.file("valid" + extension));
  }

  bool exists(const std::string& name) { return std::filesystem::exists(dir.file(name)); }

  std::string leftovers() {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("tmp")))
      names += entry.path().filename().string() + " ";
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
      if (entry.path().filename().string().rfind(".korvos2", 0) == 0)
        names += entry.path().filename().string() + " ";
    return names;
  }

  // `input` (a name in the folder) must fail to convert: to a new output,
  // over an existing output with -o, and onto one without -o.
  void expect_refused(const std::string& input, const std::string& forced) {
    for (const char* writer : {"-k", "---n", "-r"}) {
      SCOPED_TRACE(std::string("to ") + writer);
      const Outcome fresh = korvos2("-o " + forced + writer + " " + input + " fresh.out");
      EXPECT_EQ(fresh.status, 255);
      EXPECT_NE(fresh.errors, "") << "no message";
      EXPECT_FALSE(exists("fresh.out")) << "partial output left";
      EXPECT_EQ(leftovers(), "") << "temporary files left";

      for (const char* overwrite : {"-o ", ""}) {
        SCOPED_TRACE(*overwrite ? "with -o" : "without -o");
        write_text(dir.file("old.out"), kOldContent);
        const Outcome onto = korvos2(overwrite + forced + writer + " " + input + " old.out");
        EXPECT_EQ(onto.status, 255);
        EXPECT_NE(onto.errors, "") << "no message";
        const Bytes kept = read_file(dir.file("old.out"));
        EXPECT_TRUE(std::string(kept.begin(), kept.end()) == kOldContent) << "the old file was destroyed";
        EXPECT_EQ(leftovers(), "") << "temporary files left";
      }
    }
  }

  ScratchDir dir;
  std::string extension;
};

TEST_P(BadInput, GarbageIsRefused) {
  Bytes garbage = pattern_bytes(600, 77);
  garbage[0] = 0x9d;  // no text format's first character
  write_file(dir.file("garbage" + extension), garbage);
  {
    SCOPED_TRACE("identified by content");
    expect_refused("garbage" + extension, "");
  }
  {
    SCOPED_TRACE("forced");
    expect_refused("garbage" + extension, "-= " + std::to_string(GetParam()) + " ");
  }
}

TEST_P(BadInput, FileCutShortIsRefused) {
  if (!has_writer(GetParam())) GTEST_SKIP() << "no writer to make a valid file";
  const Bytes valid = valid_file();
  ASSERT_GT(valid.size(), 40u);
  // Cuts well inside the image data: some formats end in optional parts.
  for (size_t keep : {valid.size() * 3 / 4, valid.size() / 2, size_t{20}}) {
    SCOPED_TRACE("the first " + std::to_string(keep) + " of " + std::to_string(valid.size()) + " bytes");
    write_file(dir.file("cut" + extension), Bytes(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(keep)));
    expect_refused("cut" + extension, "-= " + std::to_string(GetParam()) + " " + reader_options(GetParam()));
  }
}

// With --W twice a read error is forgiven: the rest of the image is blank,
// the output complete, and the status tells of the problem.
TEST_P(BadInput, FileCutShortIsForgivenWithErrorTolerance) {
  if (!has_writer(GetParam())) GTEST_SKIP() << "no writer to make a valid file";
  const Bytes valid = valid_file();
  write_file(dir.file("cut" + extension), Bytes(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(valid.size() / 2)));
  const Outcome forgiven =
      korvos2("--W --W -o -= " + std::to_string(GetParam()) + " " + reader_options(GetParam()) + "-k cut" +
              extension + " whole.pnm");
  EXPECT_EQ(forgiven.status, 1) << forgiven.errors;
  const Bytes out = read_file(dir.file("whole.pnm"));
  char kind = 0;
  int width = 0, height = 0;
  const std::string header(out.begin(), out.begin() + static_cast<ptrdiff_t>(std::min<size_t>(out.size(), 20)));
  EXPECT_EQ(std::sscanf(header.c_str(), "P%c %d %d", &kind, &width, &height), 3) << "no output";
  // The image's own size as its format stores it (for a format that stores
  // none, the rows before the cut), or the 100 x 100 blank of an input whose
  // opening already failed.
  int storedWidth = 0, storedHeight = 0;
  stored_size(GetParam(), 40, 30, &storedWidth, &storedHeight);
  const bool heightKept = size_from_rows(GetParam()) ? height > 0 && height <= storedHeight : height == storedHeight;
  const bool whole = (width == storedWidth && heightKept) || (width == 100 && height == 100);
  EXPECT_TRUE(whole) << width << " x " << height;
  EXPECT_EQ(leftovers(), "") << "temporary files left";
}

// A batch under --W skips what it cannot identify and says so in the status.
TEST(BadInputBatch, UnidentifiedFileIsSkippedUnderWarnings) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("in"));
  std::filesystem::create_directories(dir.file("out"));
  write_text(dir.file("in/a.pnm"), sample_ppm());
  write_file(dir.file("in/b.pnm"), pattern_bytes(300, 5));
  const std::string command = "cd " + dir.file("") + " && " + KORVOS2_BIN +
                              " -Q --W -o -k 'in/*.pnm' out/ </dev/null >listing 2>errors";
  EXPECT_EQ(run(command), 1);
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/a.pnm")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/b.pnm")));
  const Bytes listing = read_file(dir.file("listing"));
  EXPECT_NE(std::string(listing.begin(), listing.end()).find("in/b.pnm"), std::string::npos);
}

// -o replaces the old file once the new one is complete, keeping its
// permissions, and leaves nothing beside it.
TEST(Overwrite, CompleteOutputReplacesTheOldFile) {
  ScratchDir dir;
  write_text(dir.file("in.ppm"), sample_ppm());
  write_text(dir.file("old.pnm"), kOldContent);
  std::filesystem::permissions(dir.file("old.pnm"), std::filesystem::perms(0640));
  EXPECT_EQ(run("cd " + dir.file("") + " && " + KORVOS2_BIN + " -Q -o -k in.ppm old.pnm >/dev/null 2>&1"), 0);
  EXPECT_EQ(read_file(dir.file("old.pnm")), read_file(dir.file("in.ppm")));
  EXPECT_EQ(std::filesystem::status(dir.file("old.pnm")).permissions(), std::filesystem::perms(0640));
  size_t names = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) names += entry.is_regular_file();
  EXPECT_EQ(names, 2u);
}

INSTANTIATE_TEST_SUITE_P(Registered, BadInput, ::testing::ValuesIn(registered_readers()), reader_name);

}  // namespace
