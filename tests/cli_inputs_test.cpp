// Inputs that are not regular files: standard input and FIFOs convert like
// files (identification opens an input once per format), and an endless
// device such as /dev/zero ends the run with a message, plain and forced
// into every reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "format.h"
#include "integration_test_support.h"
#include "module_test_support.h"
#include "pending.h"
#include "test_support.h"

using test_support::read_file;
using test_support::read_text;
using test_support::run;
using test_support::ScratchDir;
using test_support::write_text;

namespace {

class Inputs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.file("tmp"));
    std::string ppm = "P3 5 3 255\n";
    for (int i = 0; i < 15; ++i) ppm += std::to_string(i * 17) + " " + std::to_string(255 - i * 9) + " 7\n";
    write_text(dir.file("in.ppm"), ppm);
    ASSERT_EQ(korvos2("-g in.ppm in.gif"), 0);
    ASSERT_EQ(korvos2("-k in.gif direct.pnm"), 0);
  }
  // `feed` (a command with '|', or one that runs first) goes before the program.
  int korvos2(const std::string& arguments, const std::string& feed = "") const {
    return run("cd " + dir.file("") + " && " + feed + "env -u KORVANE TMP=" + dir.file("tmp") + " " KORVOS2_BIN
               " -Q -o " + arguments + " >/dev/null 2>" + dir.file("errors"));
  }
  std::string errors() const { return read_text(dir.file("errors")); }
  bool tmp_is_empty() const { return std::filesystem::is_empty(dir.file("tmp")); }

  ScratchDir dir;
};

TEST_F(Inputs, StandardInputAndAFifoConvertLikeTheFile) {
  EXPECT_EQ(korvos2("-k /dev/stdin piped.pnm", "cat in.gif | "), 0) << errors();
  EXPECT_EQ(read_file(dir.file("piped.pnm")), read_file(dir.file("direct.pnm")));

  ASSERT_EQ(run("mkfifo " + dir.file("fifo.gif")), 0);
  EXPECT_EQ(korvos2("-k fifo.gif fifo.pnm", "(cat in.gif > fifo.gif &) ; "), 0)
      << errors();
  EXPECT_EQ(read_file(dir.file("fifo.pnm")), read_file(dir.file("direct.pnm")));
  EXPECT_TRUE(tmp_is_empty()) << "the copy of the input is left";

  // A wrapped file comes through the copy too.
  ASSERT_EQ(korvos2("--t1 in.ppm wrapped.mac"), 0);
  ASSERT_EQ(korvos2("-k wrapped.mac direct-mac.pnm"), 0);
  EXPECT_EQ(korvos2("-k /dev/stdin piped-mac.pnm", "cat wrapped.mac | "), 0) << errors();
  EXPECT_EQ(read_file(dir.file("piped-mac.pnm")), read_file(dir.file("direct-mac.pnm")));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(Inputs, PagesOfAPipedFileAreReadFromOneCopy) {
  ASSERT_EQ(korvos2("-g ---U pages.gif in.ppm in.ppm"), 0) << errors();
  EXPECT_EQ(korvos2("-U -k /dev/stdin page.pnm", "cat pages.gif | "), 0) << errors();
  EXPECT_EQ(read_file(dir.file("page.001")), read_file(dir.file("direct.pnm")));
  EXPECT_EQ(read_file(dir.file("page.002")), read_file(dir.file("direct.pnm")));
  EXPECT_TRUE(tmp_is_empty());
}

// A palette source is identified by opening it once for every format: a
// FIFO is refused with a message instead of waiting for a writer.
TEST_F(Inputs, APaletteSourceThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(run("mkfifo " + dir.file("palette.gif")), 0);
  EXPECT_EQ(run("cd " + dir.file("") + " && timeout 60 env -u KORVANE TMP=" + dir.file("tmp") + " " KORVOS2_BIN
                " -Q -o -f palette.gif -g in.ppm out.gif >/dev/null 2>" + dir.file("errors")),
            255);
  EXPECT_NE(errors().find("palette.gif is not a regular file"), std::string::npos) << errors();
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.gif")));
  EXPECT_TRUE(tmp_is_empty());
}

// Run side by side, each under a guard that would tell a hang from a
// refusal; every one must end with a message and status 255.
TEST_F(Inputs, AnEndlessDeviceEndsTheRunPlainAndForcedIntoEveryReader) {
  std::vector<std::string> runs = {""};
  for (int format : integration_test::registered_readers()) runs.push_back("-= " + std::to_string(format) + " ");
  std::string script;
  for (size_t i = 0; i < runs.size(); ++i) {
    script += "( timeout 60 env -u KORVANE TMP=" + dir.file("tmp") + " " KORVOS2_BIN " -Q -o " + runs[i] +
              "-k /dev/zero out" + std::to_string(i) + ".pnm >/dev/null 2>err" + std::to_string(i) +
              "; echo $? > status" + std::to_string(i) + " ) & ";
  }
  ASSERT_EQ(run("cd " + dir.file("") + " || exit 1; " + script + "wait"), 0);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].empty() ? std::string("identified") : runs[i]);
    EXPECT_EQ(read_text(dir.file("status" + std::to_string(i))), "255\n");
    EXPECT_NE(read_text(dir.file("err" + std::to_string(i))), "") << "no message";
    EXPECT_FALSE(std::filesystem::exists(dir.file("out" + std::to_string(i) + ".pnm")));
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(Inputs, AMissingFileForcedIntoEveryReaderIsRefused) {
  for (int format : integration_test::registered_readers()) {
    SCOPED_TRACE(formatTable[format].prefix);
    EXPECT_EQ(korvos2("-= " + std::to_string(format) + " -k missing.file out.pnm"), 255);
    EXPECT_NE(errors(), "") << "no message";
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pnm")));
  }
}

// Each reader on the device itself, identified, opened and (when it takes
// the device for a picture) read to its end, in a child that a guard ends
// if a scan never stops; the children run side by side.
TEST(EndlessInput, EveryReaderGivesUpOnAnEndlessDevice) {
  const std::string device = "/dev/zero";
  std::vector<std::pair<int, pid_t>> children;
  for (int format : integration_test::registered_readers()) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);
      const FormatModule& m = *formatModules[format];
      if (m.identify != nullptr && m.identify(device.c_str())) _exit(3);
      int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0;
      uint8_t palette[768];
      OpenReadArgs args = module_test::read_args(device, &width, &height, &colours, palette, &xres, &yres, &gamma);
      if (m.open_read(args) && pendingState == 0 && int64_t{width} * height <= int64_t{1} << 24) {
        // Room for every kind of row: CMYK and alpha included.
        std::vector<uint8_t> rows(size_t(width) * 4);
        std::vector<uint8_t> alpha(static_cast<size_t>(width));
        for (int32_t y = 0; y < height && pendingState == 0; ++y) m.read_rows(rows.data(), alpha.data(), width, 1, width);
      }
      if (m.close_read != nullptr) m.close_read(1);
      _exit(0);
    }
    children.emplace_back(format, child);
  }
  for (const auto& [format, child] : children) {
    SCOPED_TRACE(formatTable[format].prefix);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "3: identified";
  }
}

}  // namespace
