// PackBits records read from a stream: literals, runs, the passed-over
// count byte 128, records cut at the end of a row, and streams that end.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "byte_stream.h"
#include "packbits.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the PackBits reader on coded bytes served from memory as a stream. read_row decodes one
// row and then takes the next byte, so a test sees the pixels, the success flag and how far the
// stream was consumed.
struct Result {
  bool ok = false;
  Bytes row;
  int next = EOF;  // the byte after the row
};

Result read_row(Bytes coded, int32_t count) {
  Result r;
  FILE* in = fmemopen(coded.data(), coded.size(), "rb");
  if (in == nullptr) return r;
  // The filler marks bytes the reader did not reach.
  r.row.assign(size_t(count), 0xEE);
  r.ok = packbits_read(in, r.row.data(), count);
  r.next = std::getc(in);
  std::fclose(in);
  return r;
}

TEST(PackBitsRead, RecordsAndTheirEnds) {
  struct Case {
    const char* what;
    Bytes coded;
    int32_t count;
    bool ok;
    Bytes row;  // compared when ok
    int next;
  };
  // A count byte n up to 127 brings n + 1 literal bytes, and one above 128 repeats the next byte
  // 257 - n times, so 254 gives three. A record longer than the row is still consumed whole: the
  // run of 100 fills 3 pixels and the next byte is 0x66.
  const Case cases[] = {
      {"literal then run", {2, 1, 2, 3, 254, 9, 0x77}, 6, true, {1, 2, 3, 9, 9, 9}, 0x77},
      {"128 is passed over", {128, 128, 0, 5, 255, 6}, 3, true, {5, 6, 6}, EOF},
      {"a literal past the row is read in full", {3, 1, 2, 3, 4, 0x55}, 2, true, {1, 2}, 0x55},
      {"a run past the row", {uint8_t(257 - 100), 4, 0x66}, 3, true, {4, 4, 4}, 0x66},
      {"the stream ends in a literal", {4, 1, 2}, 5, false, {1, 2, 0xEE, 0xEE, 0xEE}, EOF},
      {"the stream ends before a run's byte", {0, 1, 250}, 5, false, {1, 0xEE, 0xEE, 0xEE, 0xEE}, EOF},
      {"nothing at all", {}, 1, false, {0xEE}, EOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = read_row(c.coded, c.count);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.next, c.next);
    if (c.ok) {
      EXPECT_EQ(r.row, c.row);
    }
  }
}

// What packbits_encode writes, packbits_read gives back.
TEST(PackBitsRead, ReadsWhatTheEncoderWrites) {
  Bytes source;
  // Each 37 bytes hold 20 equal ones and 17 changing ones, so the encoder must alternate runs and
  // literals.
  for (int i = 0; i < 700; ++i) source.push_back(uint8_t(i % 37 < 20 ? 7 : i * 13));
  Bytes coded(size_t(packbits_worst_case(int64_t(source.size()))));
  // The buffer is sized for the worst case, then cut to the length written, so the stream ends
  // with the last record.
  coded.resize(size_t(packbits_encode(source.data(), coded.data(), int32_t(source.size()), 1)));
  const Result r = read_row(coded, int32_t(source.size()));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.row, source);
}

}  // namespace
