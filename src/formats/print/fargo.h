// Fargo Primera (.prn): print jobs for Fargo Primera colour printers.  A
// job names its ribbon, then carries one panel after another (yellow,
// magenta, cyan, black), each a run of row records.  Thermal ribbons print
// one bit a pixel a panel, in narrow rows or in wide rows of 3584 two-bit
// slots; dye-sublimation ribbons print 16 levels a pixel as four bit
// planes, after a colour correction, behind the printer's own colour table
// "primera.fzp".  Thermal jobs read back; dye-sublimation jobs are
// recognised and refused.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace fargo {

constexpr int kFormat = 69;
constexpr int kMostPanels = 4;

// The records of a job.
constexpr uint8_t kRowRecord = 0x85;        // r, packed code, 0x00
constexpr uint8_t kPanelMarker = 0x86;      // '0' + panel
constexpr uint8_t kJobEnd = 0x87;
constexpr uint8_t kBitPlaneRecord = 0x88;   // + bit: 0x00, packed code, 0x00
constexpr uint8_t kWideBlankRecord = 0xA0;  // r
constexpr uint8_t kDyeDataRecord = 0xA1;
constexpr uint8_t kWideRowRecord = 0xA3;    // r, kWideRowBytes
constexpr uint8_t kJobHeader[3] = {0x1B, 0x00, 0xFF};  // then the ribbon and 'P'
constexpr uint8_t kTableFirst = 0x02;       // the third byte of a job behind its colour table

// A wide row: 3584 two-bit slots, four a byte, 300 dots per inch.
constexpr int32_t kWidePixels = 3584;
constexpr int32_t kWideRowBytes = kWidePixels / 4;
constexpr int32_t kWideSlotsPerPixelGroup = 7;
constexpr int32_t kWideGroupPixels = 512;
constexpr int32_t kThermalDpi = 200;
constexpr int32_t kWideDpi = 300;

// A record prints its row r + 1 times.
constexpr int32_t kMostRepeats = 255;

constexpr char kColourTableName[] = "primera.fzp";
constexpr char kDyeSubRefused[] = "error:  can't read dye-sub files, yet.\n";

// The slot of wide-row pixel p (0 to 3583, counted with the left offset).
inline int32_t wide_slot(int32_t pixel) {
  return (pixel % kWideGroupPixels) * kWideSlotsPerPixelGroup + pixel / kWideGroupPixels;
}
// The pixel of slot s: the inverse of wide_slot.
inline int32_t wide_pixel(int32_t slot) {
  return slot / kWideSlotsPerPixelGroup + (slot % kWideSlotsPerPixelGroup) * kWideGroupPixels;
}

// The printer's colour correction of one RGB pixel: the cyan, magenta and
// yellow ink amounts (0 to 255) in `corrected`.
void colour_correct(const uint8_t* rgb, uint8_t* corrected);

// Packs `length` bytes of a row: literal chunks 0x80 + n and n bytes,
// repeats n and the byte (n from 1 to 127); trailing zero bytes are not
// sent.  `code` holds 2 * length + 2 bytes.  Returns the code's length (0
// for a blank row).
int32_t pack_runs(const uint8_t* row, uint8_t* code, int32_t length);

}  // namespace fargo

// A job (0x1B 0x00 0xFF and a ribbon byte '0' to '?'), a job behind its
// colour table (0x1B 0x00 0x02 'K'), or a file beginning 0x9F 0x68.
int fargo_identify(const char* name);
int fargo_open_read(OpenReadArgs& args);
int fargo_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void fargo_close_read(int closeStream);
int fargo_open_write(const OpenWriteArgs& args);
int fargo_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                     int32_t count, int32_t stride);
int fargo_close_write();

extern const FormatModule fargoModule;
