// Shared by the PhotoCD tests: ImageMagick's Base-only file as the start of
// every fixture, the module read into memory, and a generator that adds the
// 4Base and 16Base areas (tables, fine bytes, S, T and residual rows of
// chosen codes) to such a file.  No outside tool writes residuals, so the
// larger sizes exist only as these generated files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/special/photocd.h"
#include "module_test_support.h"
#include "pending.h"

namespace photocd_test {

using namespace module_test;

constexpr int64_t kSector = 2048;
constexpr int64_t kBaseAt = 96 * kSector;
constexpr int kBaseWidth = 768, kBaseHeight = 512;

// ---- Reading through the module ---------------------------------------------

struct Picture {
  bool ok = false;
  int32_t width = 0, height = 0, colours = 0;
  uint8_t palette[768] = {};
  Bytes pixels;       // 3 bytes a pixel, or 1 when grey
  std::string error;  // the pending message of a failure
  int channels() const { return colours > 0 ? 1 : 3; }
  const uint8_t* at(int row, int column) const {
    return pixels.data() + (size_t(row) * width + column) * channels();
  }
};

inline Picture read_pcd(const std::string& path, int32_t z, bool grey = false, int32_t band = 8) {
  Picture p;
  int32_t xres = 0, yres = 0, gamma = 0;
  OpenReadArgs args = read_args(path, &p.width, &p.height, &p.colours, p.palette, &xres, &yres, &gamma);
  args.sel1 = z;
  args.blackAndWhite = grey ? 1 : 0;
  if (photocd_open_read(args) && pendingState == 0) {
    p.pixels.resize(size_t(p.width) * p.height * p.channels());
    for (int32_t row = 0; row < p.height && pendingState == 0; row += band) {
      const int32_t count = std::min(band, p.height - row);
      photocd_read_rows(p.pixels.data() + size_t(row) * p.width * p.channels(), nullptr, p.width, count, p.width);
    }
  }
  photocd_close_read(1);
  p.ok = pendingState == 0;
  p.error = pendingText;
  clear_pending_message();
  return p;
}

// ---- The stored Base picture ------------------------------------------------

enum Plane { Luma, C1, C2 };

// Where a stored Base sample lies: row groups of two luma rows, then the
// C1 and the C2 row of half the width.
inline size_t base_offset(Plane plane, int row, int column) {
  const size_t group = size_t(kBaseAt) + size_t(plane == Luma ? row / 2 : row) * kBaseWidth * 3;
  if (plane == Luma) return group + size_t(row % 2) * kBaseWidth + column;
  return group + 2 * kBaseWidth + (plane == C2 ? kBaseWidth / 2 : 0) + column;
}

// Overwrites the Base picture of `file` with `sample(plane, row, column)`.
inline void paint_base(Bytes& file, const std::function<uint8_t(Plane, int, int)>& sample) {
  for (int row = 0; row < kBaseHeight; ++row) {
    for (int column = 0; column < kBaseWidth; ++column) file[base_offset(Luma, row, column)] = sample(Luma, row, column);
  }
  for (Plane plane : {C1, C2}) {
    for (int row = 0; row < kBaseHeight / 2; ++row) {
      for (int column = 0; column < kBaseWidth / 2; ++column) {
        file[base_offset(plane, row, column)] = sample(plane, row, column);
      }
    }
  }
}

// A flat Base: luma `y` everywhere, chroma `c1` and `c2` (156 and 137 are
// colourless).
inline void paint_flat_base(Bytes& file, uint8_t y, uint8_t c1 = 156, uint8_t c2 = 137) {
  paint_base(file, [=](Plane plane, int, int) { return plane == Luma ? y : plane == C1 ? c1 : c2; });
}

// ---- Residual areas ---------------------------------------------------------------

class BitWriter {
 public:
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) put_bit(i < 32 ? (value >> i) & 1 : 0);  // bits past 32 are zeros
  }
  void put_bit(uint32_t bit) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
    ++used_;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int64_t used_ = 0;
};

// One table entry: the code's `length` low bits of `bits`, its key and (in
// the 16Base tables) its fine byte.
struct Code {
  int length;
  uint32_t bits;
  int8_t key;
  int8_t fine = 0;
};
using Table = std::vector<Code>;

// A table as stored: count - 1, then length - 1, the code left-aligned in 16
// bits and the key.  `lengthByte` overrides the first entry's length byte.
inline Bytes table_bytes(const Table& table, int lengthByte = -1) {
  Bytes out{uint8_t(table.size() - 1)};
  for (const Code& c : table) {
    out.push_back(uint8_t(&c == &table[0] && lengthByte >= 0 ? lengthByte : c.length - 1));
    test_support::put_be16(out, c.bits << (16 - std::min(c.length, 16)));
    out.push_back(uint8_t(c.key));
  }
  return out;
}

// Which entry of its table sample `sample` of residual row `row` takes.
using Choice = std::function<int(int row, int sample)>;
inline int first_code(int, int) { return 0; }

// A row's 40-bit header, which is also the sync the 16Base chroma search
// looks for: 23 ones, a 0 and a 16-bit number with its top bit set.
inline void put_row_header(BitWriter& bits, int row) {
  bits.put(0x7FFFFF, 23);
  bits.put_bit(0);
  bits.put(0x8000u | uint32_t(row & 0x7FFF), 16);
}

inline void put_residual_row(BitWriter& bits, const Table& table, int row, int samples, const Choice& choice) {
  put_row_header(bits, row);
  for (int n = 0; n < samples; ++n) {
    const Code& c = table[size_t(choice(row, n))];
    bits.put(c.bits, c.length);
  }
}

// One code, "1", adding nothing: the zero bits that pad the areas are not
// codes of it, so a reader that takes a row too many fails.
inline const Table kNothing = {{1, 1, 0}};

struct Residuals {
  int attribute = 0x08;           // the largest size: 0x04 4Base, 0x08 16Base
  bool sixteenBase = true;        // write the 16Base areas
  Table table4 = kNothing;
  Table written4;                 // the codes the 4Base rows use, when not table4's
  Choice code4 = first_code;
  int rows4 = 1024;
  int lengthByte4 = -1;           // overrides the length byte of the 4Base table's first entry
  Table luma16 = kNothing;
  Table chroma1 = kNothing;
  Table chroma2 = kNothing;
  Choice codeLuma16 = first_code;
  Choice codeC1 = first_code;  // by chroma row (0 to 1023)
  Choice codeC2 = first_code;
  int lumaRows16 = 2048;
  int chromaRows = 1024;      // of each of C1 and C2
  int chromaLeadBits = 0;     // zero bits before the first chroma row
  bool chromaSync = true;     // false: the chroma area holds no sync at all
  int chromaLengthByte = -1;  // overrides the length byte of table 2's first entry
};

inline void pad_to(Bytes& file, int64_t size) {
  if (int64_t(file.size()) < size) file.resize(size_t(size), 0);
}
inline void append(Bytes& file, const Bytes& more) { file.insert(file.end(), more.begin(), more.end()); }
inline int64_t next_sector(const Bytes& file) { return (int64_t(file.size()) + kSector - 1) / kSector; }

// `base` (a Base-only file) with the residual areas of `r` after it.
inline Bytes with_residuals(Bytes file, const Residuals& r) {
  file[4610] = uint8_t(r.attribute);
  pad_to(file, 388 * kSector);
  file.resize(388 * kSector);
  append(file, table_bytes(r.table4, r.lengthByte4));
  pad_to(file, 389 * kSector);
  BitWriter rows4;
  const Table& written4 = r.written4.empty() ? r.table4 : r.written4;
  for (int row = 0; row < r.rows4; ++row) put_residual_row(rows4, written4, row, 1536, r.code4);
  append(file, rows4.bytes());
  if (!r.sixteenBase) return file;

  const int64_t s = next_sector(file);
  file[4611] = uint8_t(s >> 8);
  file[4612] = uint8_t(s);
  const int64_t pointerAt = s * kSector + 20482, tablesAt = (s + 12) * kSector;
  pad_to(file, tablesAt);
  append(file, table_bytes(r.luma16));
  append(file, table_bytes(r.chroma1, r.chromaLengthByte));
  append(file, table_bytes(r.chroma2));
  file.push_back(0);
  for (const Table* t : {&r.luma16, &r.chroma1, &r.chroma2}) {
    for (const Code& c : *t) file.push_back(uint8_t(c.fine));
  }
  pad_to(file, tablesAt + 4096);
  BitWriter luma;
  for (int row = 0; row < r.lumaRows16; ++row) put_residual_row(luma, r.luma16, row, 3072, r.codeLuma16);
  append(file, luma.bytes());

  const int64_t chromaSector = next_sector(file);
  const int64_t t = chromaSector - s;
  file[size_t(pointerAt)] = uint8_t(t >> 8);
  file[size_t(pointerAt) + 1] = uint8_t(t);
  pad_to(file, chromaSector * kSector);
  BitWriter chroma;
  chroma.put(0, r.chromaLeadBits);
  for (int row = 0; r.chromaSync && row < r.chromaRows; ++row) {
    put_residual_row(chroma, r.chroma1, row, 1536, r.codeC1);
    put_residual_row(chroma, r.chroma2, row, 1536, r.codeC2);
  }
  if (!r.chromaSync) chroma.put(0, 4096);
  append(file, chroma.bytes());
  return file;
}

}  // namespace photocd_test
