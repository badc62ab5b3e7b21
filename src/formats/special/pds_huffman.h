// PDS first differences: the code tree built from the 511 counts of the
// label's encoding histogram, and the decoding of one row from one
// variable-length record (its first byte is the first pixel; each code
// then gives the difference to the previous pixel).
#pragma once

#include <cstdint>
#include <vector>

#include "pds_label.h"

constexpr int kPdsHistogramItems = 511;

class PdsHuffmanTree {
 public:
  // Builds the tree from the counts: a list kept largest count first, the
  // two last merged into a node (the last one its zero child) until one
  // is left.  1, or 0 with a message pending when every count is zero.
  int build(const uint32_t* counts);
  // Decodes one row of `width` pixels from the next record of `records`;
  // false with a read error recorded when the data runs out.
  bool decode_row(PdsRecords& records, uint8_t* row, int32_t width) const;

 private:
  struct Node {
    int32_t zero = -1, one = -1;  // children, -1 in a leaf
    int32_t value = -1;           // the histogram index of a leaf
    uint32_t count = 0;
  };
  std::vector<Node> nodes_;
  int32_t root_ = -1;
};
