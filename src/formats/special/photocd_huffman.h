// The Huffman-coded residual rows of the PhotoCD 4Base and 16Base sizes:
// the code tables, the bit reader over a residual stream, the decoding of
// one row and the search for the first row of the 16Base chroma data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace photocd {

// What a table's entries decode to, in sample units (byte values times 64).
enum class TableKind {
  FourBase,         // key x 64
  SixteenBaseLuma,  // key x 64 plus the fine byte rounded to a quarter
  SixteenBaseChroma,  // key x 64 plus the fine byte
};

// A prefix code of up to 16 bits a code.  Codes that would make it
// ambiguous are refused, so every walk from the root ends on one leaf or
// leaves the tree.
class HuffmanTree {
 public:
  static constexpr int kLongestCode = 16;

  HuffmanTree();
  // Adds the code made of the top `length` bits of the 16-bit `code`.
  // False when `length` is not 1 to 16, or the code ends on or passes
  // through an existing code, or ends where longer codes go on.
  bool insert(int length, uint32_t code, int16_t value);

  struct Node {
    int32_t branch[2] = {0, 0};  // 0: no branch (the root is never a branch)
    int16_t value = 0;
    bool leaf = false;
  };
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  std::vector<Node> nodes_;  // nodes_[0] is the root
};

// Bits of a stream, most significant first, read one byte at a time.
struct BitReader {
  FILE* stream = nullptr;
  uint8_t byte = 0;
  uint8_t mask = 0;  // the next bit of `byte`; 0 when a new byte is due
  bool ended = false;  // a bit was asked for past the end of the stream

  // The next bit, or 0 with `ended` set past the end of the stream.
  int take() {
    if (mask == 0) {
      const int next = getc_unlocked(stream);
      if (next == EOF) {
        ended = true;
        return 0;
      }
      byte = static_cast<uint8_t>(next);
      mask = 0x80;
    }
    const int bit = (byte & mask) != 0;
    mask >>= 1;
    return bit;
  }
};

// The count byte that begins a table: entries minus 1, or -1 at the end of
// the stream.
int read_table_count(FILE* in);
// Reads the `count` + 1 entries of a table from `in` into `tree`, each with
// one fine byte from `fine` for the 16Base kinds.  False when the data ends
// first or a code does not fit the tree.
bool read_table_entries(FILE* in, int count, FILE* fine, TableKind kind, HuffmanTree& tree);

// Adds one residual row to `count` samples `step` apart: the row's header
// bits are dropped, then each code's value is added to its sample, which
// stays within 0..16383.  False when a code leaves the tree or the data
// ends before the row does.
bool add_residual_row(int16_t* samples, int count, int step, const HuffmanTree& tree, BitReader& bits);

// Moves `bits` (on its stream's position) to the start of the first row of
// the 16Base chroma data: the 40 bits that end with a run of at least 23
// ones, a 0 and a 16-bit number whose top bit is set.  False when the
// stream ends first.
bool find_chroma_sync(BitReader& bits);

}  // namespace photocd
