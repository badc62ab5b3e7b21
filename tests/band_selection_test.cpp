// The band choice of the multi-band rasters: which bands the -Z values and
// a file's band count give, and the refusals with their texts.
#include "band_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format.h"
#include "pending.h"

namespace {

// Runs select_bands over a table of three -Z values and a band count, and compares the outcome
// with the bands or the refusal that the row expects. The text of a refusal comes back through the
// global pendingText, so a case has to start with that text cleared. The last clear leaves nothing
// behind for a later test in the same process.
constexpr int kErdas = 19;

TEST(BandSelection, ZValuesAndBandCounts) {
  const std::string chooseBands =
      "You are reading an Erdas LAN/GIS/IMG image with 2 bands.  You must use the -Z\n"
      "option to tell Korvane which bands to read (see the documentation\n"
      "for more information).\n";
  struct Case {
    const char* what;
    std::vector<int32_t> z;  // -1 where not given
    int32_t bandCount;
    std::vector<int32_t> bands;  // empty: refused with `message`
    std::string message;
  };
  // With one band in the file a matching first value is enough: -Z 1 2 3 gives {1} and the other
  // two values are ignored, while -Z 0 and -Z 2 are refused.
  const Case cases[] = {
      {"no -Z, one band", {-1, -1, -1}, 1, {1}, ""},
      {"no -Z, three bands", {-1, -1, -1}, 3, {1, 2, 3}, ""},
      {"no -Z, two bands", {-1, -1, -1}, 2, {}, chooseBands},
      {"no -Z, seven bands", {-1, -1, -1}, 7, {}, "You are reading an Erdas LAN/GIS/IMG image with 7 bands."},
      {"-Z 2", {2, -1, -1}, 3, {2}, ""},
      {"-Z 3 2 1", {3, 2, 1}, 3, {3, 2, 1}, ""},
      {"-Z 7 1 4 of seven", {7, 1, 4}, 7, {7, 1, 4}, ""},
      {"-Z 1 2", {1, 2, -1}, 3, {}, "Korvane can only read 1 or 3 bands.\n"},
      {"-Z 4 on three bands", {4, -1, -1}, 3, {}, "There are only 3 bands in the image you are reading.\n"},
      {"-Z 1 2 4 on three bands", {1, 2, 4}, 3, {}, "There are only 3 bands in the image you are reading.\n"},
      {"-Z 0", {0, -1, -1}, 3, {}, "There are only 3 bands in the image you are reading.\n"},
      {"-Z 1 0 2", {1, 0, 2}, 3, {}, "There are only 3 bands in the image you are reading.\n"},
      {"-Z 0 on one band", {0, -1, -1}, 1, {}, "There are only 1 bands in the image you are reading.\n"},
      {"-Z 1 2 3 on one band", {1, 2, 3}, 1, {1}, ""},
      {"-Z 2 on one band", {2, -1, -1}, 1, {}, "There are only 1 bands in the image you are reading.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_pending_message();
    BandSelection s;
    // Preset to a nonzero count, so that a refusal which left it untouched would fail the check
    // for 0 below.
    s.count = 9;
    const int ok = select_bands(s, c.z[0], c.z[1], c.z[2], c.bandCount, kErdas);
    if (c.bands.empty()) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(s.count, 0);
      // A prefix match lets a row give just the start of a long text, as the seven-band row does.
      EXPECT_EQ(std::string(pendingText).rfind(c.message, 0), 0u) << pendingText;
      continue;
    }
    EXPECT_EQ(ok, 1) << pendingText;
    EXPECT_EQ(std::string(pendingText), "");
    EXPECT_EQ(std::vector<int32_t>(s.bands, s.bands + s.count), c.bands);
  }
  clear_pending_message();
}

}  // namespace
