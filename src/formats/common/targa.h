// Targa (.tga): colour-mapped, true-colour and grey images, uncompressed or
// run-length coded, with the version 2 extension area and footer.
#pragma once

#include <cstdint>

#include "format_module.h"

namespace targa {

constexpr int kHeaderSize = 18;
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
constexpr char kSignature[18] = "TRUEVISION-XFILE.";  // with its zero byte: 18 bytes
constexpr int kMaxSide = 65535;                      // the header's 16-bit fields

// Offsets within the extension area.
constexpr int kExtAspect = 474;
constexpr int kExtSoftwareId = 426;
constexpr int kExtSoftwareVersion = 467;
constexpr int kExtScanLineTable = 490;

// A 62-byte image ID beginning with this value carries the pixel aspect.
constexpr int kAspectIdLength = 62;
constexpr int kAspectIdTag = 142;

enum ImageType : int {
  TypeNoImage = 0,
  TypeMapped = 1,
  TypeTrueColour = 2,
  TypeGrey = 3,
  TypeRleMapped = 9,
  TypeRleTrueColour = 10,
  TypeRleGrey = 11,
};

constexpr uint8_t kTopDownBit = 0x20;
constexpr uint8_t kInterleaveBits = 0xC0;

inline bool is_run_length(int type) { return type >= TypeRleMapped; }
inline bool is_true_colour(int type) { return type == TypeTrueColour || type == TypeRleTrueColour; }
inline int bytes_per_pixel(int depth) { return (depth + 7) / 8; }

// One 15- or 16-bit pixel (0RRRRRGGGGGBBBBB, low byte first) to 8-bit
// components.
inline void widen_16(uint8_t low, uint8_t high, uint8_t* rgb) {
  const int value = low | (high << 8);
  const int parts[3] = {(value >> 10) & 31, (value >> 5) & 31, value & 31};
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>((parts[c] << 3) | (parts[c] >> 2));
}

}  // namespace targa

int targa_identify(const char* name);
int targa_open_read(OpenReadArgs& args);
int targa_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void targa_close_read(int closeStream);
int targa_set_output_type(int32_t type, int32_t* extra);
int targa_open_write(const OpenWriteArgs& args);
int targa_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition,
                     int32_t width, int32_t count, int32_t stride);
int targa_close_write();

extern const FormatModule targaModule;
