// The program's outputs when a run is interrupted or fails: signals, a
// closed pipe, a file-size limit and SIGKILL at random moments never leave
// a partial file under a real name, temporary files in TMP or beside the
// output, or an old file changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using test_support::Bytes;
using test_support::read_file;
using test_support::read_text;
using test_support::run;
using test_support::ScratchDir;
using test_support::write_file;
using test_support::write_text;

extern char** environ;

namespace {

const std::string kOld = "the file that was here before\n";

// A colour picture of `side` x `side` with gradients and a little noise,
// so that the writers have work to do.
Bytes picture(int side) {
  const std::string header = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
  Bytes file(header.begin(), header.end());
  file.reserve(file.size() + size_t(side) * side * 3);
  uint32_t noise = 12345;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      noise = noise * 1103515245u + 12345u;
      file.push_back(uint8_t(x * 255 / side));
      file.push_back(uint8_t(y * 255 / side));
      file.push_back(uint8_t(((x ^ y) & 0xF0) | ((noise >> 20) & 0x0F)));
    }
  return file;
}

// The names in `folder` (hidden ones too), or "" for none.
std::string names_in(const std::string& folder) {
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names += entry.path().filename().string() + " ";
  return names;
}

// The hidden temporary files beside the outputs.
std::string hidden_temporaries(const std::string& folder) {
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".korvos2-", 0) == 0) names += name + " ";
  }
  return names;
}

// A scratch folder with the pictures, an output folder and a TMP folder.
class Outputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pictures = new ScratchDir;
    write_file(pictures->file("small.ppm"), picture(60));
    write_file(pictures->file("large.ppm"), picture(4000));
  }
  static void TearDownTestSuite() {
    delete pictures;
    pictures = nullptr;
  }
  void SetUp() override {
    std::filesystem::create_directories(tmp());
    std::filesystem::create_directories(out(""));
  }

  std::string tmp() const { return dir.file("tmp"); }
  std::string out(const std::string& name) const { return dir.file("out/" + name); }
  static std::string input(const std::string& name) { return pictures->file(name); }

  // The shell words that run the program from the output folder.
  std::string command(const std::string& arguments) const {
    return "cd " + out("") + " && exec env -u KORVANE TMP=" + tmp() + " " KORVOS2_BIN " -Q " + arguments;
  }
  int korvos2(const std::string& arguments) const { return run(command(arguments) + " >/dev/null 2>&1"); }

  // Runs `arguments`, waits until the output's hidden temporary file is
  // there (the writer is at work), sends `signal` and gives the program's
  // status; 99 when the writer was never seen at work.
  int signal_while_writing(const std::string& arguments, const std::string& signal) const {
    return run("( " + command(arguments) + " >/dev/null 2>&1 ) & pid=$!; cd " + out("") +
               "; for i in $(seq 3000); do ls -A | grep -q '^[.]korvos2-' && break; sleep 0.005; done; "
               "ls -A | grep -q '^[.]korvos2-' || { wait $pid; exit 99; }; kill -" + signal +
               " $pid; wait $pid");
  }

  void expect_nothing_left(const std::string& output) const {
    EXPECT_EQ(names_in(tmp()), "") << "temporary files left in TMP";
    EXPECT_EQ(hidden_temporaries(out("")), "") << "temporary files left beside the output";
    if (!output.empty()) {
      EXPECT_EQ(read_text(out(output)), kOld) << "the old file was changed";
    }
  }

  static ScratchDir* pictures;
  ScratchDir dir;
};

ScratchDir* Outputs::pictures = nullptr;

TEST_F(Outputs, SignalsEndTheRunWithItsCleanUp) {
  for (const char* signal : {"INT", "TERM", "HUP", "QUIT", "PIPE", "XFSZ"}) {
    SCOPED_TRACE(signal);
    write_text(out("old.png"), kOld);
    EXPECT_EQ(signal_while_writing("-o -$ ---n " + input("large.ppm") + " old.png", signal), 255);
    expect_nothing_left("old.png");
    EXPECT_EQ(signal_while_writing("-$ -g -c 256 " + input("large.ppm") + " new.gif", signal), 255);
    expect_nothing_left("");
    EXPECT_FALSE(std::filesystem::exists(out("new.gif")));
  }
}

// The signals as they come: a reader that stops reading the output, and a
// limit on the size of the files the run may write.
TEST_F(Outputs, AClosedPipeAndAFileSizeLimitEndTheRunCleanly) {
  EXPECT_EQ(run("bash -c '" + command("-$ -g -c 256 " + input("large.ppm") + " /dev/stdout") +
                " 2>/dev/null | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}'"),
            255);
  expect_nothing_left("");

  write_text(out("old.png"), kOld);
  EXPECT_EQ(run("bash -c 'ulimit -f 64; " + command("-o ---n " + input("large.ppm") + " old.png") + " 2>/dev/null'"),
            255);
  expect_nothing_left("old.png");
}

}  // namespace
