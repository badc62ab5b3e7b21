// The first-difference code tree of PDS images and its row decoder.
#include "pds_huffman.h"

#include "pending.h"

namespace {

// Where a node of `count` goes in a list held largest count first: a leaf
// before the nodes of its own count (so equal leaves stand in descending
// index order), a merged node after them (so it is merged sooner).
template <typename Nodes>
size_t list_position(const std::vector<int32_t>& list, const Nodes& nodes, uint32_t count, bool merged) {
  size_t at = 0;
  while (at < list.size() && (merged ? nodes[size_t(list[at])].count >= count : nodes[size_t(list[at])].count > count)) {
    ++at;
  }
  return at;
}

}  // namespace

int PdsHuffmanTree::build(const uint32_t* counts) {
  nodes_.clear();
  nodes_.reserve(2 * kPdsHistogramItems);
  std::vector<int32_t> list;
  for (int32_t j = 0; j < kPdsHistogramItems; ++j) {
    if (counts[j] == 0) continue;
    nodes_.push_back(Node{-1, -1, j, counts[j]});
    list.insert(list.begin() + ptrdiff_t(list_position(list, nodes_, counts[j], false)), int32_t(nodes_.size() - 1));
  }
  if (list.empty()) return set_error("ack! every single encoding histogram entry was zero!\n");
  while (list.size() > 1) {
    const int32_t zero = list.back();
    const int32_t one = list[list.size() - 2];
    list.resize(list.size() - 2);
    const uint32_t sum = nodes_[size_t(zero)].count + nodes_[size_t(one)].count;
    nodes_.push_back(Node{zero, one, -1, sum});
    list.insert(list.begin() + ptrdiff_t(list_position(list, nodes_, sum, true)), int32_t(nodes_.size() - 1));
  }
  root_ = list[0];
  return 1;
}

bool PdsHuffmanTree::decode_row(PdsRecords& records, uint8_t* row, int32_t width) const {
  // Every row starts at a record of its own.
  records.drop_record();
  uint8_t previous = 0;
  if (width <= 0 || !records.next_byte(previous)) return width <= 0;
  row[0] = previous;
  uint8_t byte = 0;
  int bitsLeft = 0;
  for (int32_t x = 1; x < width; ++x) {
    const Node* node = &nodes_[size_t(root_)];
    while (node->value < 0) {
      if (bitsLeft == 0) {
        if (!records.next_byte(byte)) return false;
        bitsLeft = 8;
      }
      --bitsLeft;
      node = &nodes_[size_t((byte >> bitsLeft) & 1 ? node->one : node->zero)];
    }
    previous = uint8_t(previous - (node->value + 1));
    row[x] = previous;
  }
  return true;
}
