// Conversions that scale, filter or reduce colours: the band loops must hand
// the scaler and the convolver the right rows in both passes, and grey or
// paletted output must reach the writer in the form it asked for.  Checked
// against netpbm where it has the same operation; skipped while the
// processing objects are not in the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "module_test_support.h"

namespace {

using module_test::Bytes;
using module_test::have_tool;
using module_test::read_file;
using module_test::run;
using module_test::ScratchDir;
using module_test::write_file;

using test_support::parse_pnm;
using test_support::Pnm;

using test_support::largest_difference;

// Leaves the test when the conversion could not run.
#define CONVERT(arguments) \
  do {                     \
    if (!convert(arguments)) return; \
  } while (0)

class PipelineFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("pamenlarge", "ppmtopgm", "pamflip");
    // A smooth image with many colours, and its grey version.
    ASSERT_EQ(run("pamgradient '#ff0000' '#00ff00' '#0000ff' '#ffffff' 61 43 | pamtopnm > " +
                  file("in.ppm") + " 2>/dev/null"),
              0);
    ASSERT_EQ(run("ppmtopgm " + file("in.ppm") + " > " + file("in.pgm")), 0);
  }

  std::string file(const std::string& name) const { return dir.file(name); }

  // Runs a conversion.  False when it failed, or when it needs an object
  // this build does not have yet (the test is then skipped).
  bool convert(const std::string& arguments) {
    const int status = run("cd " + dir.file("") + " && env -u KORVANE " KORVOS2_BIN " -Q -o " +
                           arguments + " >/dev/null 2> err.txt");
    const Bytes err = read_file(file("err.txt"));
    const std::string text(err.begin(), err.end());
    if (status != 0 && text.find("not available") != std::string::npos) {
      [&text] { GTEST_SKIP() << text; }();
      return false;
    }
    EXPECT_EQ(status, 0) << arguments << ": " << text;
    return status == 0;
  }

  Bytes netpbm(const std::string& command) {
    EXPECT_EQ(run(command + " > " + file("ref.pnm") + " 2>/dev/null"), 0) << command;
    return read_file(file("ref.pnm"));
  }

  ScratchDir dir;
};

TEST_F(PipelineFilters, ReplicatingEnlargementIsPamenlarge) {
  struct Case {
    const char* input;
    const char* options;
    const char* reference;
  };
  const Case cases[] = {
      {"in.ppm", "-Xa 2x -Ya 2x", "pamenlarge 2 in.ppm"},
      {"in.ppm", "-Xa 3x -Ya 3x -$", "pamenlarge 3 in.ppm"},
      {"in.ppm", "-Ya 3x", "pamenlarge -xscale=1 -yscale=3 in.ppm"},
      {"in.pgm", "-Xa 2x", "pamenlarge -xscale=2 -yscale=1 in.pgm"},
      // Flipped, the scaled rows go through the spool first.
      {"in.ppm", "-Xa 2x -Ya 2x -^", "pamenlarge 2 in.ppm | pamflip -tb"},
      {"in.pgm", "-Xa 2x -Ya 2x -^ -$", "pamenlarge 2 in.pgm | pamflip -tb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.options);
    CONVERT(std::string(c.input) + " out.pnm -k " + c.options);
    EXPECT_TRUE(read_file(file("out.pnm")) == netpbm("cd " + dir.file("") + " && " + c.reference));
  }
}

TEST_F(PipelineFilters, FlippingAFilteredImageOnlyFlipsIt) {
  // Scaling and the convolver together hand every scaled row to the
  // convolver through a one-row buffer, in either pass.
  for (const char* options : {"-y -Xb 40 -Yb 30", "-y", "-Xb 40 -Yb 30"}) {
    SCOPED_TRACE(options);
    CONVERT(std::string("in.ppm straight.pnm -k ") + options);
    CONVERT(std::string("in.ppm flipped.pnm -k -^ ") + options);
    EXPECT_TRUE(read_file(file("flipped.pnm")) == netpbm("pamflip -tb " + file("straight.pnm")));
  }
  // With -b a colour image is filtered in colour before the spool and in
  // grey without it, so the two only come close.
  CONVERT("in.ppm straight.pgm -k -b -y -Xb 40 -Yb 30");
  CONVERT("in.ppm flipped.pgm -k -b -y -Xb 40 -Yb 30 -^");
  EXPECT_LE(largest_difference(parse_pnm(read_file(file("flipped.pgm"))).samples,
                               parse_pnm(netpbm("pamflip -tb " + file("straight.pgm"))).samples),
            6);
}

TEST_F(PipelineFilters, GreyOutputFollowsTheColourResult) {
  // -b filters grey rows; the result must stay close to filtering in
  // colour and taking the grey afterwards (the weights differ slightly).
  for (const char* options : {"", "-y", "-Xb 40 -Yb 30", "-y -Xb 40 -Yb 30"}) {
    SCOPED_TRACE(options);
    CONVERT(std::string("in.ppm grey.pgm -k -b ") + options);
    CONVERT(std::string("in.ppm colour.ppm -k ") + options);
    const Pnm grey = parse_pnm(read_file(file("grey.pgm")));
    const Pnm reference = parse_pnm(netpbm("ppmtopgm " + file("colour.ppm")));
    EXPECT_EQ(grey.form, 5);
    EXPECT_LE(largest_difference(grey.samples, reference.samples), 6);
  }
  CONVERT("in.pgm grey.pgm -k -y");
  CONVERT("in.ppm colour.pgm -k -b -y");
  EXPECT_LE(largest_difference(parse_pnm(read_file(file("grey.pgm"))).samples,
                               parse_pnm(read_file(file("colour.pgm"))).samples),
            6);
}

TEST_F(PipelineFilters, OutputGammaIsPnmgamma) {
  REQUIRE_TOOLS("pnmgamma");
  // True colour goes through the output table, a grey palette is corrected
  // in the palette handed to the writer.
  for (const char* input : {"in.ppm", "in.pgm"}) {
    for (const char* more : {"", "-^"}) {
      SCOPED_TRACE(std::string(input) + " " + more);
      CONVERT(std::string(input) + " out.pnm -k -Gi 1 -Go 2.2 " + more);
      const std::string reference = "pnmgamma 2.2 " + file(input) + (*more ? " | pamflip -tb" : "");
      EXPECT_TRUE(read_file(file("out.pnm")) == netpbm(reference));
    }
  }
}

TEST_F(PipelineFilters, ContrastStretchReachesEveryRow) {
  ASSERT_EQ(run("pamgradient '#323232' '#c8c8c8' '#646464' '#969696' 50 40 | pamtopnm > " +
                file("dull.ppm") + " 2>/dev/null"),
            0);
  ASSERT_EQ(run("ppmtopgm " + file("dull.ppm") + " > " + file("dull.pgm")), 0);
  for (const char* input : {"dull.ppm", "dull.pgm"}) {
    SCOPED_TRACE(input);
    CONVERT(std::string(input) + " out.pnm -k -Sa");
    const std::vector<int> samples = parse_pnm(read_file(file("out.pnm"))).samples;
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(*std::min_element(samples.begin(), samples.end()), 0);
    EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 255);
    CONVERT(std::string(input) + " flipped.pnm -k -Sa -^");
    EXPECT_TRUE(read_file(file("flipped.pnm")) == netpbm("pamflip -tb " + file("out.pnm")));
  }
}

size_t distinct_pixels(const Pnm& image) {
  const size_t step = size_t(image.depth);
  std::set<std::vector<int>> seen;
  for (size_t i = 0; i + step <= image.samples.size(); i += step)
    seen.insert(std::vector<int>(image.samples.begin() + i, image.samples.begin() + i + step));
  return seen.size();
}

TEST_F(PipelineFilters, ColourCountsReachTheWriter) {
  struct Case {
    const char* options;
    size_t most;
    int form;  // of the PNM written
  };
  const Case cases[] = {{"-c 16", 16, 6},  {"-c 16 -d1", 16, 6},   {"-c 7 -d20", 7, 6},
                        {"-u", 252, 6},    {"-c 16 8", 16, 6},     {"-b -c 4", 4, 5},
                        {"-b -c 2", 2, 4}, {"-c 8 -Xb 30 -Yb 20", 8, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    CONVERT(std::string("in.ppm out.pnm -k ") + c.options);
    const Pnm out = parse_pnm(read_file(file("out.pnm")));
    EXPECT_EQ(out.form, c.form);
    if (out.form == 4) continue;  // two colours by its form
    EXPECT_LE(distinct_pixels(out), c.most);
    EXPECT_GE(distinct_pixels(out), 2u);
  }
  CONVERT("in.ppm levels.pgm -k -b -c 4 -d1");
  for (int v : parse_pnm(read_file(file("levels.pgm"))).samples)
    ASSERT_TRUE(v == 0 || v == 85 || v == 170 || v == 255) << v;
}

}  // namespace
