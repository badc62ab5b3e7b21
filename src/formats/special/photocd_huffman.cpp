// PhotoCD residual tables and rows.
#include "photocd_huffman.h"

#include <sys/types.h>

#include <algorithm>

#include "photocd.h"
#include "stream_io.h"

namespace photocd {

namespace {

// A row's sync: at least this many ones, a 0 and a number with its top bit set.
constexpr int kSyncOnes = 23;
constexpr int kSyncNumberBits = 16;
constexpr int kSyncWindowBytes = kRowHeaderBits / 8;

int16_t entry_value(TableKind kind, int8_t key, int8_t fine) {
  const int coarse = key * (1 << kSampleShift);
  switch (kind) {
    case TableKind::FourBase:
      return static_cast<int16_t>(coarse);
    case TableKind::SixteenBaseLuma:  // a quarter of the fine byte, rounded away from 0
      return static_cast<int16_t>(coarse + (fine >= 0 ? (fine + 2) / 4 : (fine - 2) / 4));
    case TableKind::SixteenBaseChroma:
      return static_cast<int16_t>(coarse + fine);
  }
  return 0;
}

}  // namespace

HuffmanTree::HuffmanTree() : nodes_(1) {}

bool HuffmanTree::insert(int length, uint32_t code, int16_t value) {
  if (length < 1 || length > kLongestCode) return false;
  size_t at = 0;
  for (int i = 0; i < length; ++i) {
    if (nodes_[at].leaf) return false;  // a shorter code is a prefix of this one
    const int bit = (code >> (kLongestCode - 1 - i)) & 1;
    int32_t next = nodes_[at].branch[bit];
    if (next == 0) {
      next = static_cast<int32_t>(nodes_.size());
      nodes_.emplace_back();
      nodes_[at].branch[bit] = next;
    }
    at = static_cast<size_t>(next);
  }
  Node& end = nodes_[at];
  if (end.leaf || end.branch[0] != 0 || end.branch[1] != 0) return false;
  end.leaf = true;
  end.value = value;
  return true;
}

int read_table_count(FILE* in) { return std::getc(in); }

bool read_table_entries(FILE* in, int count, FILE* fine, TableKind kind, HuffmanTree& tree) {
  for (int i = 0; i <= count; ++i) {
    uint8_t entry[4];
    if (!read_exactly(in, entry, sizeof entry)) return false;
    int8_t fineValue = 0;
    if (kind != TableKind::FourBase) {
      const int c = std::getc(fine);
      if (c == EOF) return false;
      fineValue = static_cast<int8_t>(c);
    }
    const uint32_t code = uint32_t{entry[1]} << 8 | entry[2];
    if (!tree.insert(entry[0] + 1, code, entry_value(kind, static_cast<int8_t>(entry[3]), fineValue))) {
      return false;
    }
  }
  return true;
}

bool add_residual_row(int16_t* samples, int count, int step, const HuffmanTree& tree, BitReader& bits) {
  for (int i = 0; i < kRowHeaderBits; ++i) bits.take();
  const HuffmanTree::Node* nodes = tree.nodes().data();
  for (int n = 0; n < count; ++n) {
    int32_t at = 0;
    while (!nodes[at].leaf) {
      at = nodes[at].branch[bits.take()];
      if (at == 0) return false;
    }
    if (bits.ended) return false;
    int16_t& sample = samples[static_cast<size_t>(n) * step];
    sample = static_cast<int16_t>(std::clamp(sample + nodes[at].value, 0, kSampleMost));
  }
  return !bits.ended;
}

bool find_chroma_sync(BitReader& bits) {
  int ones = 0;
  for (;;) {
    const int bit = bits.take();
    if (bits.ended) return false;
    if (bit != 0) {
      ones = std::min(ones + 1, kSyncOnes);
      continue;
    }
    if (ones >= kSyncOnes) {
      uint32_t number = 0;
      for (int i = 0; i < kSyncNumberBits; ++i) number = number << 1 | static_cast<uint32_t>(bits.take());
      if (bits.ended) return false;
      if (number & 0x8000u) break;
    }
    ones = 0;
  }
  // Back to the first bit of the 40 just read: the same bit position five
  // bytes earlier, which needs that byte again unless a new byte was due.
  const off_t after = ftello(bits.stream);
  if (after < 0) return false;
  if (bits.mask == 0) return fseeko(bits.stream, after - kSyncWindowBytes, SEEK_SET) == 0;
  if (fseeko(bits.stream, after - kSyncWindowBytes - 1, SEEK_SET) != 0) return false;
  const int c = std::getc(bits.stream);
  if (c == EOF) return false;
  bits.byte = static_cast<uint8_t>(c);
  return true;
}

}  // namespace photocd
