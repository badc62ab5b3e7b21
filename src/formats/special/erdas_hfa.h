// Erdas IMAGINE (HFA) files, little-endian throughout: the header tag and
// record, the tree of nodes (next sibling, previous, parent, first child,
// data offset and size, a 64-byte name and a 32-byte type), the layers
// ("Eimg_Layer" nodes) with their block tables ("RasterDMS" children), the
// colour table columns ("Red", "Green", "Blue") and the blocks, stored
// whole or run-length coded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "band_selection.h"

constexpr char kHfaHeaderTag[] = "EHFA_HEADER_TAG";  // 16 bytes with its zero
constexpr int kHfaNodeBytes = 120;   // the fields a node is read by
constexpr int kHfaBlockEntryBytes = 14;
constexpr int32_t kHfaPixelU8 = 3;   // the layer's pixel type of unsigned bytes

struct HfaBlock {
  int64_t offset = 0;
  int64_t size = 0;    // the stored bytes
  bool coded = false;  // run-length coded
};

struct HfaLayer {
  bool described = false;  // its Eimg_Layer data was read
  int32_t width = 0, height = 0, blockWidth = 0, blockHeight = 0;
  int32_t pixelType = -1;
  bool hasTable = false;
  std::vector<HfaBlock> blocks;  // row by row of blocks
};

struct HfaImage {
  int64_t fileSize = 0;
  int32_t layerCount = 0;  // the Eimg_Layer nodes seen
  int32_t width = 0, height = 0, blockWidth = 0, blockHeight = 0;  // of the last layer node
  std::vector<HfaLayer> layers;  // by layer number - 1
};

// Reads the header of the IMAGINE file open on `stream` and walks its node
// tree into `image`, putting colour table columns into `palette`.  1, or 0
// with a message pending.
int hfa_read_tree(FILE* stream, HfaImage& image, uint8_t* palette);

// The reader of the selected layers' blocks, one tile row at a time.
class HfaTiles {
 public:
  // Checks the selected layers against the image and makes the tile
  // buffers; 0 with a message pending.
  int open(const HfaImage& image, const BandSelection& selection);
  // Puts image line `line` of the selected layers into `row`
  // (selection.count bytes a pixel), loading the tile row it lies in when
  // needed.  False after a read error (recorded).
  bool read_line(FILE* stream, int32_t line, int32_t width, uint8_t* row);

 private:
  bool load_tile_row(FILE* stream, int32_t tileRow);
  bool load_block(FILE* stream, const HfaBlock& block, uint8_t* tile);

  const HfaImage* image_ = nullptr;
  BandSelection selection_;
  int32_t blocksPerRow_ = 0;
  int32_t loadedRow_ = -1;
  size_t tileBytes_ = 0;
  std::vector<uint8_t> tiles_;  // selected band k, block column c at (k * blocksPerRow + c) * tileBytes
  std::vector<uint8_t> coded_;  // one coded block as stored
};

// Decodes the run-length coded block `block` (`size` bytes) into a tile of
// `tileBytes` pixels, which it clears first.  Decoding stops at the end of
// the block or of the tile.  False for a value width that has no decoding.
bool hfa_decode_block(const uint8_t* block, size_t size, uint8_t* tile, size_t tileBytes);
