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

// A colour picture of `side` x `side` with gradients, a pattern and a
// little noise, so that the writers have work to do.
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
      file.push_back(uint8_t(((x ^ y) & 0xF0) | ((noise >> 20) & (x % 64 == 0 ? 0x0F : 0))));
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
 public:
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
  EXPECT_EQ(run("bash -c 'ulimit -f 16; " + command("-o ---n " + input("large.ppm") + " old.png") + " 2>/dev/null'"),
            255);
  expect_nothing_left("old.png");
}

// ---- SIGKILL at random moments --------------------------------------------

// Starts the program on `arguments` and kills it after `delay`; waits for it.
void kill_after(const std::string& command, std::chrono::microseconds delay) {
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  std::this_thread::sleep_for(delay);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

// Each conversion is timed once whole; then runs killed at moments spread
// over that time must leave under the output's name nothing, the old file
// byte for byte (with -o), or the whole new file, never a part of it.
void expect_kills_leave_no_partial_file(const Outputs& fixture, const std::string& options, const std::string& name,
                                        int kills) {
  const std::string reference = "reference-" + name;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run(fixture.command("-o " + options + " " + reference) + " >/dev/null 2>&1"), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const std::string complete = read_text(fixture.out(reference));
  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> moment(0, whole.count() * 11 / 10);
  for (int k = 0; k < kills; ++k) {
    const bool overwrite = k % 2 == 1;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(k) + (overwrite ? " over an old file" : ""));
    std::filesystem::remove(fixture.out(name));
    if (overwrite) write_text(fixture.out(name), kOld);
    kill_after(fixture.command((overwrite ? "-o " : "") + options + " " + name) + " >/dev/null 2>&1",
               std::chrono::microseconds(moment(random)));
    if (std::filesystem::exists(fixture.out(name))) {
      const std::string left = read_text(fixture.out(name));
      EXPECT_TRUE(left == complete || (overwrite && left == kOld)) << "a partial file of " << left.size() << " bytes";
    }
    // SIGKILL may leave a hidden temporary file, never more.
    for (const std::string& folder : {fixture.out(""), fixture.tmp()})
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find("korvos2-") != std::string::npos) std::filesystem::remove(entry.path());
  }
}

TEST_F(Outputs, KilledPngRunsLeaveNothingOrTheOldFileNeverAPart) {
  for (const char* memory : {"", "-$ "}) {
    SCOPED_TRACE(*memory ? "conserving memory" : "in memory");
    expect_kills_leave_no_partial_file(*this, std::string(memory) + "---n " + input("small.ppm"), "small.png", 6);
    expect_kills_leave_no_partial_file(*this, std::string(memory) + "---n " + input("large.ppm"), "large.png", 4);
  }
}

TEST_F(Outputs, KilledGifRunsLeaveNothingOrTheOldFileNeverAPart) {
  for (const char* memory : {"", "-$ "}) {
    SCOPED_TRACE(*memory ? "conserving memory" : "in memory");
    expect_kills_leave_no_partial_file(*this, std::string(memory) + "-g -c 256 " + input("small.ppm"), "small.gif", 6);
    expect_kills_leave_no_partial_file(*this, std::string(memory) + "-g -c 256 " + input("large.ppm"), "large.gif", 4);
  }
}

// ---- -o over an old file --------------------------------------------------------

// In a folder of a long name, in a folder the user may not write (the run
// as nobody when the tests run as root) and through a symbolic link: a
// failed conversion leaves the old file as it was, a good one replaces it.
TEST_F(Outputs, OverwriteReplacesTheOldFileOnlyWithAWholeNewOne) {
  write_text(out("bad.ppm"), "P6\n60 60\n255\n" + std::string(100, 'x'));
  write_file(out("good.ppm"), picture(60));
  ASSERT_EQ(korvos2("---n good.ppm reference.png"), 0);
  const std::string reference = read_text(out("reference.png"));
  const std::string longFolder = out(std::string(70, 'f'));
  std::filesystem::create_directories(longFolder);
  std::filesystem::create_directories(out("locked"));
  std::filesystem::create_directories(out("real"));
  std::filesystem::create_symlink("real/target.png", out("link.png"));
  std::string asNobody;
  if (geteuid() == 0) {
    if (!test_support::have_tool("setpriv")) GTEST_SKIP() << "setpriv is needed to run as another user";
    asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    for (const std::string& folder : {dir.file(""), out(""), tmp()}) std::filesystem::permissions(folder, std::filesystem::perms::all);
  }
  const struct {
    const char* place;
    std::string old;     // the old file
    std::string output;  // the output name given
    std::string prefix;  // in front of the program
  } cases[] = {
      {"folder of a 70-character name", longFolder + "/old.png", longFolder + "/old.png", ""},
      {"folder the user may not write", out("locked/old.png"), out("locked/old.png"), asNobody},
      {"symbolic link", out("real/target.png"), out("link.png"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    write_text(c.old, kOld);
    std::filesystem::permissions(c.old, std::filesystem::perms(0666));
    if (!c.prefix.empty()) std::filesystem::permissions(out("locked"), std::filesystem::perms(0555));
    const std::string program = "cd " + out("") + " && " + c.prefix + "env -u KORVANE TMP=" + tmp() + " " KORVOS2_BIN;
    EXPECT_EQ(run(program + " -Q -o ---n bad.ppm " + c.output + " >/dev/null 2>&1"), 255);
    EXPECT_EQ(read_text(c.old), kOld);
    EXPECT_EQ(run(program + " -Q -o ---n good.ppm " + c.output + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(read_text(c.old), reference);
    std::filesystem::permissions(out("locked"), std::filesystem::perms::all);
    EXPECT_EQ(hidden_temporaries(longFolder) + hidden_temporaries(out("locked")) + hidden_temporaries(out("real")), "");
    EXPECT_EQ(names_in(tmp()), "");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(out("link.png")));
}

// ---- Multi-page outputs ---------------------------------------------------------

// A multi-page output is complete only with its last page: a run that fails
// on a later input leaves no file (or the old one), a good one every page.
TEST_F(Outputs, AMultiPageOutputAppearsWithItsLastPage) {
  std::filesystem::create_directories(out("in"));
  for (const char* name : {"in/a.ppm", "in/b.ppm", "in/c.ppm"}) write_file(out(name), picture(20));
  write_text(out("in/d.ppm"), "P6\n20 20\n255\n" + std::string(50, 'x'));
  const struct {
    const char* options;
    const char* output;
  } cases[] = {{"-g", "all.gif"}, {"-p1", "all.pcx"}, {"-t", "all.tif"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(korvos2(std::string(c.options) + " ---U " + c.output + " 'in/*.ppm'"), 255);
    EXPECT_FALSE(std::filesystem::exists(out(c.output)));
    write_text(out(c.output), kOld);
    EXPECT_EQ(korvos2(std::string("-o ") + c.options + " ---U " + c.output + " 'in/*.ppm'"), 255);
    expect_nothing_left(c.output);
    std::filesystem::remove(out("in/d.ppm"));
    EXPECT_EQ(korvos2(std::string("-o ") + c.options + " ---U " + c.output + " 'in/*.ppm'"), 0);
    EXPECT_EQ(korvos2(std::string("-o -U -k ") + c.output + " page.pnm"), 0);
    for (const char* page : {"page.001", "page.002", "page.003"}) EXPECT_TRUE(std::filesystem::exists(out(page))) << page;
    EXPECT_FALSE(std::filesystem::exists(out("page.004")));
    expect_nothing_left("");
    write_text(out("in/d.ppm"), "P6\n20 20\n255\n" + std::string(50, 'x'));
  }
}

}  // namespace
