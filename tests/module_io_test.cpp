// What format modules share for the files beside their output: companion
// names, the refusal of devices by writers that seek, and temporary parts
// joined onto the output.
#include "module_io.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pending.h"
#include "settings.h"
#include "temp_files.h"
#include "test_support.h"

namespace {

using test_support::read_text;
using test_support::ScopedEnvironment;
using test_support::ScratchDir;
using test_support::write_text;

// Index into formatTable for the tests that need some format; the short-join test expects its
// write error to name Erdas LAN/GIS/IMG.
constexpr int kErdas = 19;

// Walks the linked list of temporary files and compares the text of each name, so any spelling of
// the path other than the recorded one counts as absent.
bool recorded(const std::string& name) {
  for (NameNode* n = tempFileList; n; n = n->next) {
    if (name == n->name) return true;
  }
  return false;
}

bool exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

// quiet, overwriteOutput and the pending message are globals shared by the whole test process, so
// each test saves the first two, starts with no message and puts everything back afterwards.
class ModuleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    savedQuiet_ = quiet;
    savedOverwrite_ = overwriteOutput;
    quiet = 1;
  }
  void TearDown() override {
    quiet = savedQuiet_;
    overwriteOutput = savedOverwrite_;
    clear_pending_message();
  }

  ScratchDir dir;
  // Must stay declared after dir: its initialiser calls dir.file(""), and members are built in
  // declaration order and destroyed in reverse, so TMP never outlasts the folder it names.
  ScopedEnvironment tmp{"TMP", dir.file("").c_str()};
  int32_t savedQuiet_ = 0, savedOverwrite_ = 0;
};

TEST_F(ModuleFiles, CompanionNamesReplaceTheExtensionOfTheLastComponent) {
  // Only a dot inside the last component, and not at its start, begins an extension: dir.v2/scene
  // and .hidden gain .trl, while a.b.lan loses just .lan.
  const struct {
    const char* image;
    const char* companion;
  } cases[] = {
      {"scene.lan", "scene.trl"},
      {"dir.v2/scene", "dir.v2/scene.trl"},
      {"./scene", "./scene.trl"},
      {"/data/a.b.lan", "/data/a.b.trl"},
      {".hidden", ".hidden.trl"},
  };
  for (const auto& c : cases) EXPECT_EQ(companion_name(c.image, ".trl"), c.companion) << c.image;
  EXPECT_EQ(std::string(pendingText), "");

  // The stem is kNameSize - 4 characters and either extension 4, so the companion would be exactly
  // kNameSize long; that is already too long and gives an empty name with a message.
  const std::string tooLong(kNameSize - 4, 'n');
  EXPECT_EQ(companion_name((tooLong + ".lan").c_str(), ".trl"), "");
  // rfind(text, 0) can match only at position 0, which makes this a test of the prefix; 0u is a
  // match.
  EXPECT_EQ(std::string(pendingText).rfind("File name is too long", 0), 0u) << pendingText;
}

TEST_F(ModuleFiles, CompanionSpellingsAreTriedInOrder) {
  const std::string image = dir.file("pic.r");
  EXPECT_EQ(find_companion(image.c_str(), {".s", ".S"}), "");
  write_text(dir.file("pic.S"), "upper");
  EXPECT_EQ(find_companion(image.c_str(), {".s", ".S"}), dir.file("pic.S"));
  write_text(dir.file("pic.s"), "lower");
  EXPECT_EQ(find_companion(image.c_str(), {".s", ".S"}), dir.file("pic.s"));
  // Both spellings now exist, so the order of the list decides the result. This needs a file
  // system that tells pic.s from pic.S.
  EXPECT_EQ(find_companion(image.c_str(), {".S", ".s"}), dir.file("pic.S"));
  EXPECT_EQ(std::string(pendingText), "");
}

TEST_F(ModuleFiles, CompanionOutputsGoWithAFailedRunAndKeepOthersFiles) {
  const std::string made = dir.file("new.pal"), old = dir.file("old.pal");
  FILE* f = open_companion_output(made, kErdas);
  ASSERT_NE(f, nullptr) << pendingText;
  EXPECT_FALSE(exists(made)) << "written under a temporary name until complete";
  // An error pending when the stream closes makes close_output_file drop the temporary file
  // instead of giving it the final name.
  set_io_error(kErdas, IoWriteError);  // the writer fails
  close_output_file(f, kErdas);
  EXPECT_FALSE(exists(made));
  EXPECT_EQ(tempFileList, nullptr) << "the temporary name is gone too";
  clear_pending_message();

  write_text(old, "theirs");
  EXPECT_EQ(open_companion_output(old, kErdas), nullptr);
  EXPECT_EQ(std::string(pendingText), "File " + old + " already exists;  re-run with -o to overwrite\n");
  // The refusal left a message pending; it has to go before the next attempt, whose close is
  // expected to succeed.
  clear_pending_message();
  overwriteOutput = 1;
  f = open_companion_output(old, kErdas);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(recorded(old)) << "a file the run did not create is never removed";
  std::fputs("ours", f);
  EXPECT_EQ(read_text(old), "theirs") << "untouched until the new one is complete";
  EXPECT_EQ(close_output_file(f, kErdas), 1);
  EXPECT_EQ(read_text(old), "ours");
}

TEST_F(ModuleFiles, WritersThatSeekRefuseDevicesBeforeWriting) {
  const std::string file = dir.file("out.eps");
  FILE* f = std::fopen(file.c_str(), "wb");
  // An ordinary file passes silently, as the empty pending text below confirms.
  EXPECT_EQ(require_file_output(f, 14), 1);
  std::fclose(f);
  EXPECT_EQ(std::string(pendingText), "");

  // Opening /dev/null for writing succeeds, so the refusal has to come from examining the stream,
  // not from a failed open.
  f = std::fopen("/dev/null", "wb");
  EXPECT_EQ(require_file_output(f, 14), 0);
  std::fclose(f);
  EXPECT_EQ(std::string(pendingText), std::string(formatTable[14].longName) +
                                          " files cannot be written to a device or pipe: the writer goes "
                                          "back in its output.  Name a file for the output.\n");
}

TEST_F(ModuleFiles, APartIsRecordedAnnouncedAndJoinedAtTheOutputsPosition) {
  // SetUp silenced the program; the announcement appears only with quiet at 0 and the last
  // argument true.
  quiet = 0;
  TempPart part;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(make_temp_part(part, kErdas, true), 1) << pendingText;
  const std::string announced = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(announced, "Opening temporary file " + part.name + "\n");
  EXPECT_EQ(part.name.rfind(dir.file(""), 0), 0u) << "made in TMP: " << part.name;
  EXPECT_TRUE(recorded(part.name));
  std::fputs("second", part.stream);

  const std::string out = dir.file("out.rtl");
  FILE* output = std::fopen(out.c_str(), "wb");
  std::fputs("first,", output);
  // Copied because a successful join empties part.name, and the checks that the file and its
  // record are gone still need it.
  const std::string name = part.name;
  // The test flushes neither stream: "second" may still be buffered in the part and "first," in
  // the output, yet the join must keep their order and leave the output positioned for ",third".
  EXPECT_EQ(join_temp_part(part, output, kErdas), 1) << pendingText;
  std::fputs(",third", output);
  std::fclose(output);
  EXPECT_EQ(read_text(out), "first,second,third");
  EXPECT_FALSE(exists(name));
  EXPECT_FALSE(recorded(name));
  EXPECT_TRUE(part.name.empty());

  // Quiet, or not announced: nothing on standard error.
  for (bool announce : {true, false}) {
    // Each round has a single reason for silence: first quiet is 1 although announcing is asked
    // for, then quiet is 0 but announcing is not.
    quiet = announce ? 1 : 0;
    ::testing::internal::CaptureStderr();
    TempPart silentPart;
    EXPECT_EQ(make_temp_part(silentPart, kErdas, announce), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(ModuleFiles, AShortJoinIsTheFormatsWriteErrorAndLeavesNoPart) {
  TempPart part;
  ASSERT_EQ(make_temp_part(part, kErdas, false), 1);
  // More than a usual stdio buffer holds, so the join has to reach the device and meet its error;
  // a few bytes could wait in the buffer until fclose.
  const std::vector<char> bytes(100000, 'x');
  std::fwrite(bytes.data(), 1, bytes.size(), part.stream);
  const std::string name = part.name;

  // /dev/full opens normally and then fails writes with "no space left", so only the copying can
  // fail here.
  FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full to make writes fail";
  EXPECT_EQ(join_temp_part(part, full, kErdas), 0);
  std::fclose(full);
  EXPECT_EQ(std::string(pendingText).rfind("Error writing Erdas LAN/GIS/IMG file", 0), 0u) << pendingText;
  EXPECT_FALSE(exists(name));
  EXPECT_FALSE(recorded(name));
}

TEST_F(ModuleFiles, APartDroppedWithItsWriterIsDeleted) {
  std::string name;
  {
    // The inner scope ends without a join, so it is the destructor of TempPart that must delete
    // the file and take its name off the list.
    TempPart part;
    ASSERT_EQ(make_temp_part(part, kErdas, false), 1);
    name = part.name;
    EXPECT_TRUE(exists(name));
  }
  EXPECT_FALSE(exists(name));
  EXPECT_FALSE(recorded(name));
}

}  // namespace
