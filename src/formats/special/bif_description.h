// The BIF description: a keyword text that gives the layout of headerless
// raster data in one or three data files.  Its first line is skipped; every
// other line is empty, a '#' comment or begins with a keyword (matched
// without regard to case over the keyword's own length, the value being the
// rest of the line).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace bif {

// Lines are read in pieces of at most this many characters.
constexpr int kLineSize = 80;
constexpr int kMostFileNames = 3;
// A description is a few lines; one that goes on beyond this many pieces
// of a line (a device, a file of NULs) is not one.
constexpr int32_t kMostDescriptionPieces = int32_t{1} << 16;

enum class Fax { None, Group3, Group4 };

// What a description says; -1 where it says nothing.
struct Description {
  std::string fileNames[kMostFileNames];
  int32_t fileNameCount = 0;  // "filename" lines, also those beyond the third
  int32_t width = -1, height = -1;
  int64_t header = 0;
  int32_t channels = -1;
  int32_t order = -1;
  int64_t leftPadding = 0, rightPadding = 0;
  bool upsideDown = false;
  int32_t interleave = 0;
  Fax fax = Fax::None;
  bool ascii = false;       // "format ascii": decimal text, which the reader cannot take
  bool bitReversal = false; // Group 4 data with its first bit in the most significant bit
  int32_t bitsPerPixel = 0;
  bool littleEndian = false;
  bool lsbFirst = false;    // 1-bit data: the first pixel in the least significant bit
  bool isSigned = false;
};

// Reads the description from `in`.  0 with the message pending (an unknown
// keyword, an order word with other letters, a read error).
int parse_description(FILE* in, Description& d);

// The order code of an order word: one decimal digit a letter (r 0, g 1,
// b 2, a 3), blanks skipped, so "rgb" is 12 and "bgr" 210.  0 with the
// message pending for another letter or more than four letters.
int parse_order(const char* word, int32_t& code);

}  // namespace bif
