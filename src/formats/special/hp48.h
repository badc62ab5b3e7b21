// HP-48sx graphic objects (GROB): bilevel rows, first pixel in bit 0, a set
// bit dark; as the calculator's binary object file ("HPHP48-", a prolog,
// the size in nibbles, height and width) or as its text transfer form
// ("%%HP" line, "GROB width height " and two hexadecimal digits a byte,
// the low four bits first).
#pragma once

#include <cstdint>

#include "format_module.h"

namespace hp48 {

constexpr int kFormat = 60;
constexpr int kBinaryForm = 0, kTextForm = 1;
constexpr int kBinaryHeaderBytes = 18;
constexpr char kBinarySignature[] = "HPHP48-A";
constexpr uint8_t kGrobProlog[2] = {0x1E, 0x2B};
constexpr char kTextFirstLine[] = "%%HP:;\r\n";
// The binary header's fields: the height in 16 bits, the width and the
// object's size in nibbles in 20.
constexpr int64_t kMostHeight = 0xFFFF, kMostWidth = 0xFFFFF, kMostNibbles = 0xFFFFF;
// The digits a size of the text form may have.
constexpr int kMostSizeDigits = 19;
// How far the reader looks for "GROB" and the sizes in a text form.
constexpr int kMostTextHeaderBytes = 4096;
// -Z 2: the two halves of the object are the light and the dark plane of
// a four-grey picture.
constexpr int32_t kGreyChoice = 2;

inline int64_t row_bytes(int64_t width) { return (width + 7) / 8; }
// The object's size in nibbles: its pixel bytes and 15 of prolog and sizes.
inline int64_t object_nibbles(int64_t width, int64_t height) { return row_bytes(width) * 2 * height + 15; }

}  // namespace hp48

// The value of a hexadecimal digit, either case; 0 for any other character.
int hp48_hex_digit(int character);

// Begins with "HPHP48" or "%%HP".
int hp48_identify(const char* name);
int hp48_open_read(OpenReadArgs& args);
int hp48_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void hp48_close_read(int closeStream);
int hp48_open_write(const OpenWriteArgs& args);
int hp48_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                    int32_t count, int32_t stride);
int hp48_close_write();

extern const FormatModule hp48Module;
