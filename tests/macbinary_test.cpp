// MacBinary input: which headers are recognised, how much of the file the
// data fork copy takes, and wrapped files converting like the bare ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "macbinary.h"
#include "module_test_support.h"
#include "pict_test_support.h"
#include "pending.h"

using namespace module_test;
using pict_test::MacFileTest;

namespace {

// A MacBinary II file: header, the data fork, and `after` (a resource fork,
// say) behind it.  `stated` overrides the data length in the header.
Bytes wrap(const Bytes& data, const std::string& name, const Bytes& after = {}, long stated = -1,
           const char* typeCreator = "TEXTttxt") {
  Bytes file(128, 0);
  // The name may have at most 63 characters here: it starts at byte 2, and the type and creator
  // follow at byte 65.
  file[1] = uint8_t(name.size());
  std::copy(name.begin(), name.end(), file.begin() + 2);
  std::copy(typeCreator, typeCreator + 8, file.begin() + 65);
  const uint32_t length = stated >= 0 ? uint32_t(stated) : uint32_t(data.size());
  // The length is big-endian: 40000, or 0x9C40, is stored as 0, 0, 0x9C, 0x40.
  for (int i = 0; i < 4; ++i) file[size_t(83 + i)] = uint8_t(length >> (24 - 8 * i));
  file[122] = file[123] = 129;
  // The CRC covers bytes 0 to 123, so it comes after all the other fields; a test that changes one
  // of them later has to compute it again.
  const uint32_t crc = macbinary_crc(file.data(), 124);
  file[124] = uint8_t(crc >> 8);
  file[125] = uint8_t(crc);
  // The forks follow each other without padding to 128 bytes, so a copy that takes too much shows
  // the bytes of `after` at once.
  file.insert(file.end(), data.begin(), data.end());
  file.insert(file.end(), after.begin(), after.end());
  return file;
}

class MacBinary : public MacFileTest {};

TEST_F(MacBinary, CrcIsTheXmodemCrc) {
  const std::string check = "123456789";
  // 0x31C3 is the published check value of this CRC for the nine digits.
  EXPECT_EQ(macbinary_crc(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3u);
  const Bytes file = wrap(Bytes(10, 7), "a");
  FILE* in = std::fopen(put("crc.bin", file).c_str(), "rb");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(macbinary_header_crc(in), uint32_t((file[124] << 8) | file[125]));
  std::fclose(in);
}

TEST_F(MacBinary, WhichHeadersAreRecognised) {
  Bytes badCrc = wrap(Bytes(10, 1), "name");
  // One changed bit in the stored CRC, with the fields it covers left as they were.
  badCrc[124] ^= 1;
  Bytes macPaint = wrap(Bytes(10, 1), "paint", {}, -1, "PNTGMPNT");
  // The stored CRC is wrong here too, so only the type and creator PNTGMPNT can get this header
  // accepted.
  macPaint[125] ^= 0xFF;
  Bytes longName = wrap(Bytes(10, 1), std::string(63, 'n'));
  Bytes shortFile = wrap({}, "x");
  shortFile.resize(127);
  // Built by hand, since a name of 64 characters in wrap would run into the type at byte 65. Its
  // CRC is right, which leaves the name length as the reason to refuse it.
  Bytes tooLong(128, 0);
  tooLong[1] = 64;
  const uint32_t crc = macbinary_crc(tooLong.data(), 124);
  tooLong[124] = uint8_t(crc >> 8);
  tooLong[125] = uint8_t(crc);
  const struct {
    const char* what;
    Bytes bytes;
    int expected;
  } cases[] = {
      {"a header whose CRC matches", wrap(Bytes(10, 1), "name"), 1},
      {"a 63-character name", longName, 1},
      {"a CRC that does not match", badCrc, 0},
      {"a MacPaint document whatever its CRC", macPaint, 1},
      {"a name of 64 characters", tooLong, 0},
      {"a name of none (all zero, whose CRC is 0)", Bytes(200, 0), 0},
      {"shorter than a header", shortFile, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_macbinary(put("h.bin", c.bytes).c_str()), c.expected);
  }
  EXPECT_EQ(is_macbinary(dir.file("missing").c_str()), 0);
  // Opening a pipe for reading waits for a writer, and none comes here, so a check that opened it
  // would hang the test.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(is_macbinary(dir.file("fifo").c_str()), 0);  // returns at once: a pipe is never opened
}

TEST_F(MacBinary, CopyTakesTheDataForkAndNoMore) {
  const Bytes data = pattern_bytes(40000, 3);  // more than one copy block
  const struct {
    const char* what;
    Bytes file;
    Bytes expected;
  } cases[] = {
      {"the stated length, not the resource fork behind it", wrap(data, "d", Bytes(300, 0xEE)), data},
      {"a stated length past the end is cut to the file", wrap(Bytes(30, 5), "d", {}, 1000), Bytes(30, 5)},
      {"an empty data fork", wrap({}, "d", Bytes(50, 1)), Bytes{}},
      {"a file of the header alone", wrap({}, "d"), Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = dir.file("copy");
    // The destination comes first, then the source; 128 is the size of the header in front of the
    // data.
    ASSERT_EQ(macbinary_copy_data_fork(copy.c_str(), put("src.bin", c.file).c_str(), 128), 1) << pendingText;
    EXPECT_EQ(read_file(copy), c.expected);
  }
}

TEST_F(MacBinary, CopyFailuresAreErrors) {
  const std::string source = put("src.bin", wrap(Bytes(10, 1), "d"));
  // The output's folder does not exist, so the destination can't be created although the source is
  // good.
  EXPECT_EQ(macbinary_copy_data_fork(dir.file("no/such/folder").c_str(), source.c_str(), 128), 0);
  EXPECT_STREQ(pendingText, "Can't open file\n");
  // The message is cleared so that the text checked below can only come from the second copy.
  clear_pending_message();
  // A folder opens but cannot be read: an error, not an empty data fork.
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  EXPECT_EQ(macbinary_copy_data_fork(dir.file("copy").c_str(), dir.file("folder").c_str(), 128), 0);
  EXPECT_STREQ(pendingText, "Error reading MacBinary file\n");
}

TEST_F(MacBinary, WrappedFilesConvertLikeTheBareOnes) {
  const std::string header = "P6\n7 5\n255\n";
  Bytes ppm(header.begin(), header.end());
  // 7 x 5 pixels of three bytes make 105.
  const Bytes noise = pattern_bytes(105, 9);
  ppm.insert(ppm.end(), noise.begin(), noise.end());
  write_file(dir.file("in.ppm"), ppm);
  ASSERT_EQ(korvos2("-r in.ppm bare.raw"), 0) << log();
  ASSERT_EQ(korvos2("-m in.ppm bare.pict"), 0) << log();
  for (const std::string bare : {"bare.raw", "bare.pict"}) {
    SCOPED_TRACE(bare);
    // The 77 bytes behind the data fork would show up in the conversion if the whole rest of the
    // file were passed on.
    put("wrapped.bin", wrap(read_file(dir.file(bare)), bare, Bytes(77, 0xC3)));
    ASSERT_EQ(korvos2("-k " + bare + " bare.ppm"), 0) << log();
    ASSERT_EQ(korvos2("-k wrapped.bin wrapped.ppm"), 0) << log();
    // Without this check the test would also pass if the program read the wrapped file in some
    // other way.
    EXPECT_NE(log().find("MacBinary file identified, opening temporary file: "), std::string::npos) << log();
    EXPECT_EQ(read_file(dir.file("wrapped.ppm")), read_file(dir.file("bare.ppm")));
    // Comparing with the source as well rules out that both conversions are wrong in the same way.
    EXPECT_EQ(read_file(dir.file("bare.ppm")), read_file(dir.file("in.ppm")));
  }
  // The unwrapped copy is gone once the conversion is over.
  std::vector<std::string> left;
  // Looks for names that begin with korvos2-, over both wrapped conversions at once.
  for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) {
    if (entry.path().filename().string().rfind("korvos2-", 0) == 0) left.push_back(entry.path());
  }
  EXPECT_TRUE(left.empty());
}

}  // namespace
