// Output files: written under a hidden temporary name beside the output and
// renamed onto it when complete (at the close, or at the commit while a run
// holds its outputs), with the mode a new file gets or the old file's, onto
// a link's target, reopened for later pages, devices written directly, and
// nothing left by a failed writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "format_module.h"
#include "pending.h"
#include "stream_io.h"
#include "temp_files.h"
#include "test_support.h"

namespace {

using test_support::read_text;
using test_support::ScopedEnvironment;
using test_support::ScratchDir;
using test_support::write_text;

namespace fs = std::filesystem;

mode_t mode_of(const std::string& name) {
  struct stat info {};
  stat(name.c_str(), &info);
  return info.st_mode & 07777;
}

class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    fs::create_directories(dir.file("tmp"));
  }
  void TearDown() override {
    hold_output_files(0);
    clear_pending_message();
  }
  // Every name in the folder, hidden ones too.
  std::string names() const {
    std::string list;
    for (const auto& entry : fs::directory_iterator(dir.file(""))) {
      if (entry.path().filename() != "tmp") list += entry.path().filename().string() + " ";
    }
    return list;
  }
  bool has_hidden_temporary() const { return names().find(".korvos2-") != std::string::npos; }
  // Writes `text` to `name` opened with `mode`; the stream is closed.
  int write(const std::string& name, const char* mode, const std::string& text) {
    FILE* out = open_output_stream(name.c_str(), mode, nullptr);
    if (out == nullptr) return -1;
    std::fputs(text.c_str(), out);
    return close_output_stream(out, nullptr);
  }

  // Writes `text` to `name` opened with `mode`: until the close the name
  // holds `before`, after it `after`.
  void expect_replaced_at_close(const std::string& name, const char* mode, const std::string& text,
                                const std::string& before, const std::string& after) {
    FILE* out = open_output_stream(name.c_str(), mode, nullptr);
    ASSERT_NE(out, nullptr);
    std::fputs(text.c_str(), out);
    std::fflush(out);
    EXPECT_EQ(read_text(name), before);
    EXPECT_EQ(close_output_stream(out, nullptr), 1);
    EXPECT_EQ(read_text(name), after);
  }

  ScratchDir dir;
  ScopedEnvironment tmp{"TMP", dir.file("tmp").c_str()};
};

TEST_F(OutputFiles, TheNameAppearsOnlyWhenTheFileIsComplete) {
  const std::string name = dir.file("new.out");
  FILE* out = open_output_stream(name.c_str(), "wb", nullptr);
  ASSERT_NE(out, nullptr);
  std::fputs("half", out);
  std::fflush(out);
  EXPECT_FALSE(fs::exists(name));
  EXPECT_TRUE(has_hidden_temporary());
  std::fputs(" and the rest", out);
  EXPECT_EQ(close_output_stream(out, nullptr), 1);
  EXPECT_EQ(read_text(name), "half and the rest");
  EXPECT_EQ(names(), "new.out ");
  EXPECT_EQ(tempFileList, nullptr) << "a complete file is no temporary any more";
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(mode_of(name), 0666 & ~mask) << "the mode a new file gets";
}

TEST_F(OutputFiles, AnOldFileStaysUntouchedUntilTheNewOneReplacesItKeepingItsMode) {
  const std::string name = dir.file("old.out");
  write_text(name, "old");
  fs::permissions(name, fs::perms(0640));
  expect_replaced_at_close(name, "wb", "new", "old", "new");
  EXPECT_EQ(mode_of(name), 0640u);
}

TEST_F(OutputFiles, AFailedWriterLeavesNothingAndTheOldFileAsItWas) {
  const std::string made = dir.file("made.out"), old = dir.file("old.out");
  write_text(old, "old");
  FILE* first = open_output_stream(made.c_str(), "wb", nullptr);
  FILE* second = open_output_stream(old.c_str(), "wb", nullptr);
  ASSERT_TRUE(first && second);
  std::fputs("partial", first);
  std::fputs("partial", second);
  discard_output_stream(first);
  set_io_error(FormatPnm, IoWriteError);  // a failing writer closes with its message pending
  close_output_stream(second, nullptr);
  EXPECT_EQ(names(), "old.out ");
  EXPECT_EQ(read_text(old), "old");
  EXPECT_EQ(tempFileList, nullptr);
}

TEST_F(OutputFiles, ALinkKeepsPointingAtItsTargetWhichHoldsTheNewFile) {
  fs::create_directories(dir.file("real"));
  write_text(dir.file("real/target.out"), "old");
  fs::create_symlink("real/target.out", dir.file("link.out"));
  fs::create_symlink("real/missing.out", dir.file("dangling.out"));
  EXPECT_EQ(write(dir.file("link.out"), "wb", "new"), 1);
  EXPECT_EQ(write(dir.file("dangling.out"), "wb", "made"), 1);
  EXPECT_TRUE(fs::is_symlink(dir.file("link.out")));
  EXPECT_EQ(read_text(dir.file("real/target.out")), "new");
  EXPECT_TRUE(fs::is_symlink(dir.file("dangling.out")));
  EXPECT_EQ(read_text(dir.file("real/missing.out")), "made");
}

// During a run the outputs of a page wait for the commit; a later page
// opened "r+b" or "ab" continues the same temporary file.
TEST_F(OutputFiles, HeldOutputsWaitForTheCommitAndLaterPagesContinueThem) {
  hold_output_files(1);
  const std::string main = dir.file("pages.out"), side = dir.file("pages.pal");
  EXPECT_EQ(write(main, "wb", "page 1;"), 1);
  EXPECT_EQ(write(side, "w", "palette"), 1);
  EXPECT_FALSE(fs::exists(main));
  EXPECT_FALSE(fs::exists(side));
  EXPECT_EQ(write(main, "ab", " page 2;"), 1);
  FILE* again = open_output_stream(main.c_str(), "r+b", nullptr);
  ASSERT_NE(again, nullptr);
  char head[8] = {};
  EXPECT_EQ(std::fread(head, 1, 7, again), 7u);
  EXPECT_STREQ(head, "page 1;");
  std::fseek(again, 0, SEEK_END);
  std::fputs(" page 3", again);
  EXPECT_EQ(close_output_stream(again, nullptr), 1);
  EXPECT_FALSE(fs::exists(main));
  EXPECT_EQ(commit_output_files(), 1);
  EXPECT_EQ(read_text(main), "page 1; page 2; page 3");
  EXPECT_EQ(read_text(side), "palette");
  EXPECT_FALSE(has_hidden_temporary());
}

// Outside a run a page added to a finished file goes into a copy of it,
// which replaces it once complete.
TEST_F(OutputFiles, APageAddedToAFinishedFileGoesIntoACopy) {
  const std::string name = dir.file("pages.out");
  write_text(name, "page 1;");
  expect_replaced_at_close(name, "ab", " page 2", "page 1;", "page 1; page 2");
  EXPECT_EQ(open_output_stream(dir.file("none.out").c_str(), "r+b", nullptr), nullptr) << "nothing to add to";
}

TEST_F(OutputFiles, DevicesAndFifosAreWrittenDirectly) {
  int pipeFlag = 0;
  FILE* device = open_output_stream("/dev/null", "wb", &pipeFlag);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(pipeFlag, 1);
  EXPECT_EQ(close_output_stream(device, &pipeFlag), 1);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    FILE* in = std::fopen(fifo.c_str(), "rb");
    char text[16] = {};
    const size_t got = in != nullptr ? std::fread(text, 1, sizeof text - 1, in) : 0;
    _exit(got == 5 && std::string(text) == "piped" ? 0 : 1);
  }
  pipeFlag = 0;
  FILE* out = open_output_stream(fifo.c_str(), "wb", &pipeFlag);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(pipeFlag, 1);
  std::fputs("piped", out);
  EXPECT_EQ(close_output_stream(out, &pipeFlag), 1);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(OutputFiles, WhatCannotBeAnOutputIsRefused) {
  fs::create_directories(dir.file("folder"));
  EXPECT_EQ(write(dir.file("folder"), "wb", "x"), -1);
  EXPECT_EQ(write(dir.file("no/such/folder/x.out"), "wb", "x"), -1);
  EXPECT_EQ(names(), "folder ");
  const std::string tooLong(kNameSize, 'n');
  EXPECT_EQ(write(tooLong, "wb", "x"), -1);
  EXPECT_STREQ(pendingText, message_text(MsgFileNameTooLong));
}

// A folder that takes no new file, holding a file the user may write: the
// new file is made in TMP and copied into the old one once complete.  Run
// as nobody when the tests run as root, whom modes do not bind.
TEST_F(OutputFiles, InAFolderThatTakesNoNewFileTheOldOneIsOverwrittenOnceComplete) {
  const std::string locked = dir.file("locked"), name = dir.file("locked/old.out");
  fs::create_directories(locked);
  write_text(name, "old");
  fs::permissions(dir.file(""), fs::perms::all);
  fs::permissions(dir.file("tmp"), fs::perms::all);
  fs::permissions(name, fs::perms(0666));
  fs::permissions(locked, fs::perms(0555));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    FILE* out = open_output_stream(name.c_str(), "wb", nullptr);
    if (out == nullptr) _exit(11);
    std::fputs("new", out);
    std::fflush(out);
    if (read_text(name) != "old") _exit(12);
    if (!close_output_stream(out, nullptr)) _exit(13);
    _exit(read_text(name) == "new" ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "11: not opened, 12: touched early, 13, 14: not replaced";
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
}

// A file the user may not write is not replaced (whatever the folder allows).
TEST_F(OutputFiles, AFileTheUserMayNotWriteIsNotReplaced) {
  const std::string name = dir.file("readonly.out");
  write_text(name, "old");
  fs::permissions(name, fs::perms(0444));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fs::permissions(dir.file(""), fs::perms::all);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    _exit(open_output_stream(name.c_str(), "wb", nullptr) == nullptr ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_text(name), "old");
}

}  // namespace
