// The state every module keeps from open to close: a failed open leaves no
// stream open and no state behind (a later read fails with a message, a
// close does nothing), a good open keeps one stream until close_read, and a
// stream that cannot take its bytes reports a write error when it closes.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "format.h"
#include "integration_test_support.h"
#include "module_state.h"
#include "module_test_support.h"

using namespace module_test;
using namespace integration_test;

namespace {

// The count includes the entries "." and ".." and the descriptor opendir itself uses, so only the
// difference between two calls means anything. Returns -1 where /proc is not available.
int open_descriptors() {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  while (readdir(folder) != nullptr) ++count;
  closedir(folder);
  return count;
}

// gtest accepts only letters, digits and underscores in a parameter's name and needs the names to
// be unique, so each prefix in the table must satisfy both.
std::string reader_name(const ::testing::TestParamInfo<int>& info) { return formatTable[info.param].prefix; }

// Runs once for each registered reader, the parameter being its index in both formatTable and
// formatModules. valid_file makes a sample by running the program, while open calls the module
// inside this process, so any stream left open shows up in open_descriptors.
class ReaderState : public ::testing::TestWithParam<int> {
 protected:
  // A file of the reader's format, as our writer of it makes one.
  Bytes valid_file() {
    std::string picture = "P6\n23 17\n255\n";
    // Appends three bytes per pixel, with values wrapping at 256: pixel 37 gets 259, stored as 3,
    // then 111 and 18.
    for (int i = 0; i < 23 * 17; ++i) picture += {char(i * 7), char(i * 3), char(i / 2)};
    write_text(dir.file("sample.ppm"), picture);
    const std::string made = dir.file(std::string("valid") + formatTable[GetParam()].defaultExtension);
    // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function that
    // returns a value.
    EXPECT_EQ(run(std::string(KORVOS2_BIN) + " -Q -o " + one_file_options(GetParam()) + output_option(GetParam()) +
                  " " + dir.file("sample.ppm") + " " + made + " 2>/dev/null"),
              0);
    return read_file(made);
  }

  struct Opened {
    int result = 0;
    bool failed = false;
  };

  // The description goes into locals, and just the width and a row buffer outlive the call.
  Opened open(const std::string& path) {
    int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0, alpha = 0, interlaced = 0;
    int32_t cmyk = 0;
    uint8_t palette[768] = {};
    OpenReadArgs args = read_args(path, &width, &height, &colours, palette, &xres, &yres, &gamma);
    args.alpha = &alpha;
    args.interlaced = &interlaced;
    args.cmyk = &cmyk;
    args.sel1 = GetParam() == FormatOs2Icon ? 2 : -1;
    Opened opened;
    opened.result = formatModules[GetParam()]->open_read(args);
    // Failure is judged by the pending message, not by the result. Taking the message also clears
    // it, so one found after a later read comes from that read.
    opened.failed = take_pending();
    // Four bytes per pixel, 92 for the sample's width of 23. Skipped after a failure, when the
    // width cannot be relied on.
    if (!opened.failed) rows.assign(static_cast<size_t>(width) * 4, 0);
    this->width = width;
    return opened;
  }

  ScratchDir dir;
  std::vector<uint8_t> rows;
  int32_t width = 0;
};

TEST_P(ReaderState, FailedOpenLeavesNothingOpen) {
  if (!has_writer(GetParam())) GTEST_SKIP() << "no writer to make a file the reader takes";
  const FormatModule& m = *formatModules[GetParam()];
  const Bytes valid = valid_file();
  ASSERT_GT(valid.size(), 16u);
  const int before = open_descriptors();
  // An empty file, a cut at 9 bytes and an eighth of the file: 1200 bytes give 0, 9 and 150. The
  // size check above keeps 9 a real cut.
  for (size_t keep : {size_t{0}, size_t{9}, valid.size() / 8}) {
    SCOPED_TRACE("the first " + std::to_string(keep) + " bytes");
    write_file(dir.file("cut"), Bytes(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(keep)));
    if (!open(dir.file("cut")).failed) {
      // An open that succeeded holds a stream, which would spoil the descriptor count of the next
      // round.
      m.close_read(1);
      continue;  // some formats hold a whole image in a few bytes
    }
    EXPECT_EQ(open_descriptors(), before) << "a failed open left a stream open";
    uint8_t row[64] = {};
    if (m.read_rows != nullptr) {
      EXPECT_EQ(m.read_rows(row, nullptr, 1, 1, 1), 0);
      EXPECT_TRUE(take_pending()) << "a read after a failed open went unreported";
    }
    // Closed twice on purpose: close_read must do nothing, and report nothing, when there is no
    // state to release.
    m.close_read(1);
    m.close_read(1);
    EXPECT_FALSE(take_pending());
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_P(ReaderState, GoodOpenHoldsItsStreamUntilClose) {
  if (!has_writer(GetParam())) GTEST_SKIP() << "no writer to make a file the reader takes";
  if (!reads_images(GetParam())) GTEST_SKIP() << "the reader refuses every file it recognises";
  const FormatModule& m = *formatModules[GetParam()];
  // Called for the files it leaves in the folder; the bytes it returns are not needed.
  valid_file();  // made beside its companion files, if the format has any
  const int before = open_descriptors();
  const std::string valid = dir.file(std::string("valid") + formatTable[GetParam()].defaultExtension);
  ASSERT_FALSE(open(readable_name(GetParam(), valid)).failed) << pendingText;
  ASSERT_GT(width, 0);
  // The result is not checked, only that reading the first row leaves no message.
  m.read_rows(rows.data(), nullptr, width, 1, width);
  EXPECT_FALSE(take_pending()) << pendingText;
  m.close_read(1);
  EXPECT_EQ(open_descriptors(), before) << "close_read left a stream open";
}

INSTANTIATE_TEST_SUITE_P(Registered, ReaderState, ::testing::ValuesIn(registered_readers()), reader_name);

TEST(OwnedStream, CloseOutputReportsBytesThatDidNotGoOut) {
  OwnedStream full;
  if (!full.open("/dev/full", "wb")) GTEST_SKIP() << "no /dev/full";
  // Large enough to overflow a usual stdio buffer, so some writes fail before the close;
  // close_output must still report them, and it lets go of the stream even then.
  const std::vector<uint8_t> bytes(100000, 7);
  std::fwrite(bytes.data(), 1, bytes.size(), full);
  EXPECT_EQ(full.close_output(FormatPcx), 0);
  EXPECT_EQ(std::string(pendingText).rfind("Error writing PCX file", 0), 0u) << pendingText;
  EXPECT_EQ(full.get(), nullptr);
  clear_pending_message();
}

TEST(ModuleState, RequireReportsAMissingState) {
  ModuleState<int> state;
  // The whole message is compared below, so an errno left by an earlier call must not be able to
  // influence it.
  errno = 0;
  EXPECT_EQ(state.require(FormatPcx, IoReadError), nullptr);
  EXPECT_STREQ(pendingText, "Error reading PCX file.\n");
  clear_pending_message();
  // The state takes over the unique_ptr; from here require returns the object and sets no message,
  // until close empties the state again.
  state.adopt(std::make_unique<int>(5));
  ASSERT_NE(state.require(FormatPcx, IoReadError), nullptr);
  EXPECT_EQ(pendingState, 0);
  state.close();
  EXPECT_FALSE(state);
}

}  // namespace
