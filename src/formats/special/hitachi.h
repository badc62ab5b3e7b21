// Hitachi Raster (.hrf): CAD layers of bilevel tiles.  A file header points
// at the first layer record; each record gives the layer's size, its tile
// grid and its tile table and points at the next record.  A tile is a
// stack of byte-coded rows.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace hitachi {

constexpr int kFormat = 63;
constexpr char kTag[] = "CADC/KR RST     ";
constexpr int kTagSize = 16;

// File header (numbers little-endian, the version big-endian).
constexpr int kVersionAt = 16;
constexpr int kDirectoryAt = 256;   // ten 32-bit numbers
constexpr int kFirstLayerAt = 280;
constexpr int kFileHeaderSize = 284;  // what the reader needs of it
constexpr uint32_t kVersion0200 = 0x30323030;  // "0200": layers with grid offsets
constexpr uint32_t kVersion0300 = 0x30333030;  // "0300": several layers

// A layer record at L: 16-bit A, then fields counted from
// P = L + 2 + (A & 0xFFFD).
constexpr uint32_t kSkipMask = 0xFFFD;
constexpr int kHeightAt = 50;       // 32 bits
constexpr int kWidthAt = 54;        // 32 bits
constexpr int kXResolutionAt = 58;
constexpr int kYResolutionAt = 60;
constexpr int kXUnitAt = 62;
constexpr int kYUnitAt = 64;
constexpr uint32_t kDotsPerInch = 32;
constexpr int kAcrossAt = 82;
constexpr int kDownAt = 84;
constexpr int kTileWidthAt = 86;    // 32 bits
constexpr int kTileHeightAt = 90;   // 32 bits
constexpr int kTileTableAt = 94;    // 32 bits
constexpr int kXOffsetAt = 98;
constexpr int kYOffsetAt = 100;
constexpr int kNextLayerAt = 110;   // 32 bits, 0 = none
constexpr int kLayerFieldsSize = 114;

// Tile table: 4 bytes, then a 32-bit offset and 2 bytes a tile; a tile's
// rows begin 4 bytes after its offset.
constexpr int kTableLead = 4;
constexpr int kTableEntrySize = 6;
constexpr int kTileHeaderSize = 4;

// Row codes: the top three bits of the first byte; the low five bits are
// a count of bytes (of 8 pixels), widened by the next byte in the long
// forms.
constexpr uint8_t kBlack = 0x00, kBlackLong = 0x20, kNoPixels = 0x40, kLiteral = 0x80, kLiteralLong = 0xA0,
                  kWhite = 0xC0, kWhiteLong = 0xE0;
constexpr int32_t kMaxShortCount = 31;

// What the writer makes: one layer of tiles of 400 x 320 pixels.
constexpr int32_t kTileWidth = 400;
constexpr int32_t kTileHeight = 320;
constexpr int32_t kTileRowBytes = kTileWidth / 8;
constexpr int kLayerRecordAt = 2368;
constexpr int kLayerSkip = 24;           // A of the record written
constexpr int kEndFieldAt = 138;         // of the record: the file's end position
constexpr int kRecordSize = 142;         // with the end position
constexpr int kTableOffsetField = 120;   // of the record
constexpr int kFirstTileAt = kLayerRecordAt + kRecordSize;

constexpr int64_t kMaxSide = int64_t{1} << 24;

}  // namespace hitachi

int hitachi_identify(const char* name);
// The layer is the first -Z value (1 when not given or below 1).
int hitachi_open_read(OpenReadArgs& args);
int hitachi_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void hitachi_close_read(int closeStream);
int hitachi_open_write(const OpenWriteArgs& args);
int hitachi_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                       int32_t count, int32_t stride);
int hitachi_close_write();

extern const FormatModule hitachiModule;
