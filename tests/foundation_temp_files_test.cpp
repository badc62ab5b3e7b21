// Temporary files (where they go, that only created files are recorded and
// deleted), the input-name queue, the fatal exit and the signal clean-up.
#include "temp_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pending.h"
#include "raw_format.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test; TMP and TMPDIR are restored afterwards and every
// name left on the list is deleted.
class TempFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_pending_message();
    // The process number keeps test programs running at the same time out of each other's folders.
    // The remove_all that follows clears what an earlier run with the same number may have left.
    root_ = fs::temp_directory_path() / ("korvos2_temp_test_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "tmpdir");
    fs::create_directories(root_ / "cwd");
    save("TMP", savedTmp_);
    save("TMPDIR", savedTmpDir_);
    oldCwd_ = fs::current_path();
    // The current folder is the last choice for temporary files, so it is moved into the scratch
    // tree to keep them out of the folder the tests were started from.
    fs::current_path(root_ / "cwd");
    setenv("TMP", (root_ / "tmp").c_str(), 1);
    unsetenv("TMPDIR");
  }
  void TearDown() override {
    while (tempFileList) {
      // The name is copied because deleting the file also takes its node off the list, and the
      // name is stored in that node. The loop ends because each deletion shortens the list.
      const std::string name = tempFileList->name;
      delete_temp_file(name.c_str());
    }
    free_name_list(&inputNameQueue);
    inputNameCount = 0;
    // The process must leave the scratch tree before the tree is removed below.
    fs::current_path(oldCwd_);
    restore("TMP", savedTmp_);
    restore("TMPDIR", savedTmpDir_);
    fs::remove_all(root_);
    clear_pending_message();
  }

  // A leading '=' marks a variable that was set. That keeps an empty value, stored as "=", apart
  // from an unset one, stored as "", and restore skips the mark again.
  static void save(const char* name, std::string& to) {
    const char* v = std::getenv(name);
    to = v ? std::string(1, '=') + v : "";
  }
  static void restore(const char* name, const std::string& from) {
    if (from.empty())
      unsetenv(name);
    else
      setenv(name, from.c_str() + 1, 1);
  }

  // Copies the names in list order, so tests can compare order as well as content, and the copy
  // stays valid when nodes are removed.
  static std::vector<std::string> recorded() {
    std::vector<std::string> names;
    for (NameNode* n = tempFileList; n; n = n->next) names.emplace_back(n->name);
    return names;
  }

  static size_t files_in(const fs::path& folder) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(folder)) n += e.is_regular_file();
    return n;
  }

  fs::path root_;
  fs::path oldCwd_;
  std::string savedTmp_, savedTmpDir_;
};

TEST_F(TempFilesTest, FolderChoice) {
  // A null pointer and an empty string are different cases: null removes the variable, while ""
  // leaves it set with nothing in it.
  struct Case {
    const char* what;
    const char* tmp;     // null: unset
    const char* tmpDir;  // null: unset
    std::string expectedFolder;
  };
  std::string tmp = (root_ / "tmp").string(), tmpDir = (root_ / "tmpdir").string();
  std::string tmpSlash = tmp + "/", missing = (root_ / "missing").string();
  // Folder, '/' and the 14-character pattern come to one byte too many.
  std::string tooLong = test_support::long_folder(tmp + "/long", kNameSize - 15);
  const Case cases[] = {
      {"TMP without trailing slash", tmp.c_str(), nullptr, tmp + "/"},
      {"TMP with trailing slash", tmpSlash.c_str(), nullptr, tmp + "/"},
      {"TMP empty: TMPDIR", "", tmpDir.c_str(), tmpDir + "/"},
      {"TMP missing: TMPDIR", missing.c_str(), tmpDir.c_str(), tmpDir + "/"},
      {"TMP missing, no TMPDIR: current folder", missing.c_str(), nullptr, "./"},
      {"neither: current folder", nullptr, nullptr, "./"},
      {"TMP too long for a name", tooLong.c_str(), nullptr, "./"},
  };
  for (const Case& c : cases) {
    c.tmp ? setenv("TMP", c.tmp, 1) : unsetenv("TMP");
    c.tmpDir ? setenv("TMPDIR", c.tmpDir, 1) : unsetenv("TMPDIR");
    char name[kNameSize];
    ASSERT_EQ(make_temp_file_name(name), 1) << c.what;
    EXPECT_EQ(std::string(name).rfind(c.expectedFolder + "korvos2-", 0), 0u) << c.what << ": " << name;
    struct stat st;
    // The name must belong to a file that already exists, empty and open to its owner only, so
    // that no other program can take the name between choosing and using it.
    ASSERT_EQ(stat(name, &st), 0) << c.what << ": the name must be a created file";
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
    EXPECT_EQ(st.st_size, 0) << c.what;
    EXPECT_EQ(recorded().back(), name) << c.what;
    EXPECT_EQ(delete_temp_file(name), 0) << c.what;
    EXPECT_FALSE(fs::exists(name)) << c.what;
  }
  EXPECT_TRUE(recorded().empty());
  // A folder named by TMP that does not exist is passed over, not created.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(TempFilesTest, NoFolderUsableLeavesNothingRecorded) {
  // SetUp has left TMPDIR unset, so once TMP fails the current folder is the only choice left, and
  // the next steps take that away too.
  setenv("TMP", (root_ / "missing").c_str(), 1);
  fs::create_directories(root_ / "gone");
  fs::current_path(root_ / "gone");
  fs::remove(root_ / "gone");  // the current folder no longer takes files
  // The old content shows that a failure empties the buffer, so a caller that ignores the result
  // does not go on with an earlier name.
  char name[kNameSize] = "stale";
  EXPECT_EQ(make_temp_file_name(name), 0);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(pendingText, "Can't seem to get a temporary file name.\n");
  EXPECT_TRUE(recorded().empty());
}

TEST_F(TempFilesTest, NamesAreDistinctAndKeptInOrder) {
  char a[kNameSize], b[kNameSize];
  ASSERT_EQ(make_temp_file_name(a), 1);
  ASSERT_EQ(make_temp_file_name(b), 1);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(recorded(), (std::vector<std::string>{a, b}));
  forget_temp_file(a);
  EXPECT_EQ(recorded(), (std::vector<std::string>{b}));
  EXPECT_TRUE(fs::exists(a)) << "forgetting leaves the file";
  // Forgetting a name that is not on the list does nothing and leaves the other entries alone.
  forget_temp_file("not-recorded");
  EXPECT_EQ(recorded().size(), 1u);
  fs::remove(a);
}

TEST_F(TempFilesTest, OnlyRecordedFilesAreDeleted) {
  std::string other = (root_ / "tmp" / "users-file").string();
  std::ofstream(other) << "keep";
  // Lying in the temporary folder is not enough: a file that was never recorded is refused with a
  // nonzero result and stays. Once recorded, the same call deletes it.
  EXPECT_NE(delete_temp_file(other.c_str()), 0);
  EXPECT_TRUE(fs::exists(other));
  ASSERT_EQ(record_created_file(other.c_str()), 1);
  EXPECT_EQ(delete_temp_file(other.c_str()), 0);
  EXPECT_FALSE(fs::exists(other));
  // A name of kNameSize characters has no room for its terminator, so it is refused and not cut,
  // since a cut name could mean another file.
  std::string longName(kNameSize, 'x');
  EXPECT_EQ(record_created_file(longName.c_str()), 0);
  EXPECT_STREQ(pendingText, message_text(MsgFileNameTooLong));
}

TEST_F(TempFilesTest, DeletingTheMemoryImageNameReleasesTheImage) {
  char name[kNameSize];
  ASSERT_EQ(make_temp_file_name(name), 1);
  // delete_temp_file takes over this block: when the deleted name equals memoryImageName, it
  // releases the image and resets the pointer, the flag and the name. The test must therefore not
  // free it.
  memoryImage = static_cast<uint8_t*>(std::malloc(64));
  memoryImageInUse = 1;
  std::strcpy(memoryImageName, name);
  EXPECT_EQ(delete_temp_file(name), 0);
  EXPECT_EQ(memoryImage, nullptr);
  EXPECT_EQ(memoryImageInUse, 0);
  EXPECT_STREQ(memoryImageName, "");
  EXPECT_FALSE(fs::exists(name));
  EXPECT_TRUE(recorded().empty());
}

TEST_F(TempFilesTest, InputNameQueue) {
  ASSERT_EQ(append_input_file("A"), 1);
  ASSERT_EQ(append_input_file("B"), 1);
  char buffer[kNameSize];
  EXPECT_EQ(next_input_name(buffer), 1);
  EXPECT_STREQ(buffer, "A");
  EXPECT_EQ(next_input_name(buffer), 1);
  EXPECT_STREQ(buffer, "B");
  // An empty queue returns 0 and also clears the buffer, so the last name cannot be taken twice by
  // mistake.
  EXPECT_EQ(next_input_name(buffer), 0);
  EXPECT_STREQ(buffer, "");
  // The count tells how many names were ever added, not how many are waiting: it is still 2 after
  // both were taken. A refused name, as below, does not raise it.
  EXPECT_EQ(inputNameCount, 2);
  std::string longName(kNameSize, 'n');
  EXPECT_EQ(append_input_file(longName.c_str()), 0);
  EXPECT_STREQ(pendingText, message_text(MsgFileNameTooLong));
  EXPECT_EQ(inputNameCount, 2);
}

TEST_F(TempFilesTest, FatalExitRemovesEverythingAndFlushesStandardOutput) {
  fs::path out = root_ / "stdout.txt";
  // fatal_exit ends the process, so it runs in a child. The child's preparation steps leave
  // through _exit with 3 or 4, which keeps a failed preparation apart from the expected 255.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!std::freopen(out.c_str(), "w", stdout)) _exit(3);
    char a[kNameSize], b[kNameSize];
    if (!make_temp_file_name(a) || !make_temp_file_name(b)) _exit(4);
    std::fputs("help page", stdout);  // still in the stream's buffer
    fatal_exit();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  // The parent has created no files of its own in this folder, so a count of 0 means that both of
  // the child's files are gone.
  EXPECT_EQ(files_in(root_ / "tmp"), 0u);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "help page");
}

TEST_F(TempFilesTest, ExitIfPendingPrintsTheMessage) {
  exit_if_pending();  // nothing pending: returns
  // EXPECT_EXIT runs the statement in a child process, so the message set there, and silent in the
  // next case, do not reach the parent.
  EXPECT_EXIT(
      {
        set_error_msg_str(MsgFileNotFound, "a.gif");
        exit_if_pending();
      },
      ::testing::ExitedWithCode(255), "\nFile a\\.gif does not exist\\.");
  // Silence suppresses the text but not the exit: the code is still 255, and the pattern demands
  // that standard error stays empty.
  EXPECT_EXIT(
      {
        silent = 1;
        set_error("quiet failure\n");
        exit_if_pending();
      },
      ::testing::ExitedWithCode(255), "^$");
}

TEST_F(TempFilesTest, InterruptRemovesTheTemporaryFiles) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
    // The pipe tells the parent when to send the signal. Sent earlier, it could arrive before the
    // handlers are installed or before all the files exist.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      install_signal_handlers();
      char name[kNameSize];
      // Three files are made and the last is then taken off the list, so the handler should delete
      // two and leave one.
      for (int i = 0; i < 3; ++i) {
        if (!make_temp_file_name(name)) _exit(4);
      }
      forget_temp_file(name);  // handed over: must survive
      if (write(ready[1], "r", 1) != 1) _exit(5);
      for (;;) pause();
    }
    // The parent gives up its own writing end, so if the child dies early the read below returns 0
    // and the test fails instead of waiting for ever.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child has to leave by a normal exit with 255 for each of these signals. Being killed by
    // the signal itself would mean that no handler ran.
    ASSERT_TRUE(WIFEXITED(status)) << signal;
    EXPECT_EQ(WEXITSTATUS(status), 255) << signal;
    EXPECT_EQ(files_in(root_ / "tmp"), 1u) << signal;
    // The surviving file is on no list of the parent's, so it is removed here. Otherwise the next
    // signal would find two files where one is expected.
    for (auto& e : fs::directory_iterator(root_ / "tmp")) fs::remove(e.path());
  }
}

}  // namespace
