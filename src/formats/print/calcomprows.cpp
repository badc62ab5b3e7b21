// Calcomp row codes: the emitters of the CCRF command stream, its word-wise
// run-length row code, and the ESC K and ESC L rows of the STX layout.
#include <algorithm>
#include <cstring>

#include "calcomp.h"
#include "pending.h"
#include "stream_io.h"

namespace calcomp {
namespace {

int write_failed() { return set_io_error(kFormat, IoWriteError); }

// The CCRF row code over `words` words of `wordBytes` bytes.  Eight-bit
// words take a run of two as a repeat only when no literal is pending (a
// literal block grows by two bytes either way); wider words always gain
// by it.
class RowCoder {
 public:
  RowCoder(const uint8_t* row, int wordBytes, FILE* stream) : row_(row), wordBytes_(wordBytes), out_(stream) {}

  int encode(int64_t words) {
    int64_t literalsFrom = 0, literals = 0;
    for (int64_t i = 0; i < words;) {
      int64_t run = 1;
      while (i + run < words && same_words(i, i + run)) ++run;
      const bool repeat = wordBytes_ == 1 ? run >= 3 || (run == 2 && literals == 0) : run >= 2;
      if (repeat) {
        if (!put_literals(literalsFrom, literals) || !put_repeat(i, run)) return 0;
        literals = 0;
      } else {
        if (literals == 0) literalsFrom = i;
        literals += run;
      }
      i += run;
    }
    return put_literals(literalsFrom, literals);
  }

 private:
  const uint8_t* word(int64_t index) const { return row_ + index * wordBytes_; }
  bool same_words(int64_t a, int64_t b) const { return std::memcmp(word(a), word(b), size_t(wordBytes_)) == 0; }

  int put_literals(int64_t from, int64_t count) {
    while (count > 0) {
      const int64_t chunk = std::min<int64_t>(count, kMostShortRun);
      if (!calcomp_put_small(out_, 0x80 + static_cast<int>(chunk)) ||
          !calcomp_put_bytes(out_, word(from), size_t(chunk * wordBytes_))) {
        return 0;
      }
      from += chunk;
      count -= chunk;
    }
    return 1;
  }

  int put_repeat(int64_t at, int64_t count) {
    while (count > kMostShortRun) {
      const int chunk = static_cast<int>(std::min<int64_t>(count, kMostLongRun));
      if (!calcomp_put_small(out_, 0) || !calcomp_put_small(out_, 0x80 + (chunk >> 8)) ||
          !calcomp_put_small(out_, chunk) || !calcomp_put_bytes(out_, word(at), size_t(wordBytes_))) {
        return 0;
      }
      count -= chunk;
    }
    if (count == 0) return 1;
    return calcomp_put_small(out_, static_cast<int>(count)) && calcomp_put_bytes(out_, word(at), size_t(wordBytes_));
  }

  const uint8_t* row_;
  int wordBytes_;
  FILE* out_;
};

}  // namespace

int calcomp_put_bytes(FILE* stream, const uint8_t* bytes, size_t count) {
  return std::fwrite(bytes, 1, count, stream) == count ? 1 : write_failed();
}

int calcomp_put_small(FILE* stream, int value) {
  return std::putc(value & 0xFF, stream) != EOF ? 1 : write_failed();
}

int calcomp_put_opcode(FILE* stream, int command) {
  return calcomp_put_small(stream, 0) && calcomp_put_small(stream, command);
}

int calcomp_put_number(FILE* stream, int value) {
  return calcomp_put_small(stream, value >> 8) && calcomp_put_small(stream, value);
}

int calcomp_put_blank_rows(FILE* stream, int64_t rows) {
  while (rows > 0) {
    const int chunk = static_cast<int>(std::min<int64_t>(rows, kMostBlankRows));
    if (!calcomp_put_opcode(stream, BlankRows) || !calcomp_put_number(stream, chunk)) return 0;
    rows -= chunk;
  }
  return 1;
}

int calcomp_encode_row8(const uint8_t* row, int64_t words, FILE* stream) {
  return RowCoder(row, 1, stream).encode(words);
}

int calcomp_encode_row16(const uint8_t* row, int64_t words, FILE* stream) {
  return RowCoder(row, 2, stream).encode(words);
}

int calcomp_encode_row32(const uint8_t* row, int64_t words, FILE* stream) {
  return RowCoder(row, 4, stream).encode(words);
}

void calcomp_put_stx_row(const uint8_t* row, int32_t length, int encoding, uint8_t* code, FILE* stream) {
  int32_t kept = length;
  if (encoding != 0) {
    while (kept > 1 && row[kept - 1] == 0) --kept;
  }
  if (encoding == 2) {
    // Runs of equal bytes as (count - 1, value) pairs; the trailing zero
    // run is left out, as the ESC K row leaves it out.
    int32_t pairs = 0;
    for (int32_t at = 0; at < kept;) {
      int32_t run = 1;
      while (at + run < kept && row[at + run] == row[at] && run < kMostPairRun) ++run;
      code[2 * pairs] = static_cast<uint8_t>(run - 1);
      code[2 * pairs + 1] = row[at];
      ++pairs;
      at += run;
    }
    if (2 * pairs < kept) {
      std::putc(kEscape, stream);
      std::putc('L', stream);
      write_u16_be(pairs, stream);
      std::fwrite(code, 1, size_t(2 * pairs), stream);
      return;
    }
  }
  std::putc(kEscape, stream);
  std::putc('K', stream);
  write_u16_be(kept, stream);
  std::fwrite(row, 1, size_t(kept), stream);
}

}  // namespace calcomp
