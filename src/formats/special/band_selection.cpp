// The band choice of the multi-band rasters from the -Z values.
#include "band_selection.h"

#include "format_module.h"
#include "pending.h"

namespace {

bool given(int32_t value) { return value >= 0; }

}  // namespace

int select_bands(BandSelection& selection, int32_t first, int32_t second, int32_t third,
                 int32_t bandCount, int format) {
  BandSelection chosen;
  if (!given(first)) {
    if (bandCount != 1 && bandCount != 3) {
      selection = BandSelection{};
      return set_error_msg_str_int(MsgBandsNeedZ, formatTable[format].longName, bandCount);
    }
    chosen.count = bandCount;
    for (int32_t k = 0; k < bandCount; ++k) chosen.bands[k] = k + 1;
  } else if (given(second) && !given(third)) {
    selection = BandSelection{};
    return set_error_msg(MsgOneOrThreeBands);
  } else {
    chosen.count = given(second) ? 3 : 1;
    chosen.bands[0] = first;
    chosen.bands[1] = second;
    chosen.bands[2] = third;
  }
  if (bandCount == 1) chosen.count = 1;
  // A band number of 0 names no band at all: it is refused like one past
  // the last, rather than read from before the first band.
  for (int32_t k = 0; k < chosen.count; ++k) {
    if (chosen.bands[k] < 1 || chosen.bands[k] > bandCount) {
      selection = BandSelection{};
      return set_error_msg_int(MsgOnlyBands, bandCount);
    }
  }
  for (int32_t k = chosen.count; k < 3; ++k) chosen.bands[k] = 0;
  selection = chosen;
  return 1;
}
