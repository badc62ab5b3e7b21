// Damaged JPEG files: every mutation of a good file ends with a message
// and a clean return, never a crash, a hang or a huge allocation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>

#include "jpeg_test_support.h"

using jpeg_test::Bytes;
using module_test::run;

namespace {

// Offset of the first segment with this marker (at its FF), or npos.
size_t find_segment(const Bytes& b, int marker) {
  size_t at = 2;
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    if (b[at + 1] == marker) return at;
    if (b[at + 1] == 0xDA) break;
    at += 2 + ((b[at + 2] << 8) | b[at + 3]);
  }
  return std::string::npos;
}

struct Mutation {
  const char* name;
  const char* cjpegOptions;
  std::function<void(Bytes&)> mutate;
  const char* expected;  // part of the message, or "" for any
};

// The DHT holding the luminance DC table (class 0, id 0) of cjpeg's files.
size_t dc_table(const Bytes& b) {
  size_t dht = find_segment(b, 0xC4);
  return dht == std::string::npos || b[dht + 4] != 0x00 ? std::string::npos : dht + 4;
}

const Mutation kMutations[] = {
    {"over-full DHT", "", [](Bytes& b) {
       size_t t = dc_table(b);
       // Three codes of length 1 cannot exist; the total stays 12.
       b[t + 1] = 3, b[t + 2] = 0, b[t + 3] = 3;
     }, "JPEG"},
    {"DC category 200", "", [](Bytes& b) {
       size_t t = dc_table(b);
       for (int i = 0; i < 12; ++i) b[t + 17 + i] = uint8_t(200 + i);
     }, "JPEG"},
    {"undefined table", "", [](Bytes& b) {
       size_t sos = find_segment(b, 0xDA);
       b[sos + 6] = 0x33;  // tables 3 of the first component
     }, "JPEG"},
    {"height 0", "", [](Bytes& b) {
       size_t sof = find_segment(b, 0xC0);
       b[sof + 5] = b[sof + 6] = 0;
     }, "DNL"},
    {"width 0", "", [](Bytes& b) {
       size_t sof = find_segment(b, 0xC0);
       b[sof + 7] = b[sof + 8] = 0;
     }, "JPEG"},
    {"lossless SOF3", "", [](Bytes& b) { b[find_segment(b, 0xC0) + 1] = 0xC3; },
     "Unsupported JPEG SOF type"},
    {"arithmetic SOF9", "", [](Bytes& b) { b[find_segment(b, 0xC0) + 1] = 0xC9; },
     "arithmetic coding not supported"},
    {"hierarchical DHP", "", [](Bytes& b) { b[find_segment(b, 0xC0) + 1] = 0xDE; },
     "Hierarchical"},
    {"12-bit precision", "", [](Bytes& b) { b[find_segment(b, 0xC0) + 4] = 12; },
     "precision"},
    {"five components", "", [](Bytes& b) { b[find_segment(b, 0xC0) + 9] = 5; },
     "Components"},
    {"sampling 0", "", [](Bytes& b) { b[find_segment(b, 0xC0) + 11] = 0x01; }, "JPEG"},
    {"sampling 3 beside 2", "", [](Bytes& b) { b[find_segment(b, 0xC0) + 14] = 0x31; }, "JPEG"},
    {"quantisation table 9", "", [](Bytes& b) { b[find_segment(b, 0xDB) + 4] = 0x09; }, "JPEG"},
    {"scan names no component", "", [](Bytes& b) { b[find_segment(b, 0xDA) + 5] = 77; }, "JPEG"},
    {"truncated baseline", "", [](Bytes& b) { b.resize(b.size() / 2); }, "JPEG"},
    {"truncated with restarts", "-restart 1", [](Bytes& b) { b.resize(b.size() * 2 / 3); },
     "JPEG"},
    {"truncated progressive", "-progressive", [](Bytes& b) { b.resize(b.size() * 2 / 3); },
     "JPEG"},
    {"truncated in the header", "", [](Bytes& b) { b.resize(find_segment(b, 0xC4) + 9); },
     "JPEG"},
    {"early EOI", "", [](Bytes& b) {
       b.resize(b.size() / 2);
       b.push_back(0xFF);
       b.push_back(0xD9);
     }, "EOI marker encountered prematurely"},
    {"foreign marker in the data", "", [](Bytes& b) {
       size_t sos = find_segment(b, 0xDA);
       size_t at = sos + (b.size() - sos) / 2;
       b[at] = 0xFF;
       b[at + 1] = 0xC4;
     }, ""},
    {"no image", "", [](Bytes& b) { b.assign({0xFF, 0xD8, 0xFF, 0xD9}); }, "JPEG"},
    {"huge frame, no data", "", [](Bytes& b) {
       size_t sof = find_segment(b, 0xC0);
       b[sof + 5] = b[sof + 6] = b[sof + 7] = b[sof + 8] = 0xFF;
     }, "JPEG"},
};

// Reads the file band by band into one band buffer (a damaged header may
// promise a huge image), stopping at the first message.
void decode_bands(const std::string& path) {
  int32_t width = 0, height = 0, colours = 0, x = 0, y = 0, gamma = 0, cmyk = 0;
  uint8_t palette[768];
  jpeg_set_decoder_options(0, 4);
  int rows = jpeg_open_read(path.c_str(), nullptr, &width, &height, &colours, palette, &x, &y,
                            &gamma, &cmyk);
  if (rows > 0) {
    std::vector<uint8_t> band(size_t(width) * rows * 4);
    for (int row = 0; row < height && !pendingState; row += rows)
      jpeg_read_rows(band.data(), width, rows, width);
  }
  jpeg_close_read(1);
}

TEST(JpegCorrupt, MutatedFilesEndWithAMessage) {
  REQUIRE_TOOLS(jpeg_test::kReferenceTools);
  module_test::ScratchDir scratch;
  std::string source = scratch.file("source.ppm");
  run(std::string(jpeg_test::kImageMagick) + " -size 96x64 -seed 1 plasma:fractal " + source);
  for (const Mutation& m : kMutations) {
    SCOPED_TRACE(m.name);
    clear_pending_message();
    std::string good = scratch.file("good.jpg"), bad = scratch.file("bad.jpg");
    ASSERT_EQ(run(std::string("cjpeg ") + m.cjpegOptions + " -outfile " + good + " " + source), 0);
    Bytes bytes = module_test::read_file(good);
    m.mutate(bytes);
    module_test::write_file(bad, bytes);
    decode_bands(bad);
    EXPECT_NE(pendingState, 0);
    EXPECT_NE(std::string(pendingText).find(m.expected), std::string::npos) << pendingText;
  }
  clear_pending_message();
}

// Restart markers are data: a corrupted interval costs only its own blocks.
TEST(JpegCorrupt, DamagedRestartIntervalIsResynchronised) {
  REQUIRE_TOOLS(jpeg_test::kReferenceTools);
  module_test::ScratchDir scratch;
  std::string source = scratch.file("source.ppm"), good = scratch.file("good.jpg");
  run(std::string(jpeg_test::kImageMagick) + " -size 64x64 -seed 2 plasma:fractal " + source);
  ASSERT_EQ(run("cjpeg -restart 1 -sample 1x1 -outfile " + good + " " + source), 0);
  Bytes bytes = module_test::read_file(good);
  jpeg_test::Image clean = jpeg_test::decode(good);
  // Garble bytes in the second interval (after the first RST0).
  size_t sos = find_segment(bytes, 0xDA);
  size_t rst = sos;
  while (!(bytes[rst] == 0xFF && bytes[rst + 1] == 0xD0)) ++rst;
  for (size_t i = rst + 4; i < rst + 20; ++i) bytes[i] = uint8_t(bytes[i] ^ 0x5A);
  std::string bad = scratch.file("bad.jpg");
  module_test::write_file(bad, bytes);
  clear_pending_message();
  jpeg_test::Image damaged = jpeg_test::decode(bad);
  EXPECT_EQ(pendingState, 0) << pendingText;
  ASSERT_TRUE(damaged.ok());
  // Rows of MCUs other than the second are untouched.
  size_t row = size_t(clean.width) * 3;
  for (int y = 0; y < clean.height; ++y) {
    if (y >= 8 && y < 16) continue;
    EXPECT_EQ(0, std::memcmp(&clean.pixels[y * row], &damaged.pixels[y * row], row)) << y;
  }
}

// A scan cut off after its first bytes and followed by zeros without end,
// as from a device: the restart search gives up instead of reading on.
TEST(JpegCorrupt, ScanRunningIntoEndlessZerosEnds) {
  REQUIRE_TOOLS(jpeg_test::kReferenceTools);
  module_test::ScratchDir scratch;
  std::string source = scratch.file("source.ppm"), good = scratch.file("good.jpg");
  run(std::string(jpeg_test::kImageMagick) + " -size 64x64 -seed 2 plasma:fractal " + source);
  ASSERT_EQ(run("cjpeg -restart 1 -outfile " + good + " " + source), 0);
  Bytes head = module_test::read_file(good);
  head.resize(find_segment(head, 0xDA) + 40);
  const std::string fifo = scratch.file("endless.jpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    clear_pending_message();
    decode_bands(fifo);
    _exit(pendingState != 0 ? 0 : 1);
  }
  std::signal(SIGPIPE, SIG_IGN);
  const int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  bool feeding = write(fd, head.data(), head.size()) == ssize_t(head.size());
  const std::vector<uint8_t> zeros(1 << 16, 0);
  while (feeding) feeding = write(fd, zeros.data(), zeros.size()) > 0;
  close(fd);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
