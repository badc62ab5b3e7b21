// Which bands of a multi-band raster become the image: the rule that the
// Erdas, ER Mapper and Core IDC readers share, from the first three -Z
// values (bandSelection[0..2], below 0 when not given) and the file's band
// count.
//
//   no -Z          1 or 3 bands: all of them, in file order; any other count
//                  is message 161 naming the format and the count;
//   -Z a           band a alone (grey);
//   -Z a b c       bands a, b, c as red, green and blue;
//   -Z a b         message 160 (one band or three, never two);
//   one-band file  one band, whatever -Z gave;
//   any band chosen outside 1 to the band count: message 162 with the count.
#pragma once

#include <cstdint>

struct BandSelection {
  int32_t count = 0;            // 1 (one byte a pixel) or 3 (RGB pixels)
  int32_t bands[3] = {0, 0, 0}; // band numbers from 1; bands[0] is red or grey
};

// Fills `selection` for a file of `bandCount` bands of format `format` (its
// long name goes into message 161).  1, or 0 with message 160, 161 or 162
// pending (the selection then holds nothing).
int select_bands(BandSelection& selection, int32_t first, int32_t second, int32_t third,
                 int32_t bandCount, int format);
