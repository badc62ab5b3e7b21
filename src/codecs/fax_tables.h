// Code tables and reference-row helpers shared by the fax decoder and
// encoder.  Not for use outside src/codecs/fax_*.cpp.
#pragma once

#include <cstdint>
#include <new>

#include "fax.h"
#include "pending.h"

namespace fax {

enum Colour : int { White = 0, Black = 1 };

// One code of the Modified Huffman lists: the bits as a number and their count.
struct Code {
  uint16_t bits;
  uint8_t length;
};

// What a run-code lookup found.
enum RunKind : uint8_t {
  RunTerminating = 0,  // `run` 0 to 63 ends the run
  RunMakeUp = 1,       // `run` 64 to 2560; a code of the same colour follows
  RunLonger = 2,       // first level only: look at 13 bits
  RunNoCode = 3,       // no code begins with these bits
};

struct RunLookup {
  int16_t run;
  uint8_t length;
  RunKind kind;
};

enum TwoDMode : uint8_t {
  ModePass,
  ModeHorizontal,
  ModeVertical0,
  ModeVerticalRight1,
  ModeVerticalRight2,
  ModeVerticalRight3,
  ModeVerticalLeft1,
  ModeVerticalLeft2,
  ModeVerticalLeft3,
  ModeExtension2D,  // 0000001, three extension bits follow
  ModeNoCode,       // 0000000: a longer code, fill or an EOL
};

struct ModeLookup {
  TwoDMode mode;
  uint8_t length;
};

constexpr int kFirstLevelBits = 8;
constexpr int kLongestRunCode = 13;
constexpr int kModeLookupBits = 7;
constexpr int kEolLength = 12;

struct Tables {
  // Encoding: terminating codes by run, make-up codes by run / 64 - 1 (the
  // colour's own up to 1728, the shared extended ones from 1792 to 2560).
  Code terminating[2][64];
  Code makeUp[2][40];
  // Decoding: the next 8 bits, then for longer codes the next 13.
  RunLookup firstLevel[2][1 << kFirstLevelBits];
  RunLookup secondLevel[2][1 << kLongestRunCode];
  ModeLookup modes[1 << kModeLookupBits];
  Code modeCodes[ModeNoCode];  // by TwoDMode, for encoding
  // Byte maps for the two bit orders.
  uint8_t identity[256];
  uint8_t reversed[256];
};

// Built when the program starts; no coder runs before that.
extern const Tables codeTables;
inline const Tables& tables() { return codeTables; }

// Vertical mode offsets a1 - b1, indexed by TwoDMode.
inline int vertical_offset(TwoDMode mode) {
  switch (mode) {
    case ModeVerticalRight1: return 1;
    case ModeVerticalRight2: return 2;
    case ModeVerticalRight3: return 3;
    case ModeVerticalLeft1: return -1;
    case ModeVerticalLeft2: return -2;
    case ModeVerticalLeft3: return -3;
    default: return 0;
  }
}

// A row as the positions where its colour changes: even entries start
// black runs, odd entries start white runs.  A reference row is followed by
// kSentinels copies of the width, so searches stop without bounds tests.
constexpr int kSentinels = 3;

inline void close_reference(int32_t* changes, int32_t count, int32_t width) {
  for (int i = 0; i < kSentinels; ++i) changes[count + i] = width;
}

// b1 for a0 of colour `colour`: the first change on the reference row
// after a0 that starts a run of the opposite colour; at a0 = 0 a white a0
// takes a change at 0.  `from` is the b1 index of the previous step: a0
// never moves back, so the answer lies at from - 1 or later.  Only for
// a0 < width.
inline int32_t find_b1(const int32_t* reference, int32_t from, int32_t a0, int colour) {
  if (colour == White && a0 == 0) return 0;
  int32_t i = from > 0 ? from - 1 : 0;
  i += (i & 1) != colour;
  while (reference[i] <= a0) i += 2;
  return i;
}
// The state record of a decoder or encoder for rows of `width` pixels, or
// null after setting the pending message.
template <typename Record>
Record* new_coder_record(int32_t width) {
  if (width < 1 || width > kFaxMaxWidth) {
    set_error_fmt("fax row width %d is out of range\n", width);
    return nullptr;
  }
  Record* record = new (std::nothrow) Record;
  if (!record) {
    set_error("out of memory\n");
    return nullptr;
  }
  record->width = width;
  record->rowBytes = (width + 7) / 8;
  return record;
}

}  // namespace fax
