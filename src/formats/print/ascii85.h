// One group of ASCII85 text, as the PostScript and PDF writers carry
// binary image data.
#pragma once

#include <cstdint>
#include <cstring>

// The text of `count` (1 to 4) bytes, missing ones taken as 0: "z" for
// four zero bytes, else the first count + 1 of its five base-85 digits.
// Returns the characters written to `text` (at most 5).
inline int ascii85_group(const uint8_t* group, int count, char* text) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | (i < count ? group[i] : 0u);
  if (count == 4 && value == 0) {
    text[0] = 'z';
    return 1;
  }
  char digits[5];
  for (int i = 4; i >= 0; --i) {
    digits[i] = static_cast<char>('!' + value % 85);
    value /= 85;
  }
  std::memcpy(text, digits, static_cast<size_t>(count) + 1);
  return count + 1;
}
