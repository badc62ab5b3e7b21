// Whole conversions through the program: the raw spool in memory and on
// disk, flips, mirrors and negation against netpbm, read-error tolerance,
// the progress line, and what an interrupted or failed run leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "module_test_support.h"

namespace {

using module_test::Bytes;
using module_test::have_tool;
using module_test::read_file;
using module_test::run;
using module_test::ScratchDir;
using module_test::write_file;

enum Form { Bitmap = 4, Greymap = 5, Pixmap = 6 };

int64_t row_bytes(Form form, int width) {
  return form == Bitmap ? (width + 7) / 8 : form == Greymap ? width : 3 * int64_t{width};
}

// A binary PNM with a netpbm-style header and varied samples; the padding
// bits of bitmap rows are clear, as every writer leaves them.
Bytes make_pnm(Form form, int width, int height, uint32_t seed) {
  std::string header = "P" + std::to_string(int(form)) + "\n" + std::to_string(width) + " " +
                       std::to_string(height) + "\n" + (form == Bitmap ? "" : "255\n");
  const int64_t rowSize = row_bytes(form, width);
  Bytes pixels = module_test::pattern_bytes(static_cast<size_t>(rowSize * height), seed);
  if (form == Bitmap && width % 8 != 0) {
    const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - width % 8));
    for (int y = 0; y < height; y++) pixels[static_cast<size_t>((y + 1) * rowSize - 1)] &= keep;
  }
  Bytes file(header.begin(), header.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

const char* extension(Form form) { return form == Bitmap ? ".pbm" : form == Greymap ? ".pgm" : ".ppm"; }

class PipelineRun : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(tmp()); }

  std::string tmp() const { return dir.file("tmp"); }
  std::string file(const std::string& name) const { return dir.file(name); }

  // Runs the program with the scratch folder for temporary files.
  int korvos2(const std::string& arguments, const std::string& redirect = ">/dev/null 2>&1") const {
    return run("cd " + dir.file("") + " && env -u KORVANE TMP=" + tmp() + " " KORVOS2_BIN " " +
               arguments + " " + redirect);
  }

  size_t temp_files_left() const {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tmp())) count++;
    return count;
  }

  std::string text_of(const std::string& name) const {
    const Bytes bytes = read_file(file(name));
    return std::string(bytes.begin(), bytes.end());
  }

  ScratchDir dir;
};

struct Size {
  int width, height;
};
const Size kSizes[] = {{1, 1}, {1, 7}, {1, 8}, {1, 1001}, {13, 1},   {13, 7},
                       {13, 8}, {13, 1001}, {4099, 1}, {4099, 7}, {4099, 8}, {4099, 1001}};

TEST_F(PipelineRun, PnmThroughRawComesBackByteForByte) {
  for (Form form : {Pixmap, Greymap, Bitmap}) {
    for (const Size& size : kSizes) {
      const std::string original = std::string("in") + extension(form);
      const Bytes image = make_pnm(form, size.width, size.height, size.width * 31 + size.height);
      write_file(file(original), image);
      for (const char* rawType : {"-r0", "-r1"}) {
        SCOPED_TRACE(original + " " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                     " " + rawType);
        ASSERT_EQ(korvos2(original + " mid.raw -o -Q " + rawType), 0);
        ASSERT_EQ(korvos2("mid.raw out.pnm -k -o -Q"), 0);
        EXPECT_TRUE(read_file(file("out.pnm")) == image);
      }
      // Flipped on the way in and again on the way out, the image goes
      // through the spool twice: in memory, then with -$ on disk.
      for (const char* spool : {"", "-$"}) {
        SCOPED_TRACE(original + " " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                     " flipped " + spool);
        ASSERT_EQ(korvos2(original + " flip.raw -r1 -^ -o -Q " + spool), 0);
        ASSERT_EQ(korvos2("flip.raw back.pnm -k -^ -o -Q " + std::string(spool)), 0);
        EXPECT_TRUE(read_file(file("back.pnm")) == image);
        EXPECT_EQ(temp_files_left(), 0u);
      }
    }
  }
}

TEST_F(PipelineRun, FlipMirrorAndNegateMatchNetpbm) {
  REQUIRE_TOOLS("pamflip", "pnminvert");
  struct Operation {
    const char* options;
    const char* netpbm;  // given the file, then piped through `then`
    const char* then;
  };
  const Operation operations[] = {{"-^", "pamflip -tb", "cat"},
                                  {"--^", "pamflip -lr", "cat"},
                                  {"-^ --^", "pamflip -r180", "cat"},
                                  {"-N", "pnminvert", "cat"},
                                  {"-N --^", "pnminvert", "pamflip -lr"}};
  const Size sizes[] = {{13, 7}, {4099, 9}, {1, 30}};
  for (Form form : {Pixmap, Greymap, Bitmap}) {
    for (const Size& size : sizes) {
      const std::string original = std::string("in") + extension(form);
      write_file(file(original), make_pnm(form, size.width, size.height, 7 + size.width));
      for (const Operation& op : operations) {
        SCOPED_TRACE(original + " " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                     " " + op.options);
        ASSERT_EQ(run(std::string(op.netpbm) + " " + file(original) + " | " + op.then + " > " +
                      file("ref.pnm") + " 2>/dev/null"),
                  0);
        ASSERT_EQ(korvos2(original + " out.pnm -k -o -Q " + op.options), 0);
        EXPECT_TRUE(read_file(file("out.pnm")) == read_file(file("ref.pnm")));
      }
    }
  }
  EXPECT_EQ(temp_files_left(), 0u);
}

// A pixmap, plain (text) or binary, cut after `keptRows` of its rows: the
// reader only finds out when it gets there.
std::string truncated_pixmap(const Bytes& pixels, int width, int height, int keptRows, bool binary) {
  std::ostringstream text;
  text << (binary ? "P6" : "P3") << "\n" << width << " " << height << "\n255\n";
  const size_t kept = size_t(keptRows) * 3 * width;
  if (binary) return text.str() + std::string(pixels.begin(), pixels.begin() + ptrdiff_t(kept));
  for (int y = 0; y < keptRows; y++) {
    for (int x = 0; x < 3 * width; x++) text << int(pixels[size_t(y * 3 * width + x)]) << ' ';
    text << '\n';
  }
  return text.str();
}

class CutPixmap : public PipelineRun, public ::testing::WithParamInterface<bool> {};

TEST_P(CutPixmap, ReadErrorIsForgivenOnlyWithWarningsTwice) {
  const int width = 13, height = 8, kept = 4;
  const Bytes pixels = module_test::pattern_bytes(3 * width * height, 5);
  module_test::write_text(file("cut.ppm"), truncated_pixmap(pixels, width, height, kept, GetParam()));

  // Forgiven: the whole height is written, the missing rows black, the
  // input listed as unreadable and the run ends with status 1.  Flipped,
  // the image goes through a spool on disk first.
  const size_t rowSize = 3 * width;
  Bytes expected = pixels;
  std::fill(expected.begin() + rowSize * kept, expected.end(), 0);
  const std::string header = "P6\n13 8\n255\n";
  for (bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "flipped" : "straight");
    EXPECT_EQ(korvos2(std::string("cut.ppm out.ppm -k -o --W --W ") + (flip ? "-^ -$" : "")), 1);
    Bytes want(header.begin(), header.end());
    for (int y = 0; y < height; y++) {
      const int from = flip ? height - 1 - y : y;
      want.insert(want.end(), expected.begin() + rowSize * from, expected.begin() + rowSize * (from + 1));
    }
    EXPECT_TRUE(read_file(file("out.ppm")) == want);
    EXPECT_EQ(temp_files_left(), 0u);
  }
  std::filesystem::create_directory(file("batch"));
  std::filesystem::copy_file(file("cut.ppm"), file("batch/cut.ppm"));
  EXPECT_EQ(korvos2("-- 'batch/*.ppm' -k -o --W --W -Q", "> report.txt 2>/dev/null"), 1);
  EXPECT_NE(text_of("report.txt").find("An error occured while reading these files:\nbatch/cut.ppm\n"),
            std::string::npos)
      << text_of("report.txt");

  // Not forgiven: the read error, status 255, and nothing left behind, even
  // while a spool on disk was being written.
  std::filesystem::remove(file("out.ppm"));
  for (const char* spool : {"", "-^ -$", "-^"}) {
    SCOPED_TRACE(spool);
    EXPECT_EQ(korvos2("cut.ppm out.ppm -k " + std::string(spool), "2> err.txt >/dev/null"), 255);
    EXPECT_NE(text_of("err.txt").find("Error reading"), std::string::npos) << text_of("err.txt");
    EXPECT_FALSE(std::filesystem::exists(file("out.ppm")));
    EXPECT_EQ(temp_files_left(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, CutPixmap, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "binary" : "plain"; });

// The dots of the line that starts with `label` on standard error.
size_t dots_after(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return 0;
  size_t dots = 0;
  for (size_t i = at + label.size(); i < text.size() && text[i] == '.'; i++) dots++;
  return dots;
}

TEST_F(PipelineRun, ProgressDotsGoToStandardErrorUnlessQuiet) {
  write_file(file("tall.ppm"), make_pnm(Pixmap, 13, 1000, 3));
  ASSERT_EQ(korvos2("tall.ppm out.ppm -k -o", "2> err.txt >out.txt"), 0);
  const std::string err = text_of("err.txt");
  const size_t dots = dots_after(err, "Saving image");
  EXPECT_GE(dots, 38u) << err;
  EXPECT_LE(dots, 40u) << err;
  EXPECT_EQ(text_of("out.txt").find('.'), std::string::npos);

  ASSERT_EQ(korvos2("tall.ppm out.ppm -k -o -^", "2> err.txt >/dev/null"), 0);
  EXPECT_GE(dots_after(text_of("err.txt"), "Flipping output file"), 38u) << text_of("err.txt");
  EXPECT_GE(dots_after(text_of("err.txt"), "Saving image"), 38u) << text_of("err.txt");

  // With --& the line is longer; the bar itself is only drawn on a terminal.
  ASSERT_EQ(korvos2("tall.ppm out.ppm -k -o '--&'", "2> err.txt >/dev/null"), 0);
  EXPECT_GE(dots_after(text_of("err.txt"), "Saving image"), 100u) << text_of("err.txt");
  EXPECT_EQ(text_of("err.txt").find('\033'), std::string::npos);

  ASSERT_EQ(korvos2("tall.ppm out.ppm -k -o -Q -^", "2> err.txt >/dev/null"), 0);
  EXPECT_EQ(text_of("err.txt"), "");

  // On a terminal the bar is drawn with its label, even when quiet.
  REQUIRE_TOOLS("script");
  ASSERT_EQ(run("cd " + dir.file("") + " && script -qec 'env -u KORVANE " KORVOS2_BIN
                " tall.ppm out.ppm -k -o -Q \"--&\"' /dev/null > tty.txt 2>&1"),
            0);
  const std::string tty = text_of("tty.txt");
  EXPECT_NE(tty.find("Saving image"), std::string::npos) << tty;
  EXPECT_NE(tty.find("\033[13;27H\u2592"), std::string::npos) << tty;
  EXPECT_NE(tty.find("\u2588"), std::string::npos) << tty;
  EXPECT_EQ(tty.find('.'), std::string::npos) << tty;
}

// A shell script that feeds a pipe the header and a few rows of a PPM and
// then stalls, runs the program on it with `options` (it copies the pipe
// into TMP first), waits until `seen` (a shell test) holds, leaving
// note.txt when it never does, and sends `signal`; its status is the
// program's.
std::string stalled_conversion(const std::string& folder, const std::string& tmp, const std::string& options,
                               const std::string& seen, const std::string& signal) {
  return "cd " + folder + " && mkfifo pipe.ppm || exit 1; "
         "( printf 'P6\\n10 1000\\n255\\n'; head -c 3000 /dev/zero; exec sleep 20 ) > pipe.ppm 2>/dev/null & "
         "feeder=$!; "
         "env -u KORVANE TMP=" + tmp + " " KORVOS2_BIN " -= 13 pipe.ppm out.ppm " + options + " & "
         "pid=$!; "
         "for i in $(seq 200); do " + seen + " && break; sleep 0.05; done; " +
         seen + " || echo 'never seen' > note.txt; "
         "kill -" + signal + " $pid; wait $pid; status=$?; kill $feeder 2>/dev/null; exit $status";
}

TEST_F(PipelineRun, InterruptedConversionLeavesNoTemporaryFile) {
  // Caught half-way through the copy of its input.
  const std::string spoolMade = "[ -n \"$(ls " + tmp() + ")\" ]";
  EXPECT_EQ(run(stalled_conversion(dir.file(""), tmp(), "-k -^ -$ -o -Q", spoolMade, "INT")), 255);
  EXPECT_FALSE(std::filesystem::exists(file("note.txt"))) << "the spool was never made";
  EXPECT_EQ(temp_files_left(), 0u);
  EXPECT_FALSE(std::filesystem::exists(file("out.ppm")));
}

TEST_F(PipelineRun, InterruptedOverwriteKeepsTheOldFile) {
  write_file(file("out.ppm"), Bytes{'o', 'l', 'd'});
  const std::string copying = "[ -n \"$(ls " + tmp() + ")\" ]";
  EXPECT_EQ(run(stalled_conversion(dir.file(""), tmp(), "-k -o -Q", copying, "TERM")), 255);
  EXPECT_FALSE(std::filesystem::exists(file("note.txt"))) << "the input was never copied";
  EXPECT_EQ(text_of("out.ppm"), "old");
  EXPECT_EQ(run("cd " + dir.file("") + " && ls -A | grep -q korvos2"), 1) << "a temporary output is left";
  EXPECT_EQ(temp_files_left(), 0u);
}

// -o replaces an old output only when the user may write it: a file the
// user may not write is neither replaced nor touched, and the run fails.
// Run as root, the program is run as nobody, whom the mode binds.
TEST_F(PipelineRun, OverwriteOfAReadOnlyOutputIsRefused) {
  std::string asUser;
  if (geteuid() == 0) {
    REQUIRE_TOOLS("setpriv");
    asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    std::filesystem::permissions(dir.file(""), std::filesystem::perms::all);
    std::filesystem::permissions(tmp(), std::filesystem::perms::all);
  }
  write_file(file("in.ppm"), make_pnm(Pixmap, 13, 7, 41));
  write_file(file("old.ppm"), Bytes{'o', 'l', 'd'});
  std::filesystem::permissions(file("old.ppm"), std::filesystem::perms(0444));
  EXPECT_EQ(run("cd " + dir.file("") + " && " + asUser + "env -u KORVANE TMP=" + tmp() + " " KORVOS2_BIN
                " -k -o -Q in.ppm old.ppm >/dev/null 2>&1"),
            255);
  EXPECT_EQ(text_of("old.ppm"), "old");
  EXPECT_EQ(std::filesystem::status(file("old.ppm")).permissions(), std::filesystem::perms(0444));
  EXPECT_EQ(run("cd " + dir.file("") + " && ls -A | grep -q korvos2"), 1) << "a temporary output is left";
  EXPECT_EQ(temp_files_left(), 0u);
}

// A raw image (version 5) with an alpha row after each RGB row, turned
// upside down or mirrored as asked.
Bytes raw_with_alpha(const Bytes& rgb, const Bytes& alpha, int width, int height, bool flip, bool mirror) {
  // Magic, version 5, size, RGB, no resolution or gamma, uncompressed, alpha.
  Bytes file = {'k', 'o', 'b', 'r', 'e', 't', 0, 5, 0, 0, 0, 0, 0, 0, 0, 0,
                0,   0,   0,   0,   0,   0,   0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  file[8] = uint8_t(width >> 8), file[9] = uint8_t(width);
  file[10] = uint8_t(height >> 8), file[11] = uint8_t(height);
  for (int y = 0; y < height; y++) {
    const int from = flip ? height - 1 - y : y;
    for (int x = 0; x < width; x++) {
      const int at = from * width + (mirror ? width - 1 - x : x);
      file.insert(file.end(), rgb.begin() + 3 * at, rgb.begin() + 3 * at + 3);
    }
    for (int x = 0; x < width; x++) file.push_back(alpha[size_t(from * width + (mirror ? width - 1 - x : x))]);
  }
  return file;
}

TEST_F(PipelineRun, AlphaTravelsWithItsRows) {
  const int width = 37, height = 11;
  const Bytes rgb = module_test::pattern_bytes(3 * width * height, 21);
  const Bytes alpha = module_test::pattern_bytes(width * height, 22);
  write_file(file("alpha.raw"), raw_with_alpha(rgb, alpha, width, height, false, false));
  struct Case {
    const char* options;
    bool flip, mirror;
  };
  const Case cases[] = {{"", false, false}, {"-^", true, false}, {"-^ -$", true, false},
                        {"--^", false, true}, {"-^ --^", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(korvos2(std::string("alpha.raw out.raw -r -I -o -Q ") + c.options), 0);
    EXPECT_TRUE(read_file(file("out.raw")) == raw_with_alpha(rgb, alpha, width, height, c.flip, c.mirror));
    EXPECT_EQ(temp_files_left(), 0u);
  }
}

// -I asks for an alpha channel; an input that has none is opaque, so the
// channel written is all 255, never a transparent image.
TEST_F(PipelineRun, AlphaOfAnInputWithoutOneIsOpaque) {
  const int width = 13, height = 7;
  const Bytes ppm = make_pnm(Pixmap, width, height, 31);
  write_file(file("opaque.ppm"), ppm);
  const Bytes rgb(ppm.end() - 3 * width * height, ppm.end());
  ASSERT_EQ(korvos2("opaque.ppm out.raw -r -I -o -Q"), 0);
  EXPECT_TRUE(read_file(file("out.raw")) ==
              raw_with_alpha(rgb, Bytes(width * height, 255), width, height, false, false));
}

}  // namespace

// A palette file needs no rows, but an image spooled for flipping must still
// reach the spool, or pass 2 finds it empty.
TEST_F(PipelineRun, PaletteOfAFlippedImageIsWritten) {
  write_file(file("in.pgm"), make_pnm(Greymap, 13, 7, 5));
  for (const char* flip : {"", "-^ "}) {
    SCOPED_TRACE(flip);
    EXPECT_EQ(korvos2(std::string("-Q -o ") + flip + "-l in.pgm out.pal"), 0);
    EXPECT_EQ(text_of("out.pal").rfind("PAL\n256\n", 0), 0u);
    EXPECT_EQ(temp_files_left(), 0u);
  }
}
