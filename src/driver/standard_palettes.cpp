// The fixed palettes installed for bilevel, grey, 4-, 8-, 16-, 20- and
// 256-colour output.
#include <algorithm>
#include <cstring>

#include "palette.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kEgaColours[16] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};

constexpr uint8_t kGreyLevels[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};

// Six-bit levels for nine ramps. The rows come in three groups with peaks 63, 28 and 16; within a
// group the lowest level rises, which makes the hues paler.
constexpr uint8_t kRampLevels[9][5] = {
    {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
    {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
    {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};

// Level indexes (into a ramp's five levels) of the 24 hues, blue through
// magenta, red, yellow, green and cyan back towards blue.
constexpr uint8_t kHueSteps[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};

// These ten colours fill indexes 0 to 9 of the 20-colour palette, and kSystemHigh fills 246 to
// 255.
constexpr Rgb kSystemLow[10] = {{0, 0, 0},     {191, 0, 0},     {0, 191, 0},   {191, 191, 0},
                                {0, 0, 191},   {191, 0, 191},   {0, 191, 191}, {192, 192, 192},
                                {192, 220, 192}, {164, 200, 240}};
constexpr Rgb kSystemHigh[10] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},
                                 {0, 255, 0},     {255, 255, 0},   {0, 0, 255},     {255, 0, 255},
                                 {0, 255, 255},   {255, 255, 255}};

// Black, red, green, blue, yellow, magenta, cyan, white.
constexpr Rgb kPrimaryMasks[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                  {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
// The same with cyan before magenta.
constexpr Rgb kDisplayEight[8] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                  {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};

// Widens 0..63 to the full 0..255 by adding the top bits at the bottom: 63 becomes 252 + 3 = 255,
// and 32 becomes 130. Plain multiplication by 4 would stop at 252.
uint8_t widen6(uint8_t v) { return static_cast<uint8_t>(v * 4 + v / 16); }

void put(uint8_t* palette, int index, Rgb c) {
  palette[3 * index] = c.r;
  palette[3 * index + 1] = c.g;
  palette[3 * index + 2] = c.b;
}

// Builds 16 EGA colours, 16 greys and 9 x 24 = 216 hue entries. That makes 248, and the last 8 are
// black.
void make_display_default(uint8_t* palette /* 768 */) {
  int i = 0;
  for (Rgb c : kEgaColours) put(palette, i++, c);
  for (uint8_t level : kGreyLevels) {
    const uint8_t v = widen6(level);
    put(palette, i++, {v, v, v});
  }
  for (const auto& levels : kRampLevels) {
    for (const auto& hue : kHueSteps) {
      put(palette, i++, {widen6(levels[hue[0]]), widen6(levels[hue[1]]), widen6(levels[hue[2]])});
    }
  }
  while (i < 256) put(palette, i++, {0, 0, 0});
}

void copy_display_default(int32_t count, uint8_t* palette) {
  uint8_t full[768];
  make_display_default(full);
  // The full table is built aside so that a caller with a short palette gets just its first count
  // entries written. Counts outside 0 to 256 are clamped.
  std::memcpy(palette, full, static_cast<size_t>(std::clamp(count, 0, 256)) * 3);
}

void make_grey_ramp(int32_t count, uint8_t* palette) {
  count = std::min(count, 256);
  // A single entry is black and handled apart, because the formula below divides by count - 1.
  // Zero or negative counts write nothing.
  if (count == 1) put(palette, 0, {0, 0, 0});
  for (int32_t i = 0; count > 1 && i < count; ++i) {
    // Half the divisor is added for rounding. Four levels give 0, 85, 170 and 255; three give 0,
    // 128 and 255.
    const auto v = static_cast<uint8_t>(((count - 1) / 2 + 255 * i) / (count - 1));
    put(palette, i, {v, v, v});
  }
}

void make_primaries(int32_t count, uint8_t* palette) {
  const auto scaled = [](Rgb mask, uint8_t level) {
    return Rgb{static_cast<uint8_t>(mask.r * level), static_cast<uint8_t>(mask.g * level),
               static_cast<uint8_t>(mask.b * level)};
  };
  if (count == 8) {
    for (int i = 0; i < 8; ++i) put(palette, i, scaled(kPrimaryMasks[i], 255));
    return;
  }
  // Any count but 8 writes 16 entries, so the palette needs 48 bytes. Indexes 0 to 7 are
  // half-bright, 8 is light grey, and 9 to 15 are the bright colours; bright black is skipped
  // because its place holds the grey.
  for (int i = 0; i < 8; ++i) put(palette, i, scaled(kPrimaryMasks[i], 127));
  put(palette, 8, {192, 192, 192});
  for (int i = 1; i < 8; ++i) put(palette, 8 + i, scaled(kPrimaryMasks[i], 255));
}

void make_display_palette(int32_t count, uint8_t* palette) {
  if (count == 8) {
    for (int i = 0; i < 8; ++i) put(palette, i, kDisplayEight[i]);
  } else if (count == 16) {
    copy_display_default(16, palette);
  } else if (count == 20) {
    // The colours go to both ends of a 256-entry table, so palette must have room for 768 bytes
    // although count is 20. Entries 10 to 245 are left as they were, as is the whole palette for
    // counts not handled here.
    for (int i = 0; i < 10; ++i) put(palette, i, kSystemLow[i]);
    for (int i = 0; i < 10; ++i) put(palette, 246 + i, kSystemHigh[i]);
  }
}

}  // namespace

// kind selects the family: 0 the display default, 1 four fixed colours whatever count says, 2
// greys, 3 primaries, 4 display palettes. Other kinds leave the palette untouched.
void make_standard_palette(int32_t kind, int32_t count, uint8_t* palette) {
  switch (kind) {
    case 0:
      if (count >= 3) {
        copy_display_default(count, palette);
      } else {
        put(palette, 0, {0, 0, 0});
        if (count >= 1) put(palette, 1, {255, 255, 255});
      }
      break;
    case 1:
      put(palette, 0, {0, 0, 0});
      put(palette, 1, {0, 255, 255});
      put(palette, 2, {255, 0, 255});
      put(palette, 3, {255, 255, 255});
      break;
    case 2:
      make_grey_ramp(count, palette);
      break;
    case 3:
      make_primaries(count, palette);
      break;
    case 4:
      make_display_palette(count, palette);
      break;
    default:
      break;
  }
}

bool palette_is_grey(int32_t colours, const uint8_t* palette) {
  // True colour input has a count of 0 or less and no palette to judge, so it is not grey.
  if (colours <= 0) return false;
  for (int32_t i = 0; i < colours; ++i) {
    const uint8_t* e = palette + 3 * i;
    if (e[0] != e[1] || e[1] != e[2]) return false;
  }
  return true;
}
