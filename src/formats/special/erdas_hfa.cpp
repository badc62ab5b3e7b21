// Erdas IMAGINE: the node walk, the layer and block tables it fills, and
// the blocks of the selected layers, read a tile row at a time.
#include "erdas_hfa.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>

#include "band_raster.h"
#include "pending.h"
#include "stream_io.h"

namespace {

// Walks an IMAGINE file's node tree into tables of layers, blocks and palette entries, then serves
// image lines from the blocks those tables point to. hfa_read_tree has to run first: its NodeWalk
// fills the HfaImage that HfaTiles::open checks and keeps a pointer to. HfaTiles::read_line then
// maps a line to its tile row, loads that row's blocks for the selected layers if another row is
// held, and hands their samples on band by band. Coded blocks pass through hfa_decode_block on the
// way. Offsets and sizes come from the file, so read_at refuses a range that leaves it.
constexpr int kFormat = 19;  // Erdas LAN/GIS/IMG
constexpr int kMaxDepth = 32;  // real trees are a handful of levels deep
// Limits the buffer for one tile row of all selected layers to 1 GiB, because the block sides that
// HfaTiles::open multiplies come from the file.
constexpr int64_t kMostTileBytes = int64_t{1} << 30;
// Each of these sizes reaches just to the end of the last field read: the block table's offset,
// for one, sits at byte 18 and takes 4 bytes, hence 22.
constexpr int kLayerDataBytes = 20;
constexpr int kBlockTableDataBytes = 22;
constexpr int kColumnDataBytes = 8;
constexpr int kCodedHeaderBytes = 13;

int fail_read() { return set_io_error(kFormat, IoReadError); }

int32_t le32s(const uint8_t* p) { return static_cast<int32_t>(load_le32(p)); }

// Builds the 64 bits from the last byte down, so the result doesn't depend on the machine's byte
// order, and copies them because a pointer cast would break the aliasing rules.
double le_double(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// `size` bytes at `offset`, which must lie in the file.
bool read_at(FILE* stream, int64_t fileSize, int64_t offset, void* out, size_t size) {
  // The end is compared in 64 bits, and a range that stops exactly at the end of the file still
  // passes.
  return offset >= 0 && offset + int64_t(size) <= fileSize && fseeko(stream, offset, SEEK_SET) == 0 &&
         read_exactly(stream, out, size);
}

struct Node {
  uint32_t next = 0, child = 0, data = 0;
  std::string name, type;
};

// The layer number a layer's name holds (the number from its first digit),
// 0 when it holds none.
int64_t layer_number(const std::string& name) {
  // With no digit, the position is npos and the loop below doesn't run. "Layer_12" gives 12, and
  // "3b7" gives 3 because the first non-digit ends the number.
  const size_t digit = name.find_first_of("0123456789");
  int64_t number = 0;
  for (size_t i = digit; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
    // Clamping at every digit keeps a long string of digits from overflowing; take_layer then
    // rejects the huge number.
    number = std::min<int64_t>(number * 10 + (name[i] - '0'), INT32_MAX);
  }
  return digit == std::string::npos ? 0 : number;
}

// Maps a colour table fraction to a byte with rounding: 0.5 becomes 127.5 + 0.5 = 128. The range
// tests come first because converting an out-of-range double to an integer is undefined.
uint8_t colour_byte(double value) {
  if (!(value > 0)) return 0;  // NaN too
  if (value >= 1) return 255;
  return static_cast<uint8_t>(value * 255 + 0.5);
}

// The walk: children before siblings.  It follows the file's own offsets,
// so a node met twice (a loop), a tree deeper than any real one or more
// nodes than the file can hold ends it with a read error.
class NodeWalk {
 public:
  NodeWalk(FILE* stream, HfaImage& image, uint8_t* palette)
      : stream_(stream), image_(image), palette_(palette), mostNodes_(image.fileSize / kHfaNodeBytes) {}

  // Recursion goes down to children while the loop goes along siblings, so only the depth of the
  // tree uses stack, however many siblings there are. Offset 0 ends a sibling list.
  int walk(uint32_t offset, int depth, bool parentIsLayer) {
    if (depth > kMaxDepth) return fail_read();
    for (; offset != 0;) {
      // The set is shared by all levels of the recursion, so a link back to an ancestor is caught
      // as well as a loop among siblings.
      if (!seen_.insert(offset).second || int64_t(seen_.size()) > mostNodes_) return fail_read();
      Node node;
      if (!read_node(offset, node)) return fail_read();
      const bool isLayer = node.type == "Eimg_Layer";
      // This comes before the descent into the children, so that current_ already names this layer
      // when its block table is met below.
      if (isLayer && !take_layer(node)) return 0;
      // Only a layer's own block table: the subsampled layers (overviews)
      // below it have theirs too.
      if (node.name == "RasterDMS" && parentIsLayer && !take_block_table(node)) return 0;
      if ((node.name == "Red" || node.name == "Green" || node.name == "Blue") && !take_column(node)) return 0;
      if (node.child != 0 && !walk(node.child, depth + 1, isLayer)) return 0;
      offset = node.next;
    }
    return 1;
  }

 private:
  bool read_node(uint32_t offset, Node& node) {
    uint8_t bytes[kHfaNodeBytes];
    if (!read_at(stream_, image_.fileSize, offset, bytes, sizeof bytes)) return false;
    node.next = load_le32(bytes);
    node.child = load_le32(bytes + 12);
    node.data = load_le32(bytes + 16);
    const char* name = reinterpret_cast<const char*>(bytes + 24);
    const char* type = reinterpret_cast<const char*>(bytes + 88);
    // A name that fills its 64 bytes, or a type that fills its 32, may have no terminating zero,
    // so the length is bounded by the field.
    node.name.assign(name, strnlen(name, 64));
    node.type.assign(type, strnlen(type, 32));
    return true;
  }

  int take_layer(const Node& node) {
    ++image_.layerCount;
    const int64_t number = layer_number(node.name);
    // A numbered name decides the slot whatever the order in the file; a name without a number
    // takes its position among the layer nodes seen. So "Layer_3" goes to index 2 even when it is
    // met first.
    const int64_t index = number > 0 ? number - 1 : image_.layerCount - 1;
    if (index >= mostNodes_) return fail_read();  // more layers than the file holds nodes
    current_ = static_cast<int32_t>(index);
    if (image_.layers.size() <= size_t(index)) image_.layers.resize(size_t(index) + 1);
    uint8_t data[kLayerDataBytes];
    if (!read_at(stream_, image_.fileSize, node.data, data, sizeof data)) return fail_read();
    HfaLayer& layer = image_.layers[size_t(index)];
    layer.described = true;
    // The image-wide sides are overwritten by each layer node, so they end up as those of the last
    // one; HfaTiles::open compares the selected layers with them.
    layer.width = image_.width = le32s(data);
    layer.height = image_.height = le32s(data + 4);
    layer.pixelType = static_cast<int32_t>(load_le16(data + 10));
    layer.blockWidth = image_.blockWidth = le32s(data + 12);
    layer.blockHeight = image_.blockHeight = le32s(data + 16);
    return 1;
  }

  int take_block_table(const Node& node) {
    uint8_t data[kBlockTableDataBytes];
    if (!read_at(stream_, image_.fileSize, node.data, data, sizeof data)) return fail_read();
    const int64_t count = le32s(data);
    const int64_t table = load_le32(data + 18);
    // Checked before the allocation, so a false count can't ask for more memory than a table that
    // fits in the file would need.
    if (count < 0 || count > image_.fileSize / kHfaBlockEntryBytes) return fail_read();
    std::vector<uint8_t> entries(size_t(count) * kHfaBlockEntryBytes);
    if (!read_at(stream_, image_.fileSize, table, entries.data(), entries.size())) return fail_read();
    // The slot may not exist yet, as current_ starts at 0 before any layer has been taken.
    if (image_.layers.size() <= size_t(current_)) image_.layers.resize(size_t(current_) + 1);
    HfaLayer& layer = image_.layers[size_t(current_)];
    layer.hasTable = true;
    layer.blocks.resize(size_t(count));
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* e = entries.data() + i * kHfaBlockEntryBytes;
      layer.blocks[size_t(i)] = HfaBlock{load_le32(e + 2), le32s(e + 6), load_le16(e + 12) != 0};
    }
    return 1;
  }

  // Fills one colour of the palette from a column of doubles. Entries past the column's length, or
  // all of them when it is empty, keep what the caller put there; the palette must have room for
  // 256 triples.
  int take_column(const Node& node) {
    uint8_t data[kColumnDataBytes];
    if (!read_at(stream_, image_.fileSize, node.data, data, sizeof data)) return fail_read();
    const int32_t rows = std::min(le32s(data), 256);
    if (rows <= 0) return 1;
    uint8_t values[256 * 8];
    if (!read_at(stream_, image_.fileSize, load_le32(data + 4), values, size_t(rows) * 8)) return fail_read();
    const int plane = node.name == "Red" ? 0 : node.name == "Green" ? 1 : 2;
    for (int32_t i = 0; i < rows; ++i) palette_[3 * i + plane] = colour_byte(le_double(values + 8 * i));
    return 1;
  }

  FILE* stream_;
  HfaImage& image_;
  uint8_t* palette_;
  int64_t mostNodes_;
  int32_t current_ = 0;  // the layer being filled
  std::unordered_set<uint32_t> seen_;
};

// The values of a coded block, one a segment (or a pixel), from `offset`.
class CodedValues {
 public:
  CodedValues(const uint8_t* block, size_t size, uint32_t offset, int bits)
      : block_(block), size_(size), offset_(offset), bits_(bits) {}
  // Finds the value by its index alone, so values can be drawn independently of the segment
  // lengths. With 4 bits and offset 13, index 3 starts at bit 12, which is byte 14 shifted right
  // by 4. Returns false, without advancing, when the value would pass the end of the block.
  bool next(uint32_t& value) {
    const uint64_t bit = uint64_t(index_) * bits_;
    const uint64_t at = offset_ + bit / 8;
    const uint64_t bytes = bits_ >= 8 ? bits_ / 8 : 1;
    if (at + bytes > size_) return false;
    ++index_;
    const uint8_t* p = block_ + at;
    switch (bits_) {
      case 8:
        value = p[0];
        break;
      case 16:
        // Values of 16 and 32 bits are stored most significant byte first, unlike the fields of
        // the block's header.
        value = uint32_t{p[0]} << 8 | p[1];
        break;
      case 32:
        value = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        break;
      default:  // 1, 2, 4: from each byte's low bits up
        value = (p[0] >> (bit % 8)) & ((1u << bits_) - 1);
        break;
    }
    return true;
  }

 private:
  const uint8_t* block_;
  size_t size_;
  uint64_t offset_;
  int bits_;
  uint64_t index_ = 0;
};

}  // namespace

int hfa_read_tree(FILE* stream, HfaImage& image, uint8_t* palette) {
  if (fseeko(stream, 0, SEEK_END) != 0) return fail_read();
  image.fileSize = ftello(stream);
  uint8_t offset[4], header[12];
  // The four bytes at 16 give the offset of the header record, whose first field is the version
  // and whose third is the root node's offset.
  if (!read_at(stream, image.fileSize, 16, offset, sizeof offset) ||
      !read_at(stream, image.fileSize, load_le32(offset), header, sizeof header)) {
    return fail_read();
  }
  const int32_t version = le32s(header);
  if (version != 1) return set_error_fmt("Expected version 1 file (this is a version %d file)", version);
  NodeWalk walk(stream, image, palette);
  return walk.walk(load_le32(header + 8), 0, false);
}

bool hfa_decode_block(const uint8_t* block, size_t size, uint8_t* tile, size_t tileBytes) {
  std::memset(tile, 0, tileBytes);
  // A block too short for its header counts as decoded and leaves the tile zero; truncated data
  // further on likewise keeps what was decoded so far.
  if (size < kCodedHeaderBytes) return true;
  const uint8_t minimum = block[0];
  const int32_t segments = le32s(block + 4);
  const int bits = block[12];
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 32) return false;
  CodedValues values(block, size, load_le32(block + 8), bits);
  uint32_t value = 0;
  if (segments == -1) {  // every pixel a value
    // Values are stored as differences from the block's minimum; the sum is cut to its low byte.
    for (size_t i = 0; i < tileBytes && values.next(value); ++i) tile[i] = uint8_t(minimum + value);
    return true;
  }
  // Two positions advance side by side: lengths are read from just after the header, values from
  // the offset the header gives.
  size_t at = kCodedHeaderBytes, filled = 0;
  for (int32_t s = 0; s < segments && filled < tileBytes && at < size; ++s) {
    // A length: the top two bits of its first byte count the bytes that
    // follow, most significant first.
    const uint8_t first = block[at++];
    // The bytes 0x41 0x2C make a length of 300: the top bits 01 announce one more byte, and 1 *
    // 256 + 44 is 300.
    uint64_t length = first & 0x3F;
    for (int more = first >> 6; more > 0; --more) {
      if (at >= size) return true;
      length = length << 8 | block[at++];
    }
    if (!values.next(value)) return true;
    // A run longer than what is left of the tile is cut, which keeps the fill within the buffer.
    const size_t run = size_t(std::min<uint64_t>(length, tileBytes - filled));
    std::memset(tile + filled, uint8_t(minimum + value), run);
    filled += run;
  }
  return true;
}

int HfaTiles::open(const HfaImage& image, const BandSelection& selection) {
  image_ = &image;
  selection_ = selection;
  if (image.blockWidth <= 0 || image.blockHeight <= 0 || !band_raster_sides_fit(image.width, image.height) ||
      image.blockWidth > kBandRasterMaxSide || image.blockHeight > kBandRasterMaxSide) {
    return fail_read();
  }
  // Rounded up to count a partial last block: a width of 130 with blocks of 64 takes 3. The side
  // checks above must come first, as they rule out a zero divisor.
  blocksPerRow_ = (image.width + image.blockWidth - 1) / image.blockWidth;
  const int64_t blockRows = (image.height + image.blockHeight - 1) / image.blockHeight;
  for (int32_t k = 0; k < selection.count; ++k) {
    // A band number of 0 wraps to a huge index here and fails the next test.
    const size_t index = size_t(selection.bands[k] - 1);
    if (index >= image.layers.size()) return fail_read();
    const HfaLayer& layer = image.layers[index];
    // All selected layers must share one geometry, because read_line uses a single tile size and
    // block count for them. A table may list more blocks than the image needs, but not fewer.
    if (!layer.described || !layer.hasTable || layer.width != image.width || layer.height != image.height ||
        layer.blockWidth != image.blockWidth || layer.blockHeight != image.blockHeight ||
        int64_t(layer.blocks.size()) < blocksPerRow_ * blockRows) {
      return fail_read();
    }
    if (layer.pixelType != kHfaPixelU8) {
      return set_error("Only Erdas IMAGINE layers of unsigned 8-bit pixels can be read.\n");
    }
  }
  const int64_t tileBytes = int64_t{image.blockWidth} * image.blockHeight;
  if (tileBytes * blocksPerRow_ * selection.count > kMostTileBytes) return set_io_error(kFormat, IoNoMemoryReading);
  tileBytes_ = size_t(tileBytes);
  tiles_.assign(tileBytes_ * size_t(blocksPerRow_) * size_t(selection.count), 0);
  return 1;
}

bool HfaTiles::load_block(FILE* stream, const HfaBlock& block, uint8_t* tile) {
  const int64_t fileSize = image_->fileSize;
  // A raw block is read at the full tile size; its stored size isn't consulted.
  if (!block.coded) return read_at(stream, fileSize, block.offset, tile, tileBytes_);
  if (block.size < 0 || block.offset >= fileSize) return false;
  // No coding of a tile takes more than 8 bytes a pixel.
  const int64_t stored = std::min({block.size, fileSize - block.offset, int64_t(tileBytes_) * 8 + 64});
  // The buffer is kept between blocks, so its capacity is reused.
  coded_.resize(size_t(stored));
  return read_at(stream, fileSize, block.offset, coded_.data(), coded_.size()) &&
         hfa_decode_block(coded_.data(), coded_.size(), tile, tileBytes_);
}

bool HfaTiles::load_tile_row(FILE* stream, int32_t tileRow) {
  for (int32_t k = 0; k < selection_.count; ++k) {
    const HfaLayer& layer = image_->layers[size_t(selection_.bands[k] - 1)];
    for (int32_t c = 0; c < blocksPerRow_; ++c) {
      const HfaBlock& block = layer.blocks[size_t(int64_t{tileRow} * blocksPerRow_ + c)];
      uint8_t* tile = tiles_.data() + (size_t(k) * blocksPerRow_ + c) * tileBytes_;
      if (!load_block(stream, block, tile)) return false;
    }
  }
  // Set only once every tile is in place, because read_line trusts this number to skip loading.
  loadedRow_ = tileRow;
  return true;
}

bool HfaTiles::read_line(FILE* stream, int32_t line, int32_t width, uint8_t* row) {
  const int32_t blockWidth = image_->blockWidth;
  const int32_t tileRow = line / image_->blockHeight;
  if (tileRow != loadedRow_ && !load_tile_row(stream, tileRow)) {
    // A failed load may have overwritten some tiles of the row held before, so no row counts as
    // loaded and the next call starts afresh.
    loadedRow_ = -1;
    fail_read();
    return false;
  }
  const size_t inTile = size_t(line % image_->blockHeight) * size_t(blockWidth);
  for (int32_t k = 0; k < selection_.count; ++k) {
    for (int32_t c = 0; c < blocksPerRow_; ++c) {
      const int32_t x = c * blockWidth;
      // The last block usually reaches past the image's right edge, and `width` may be less than
      // the image's, so only the part inside is taken; later columns are then skipped.
      const int32_t n = std::min(blockWidth, width - x);
      if (n <= 0) break;
      const uint8_t* tile = tiles_.data() + (size_t(k) * blocksPerRow_ + c) * tileBytes_ + inTile;
      place_band_samples(tile, n, selection_, k, row + int64_t{x} * selection_.count);
    }
  }
  return true;
}
