// The pre-pass with a stand-in reader that delivers its rows out of order
// (bottom row first, or every other row first) and says where each band
// belongs: the copy must hold every row in its place, flipped when asked,
// and a reader that names a place outside the image must end the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "format.h"
#include "geometry_test_support.h"
#include "pending.h"
#include "pipeline.h"
#include "prepass.h"
#include "raw_format.h"
#include "settings.h"
#include "temp_files.h"

using namespace geometry_test;

namespace {

// What the stand-in reader delivers: band k holds image rows order[k] ..
// order[k] + bandRows - 1 and reports order[k] (or the forged position).
struct StandInInput {
  Image image;
  std::vector<int32_t> order;
  int32_t band = 1;
  // Index into `order` of the band to deliver next; it goes up with each read.
  int32_t call = 0;
  int32_t forgedPosition = -1;  // reported by the second band when >= 0
};
// Global because the reader is called through a plain function pointer that carries no context of
// its own.
StandInInput standIn;

// Copies the band that is due and returns the row it claims to start at. `stride` counts pixels,
// hence the factor of channels. `order` must hold an entry for each call, as the index isn't
// checked.
int stand_in_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  const int32_t first = standIn.order[standIn.call];
  const size_t rowBytes = static_cast<size_t>(width) * standIn.image.channels;
  for (int32_t r = 0; r < count; r++) {
    std::memcpy(rows + r * static_cast<size_t>(stride) * standIn.image.channels,
                standIn.image.row(first + r), rowBytes);
  }
  // Only the reported place is forged, and only for the second band; the rows copied are still the
  // real ones.
  const int32_t reported = standIn.call == 1 && standIn.forgedPosition >= 0 ? standIn.forgedPosition : first;
  standIn.call++;
  return reported;
}
void stand_in_close_read(int) {}

const FormatModule kStandInModule = {nullptr, nullptr, stand_in_read_rows, stand_in_close_read,
                                     nullptr, nullptr, nullptr,           nullptr,
                                     ReadPosition};

class PrepassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (slot = 80; slot > 0 && formatModules[slot] != nullptr; slot--) {
    }
    ASSERT_GT(slot, 0);
    formatModules[slot] = &kStandInModule;
    const char* tmp = std::getenv("TMP");
    hadTmp = tmp != nullptr;
    if (hadTmp) savedTmp = tmp;
    setenv("TMP", dir.file("").c_str(), 1);
    savedQuiet = quiet;
    savedSilent = silent;
    quiet = 1;
    silent = 1;
  }
  void TearDown() override {
    formatModules[slot] = nullptr;
    // A test may leave its copy open; it is closed before its file is deleted, and only if a
    // pre-pass is still in force.
    if (inputFromPrepass) {
      raw_close_read();
      delete_temp_file(prepassFileName);
    }
    inputFromPrepass = 0;
    release_spiff_map();
    // These globals point into `rows`, which goes away with the fixture.
    inputRowBuffer = rgbRowBuffer = nullptr;
    clear_pending_message();
    if (hadTmp) {
      setenv("TMP", savedTmp.c_str(), 1);
    } else {
      unsetenv("TMP");
    }
    quiet = savedQuiet;
    silent = savedSilent;
    inputInterlaced = flipOutput = spiffKind = 0;
    inputFormat = 0;
  }

  // Describes the stand-in image as the input and points the driver's row
  // buffers at bands of it.
  void open_stand_in(const Image& image, std::vector<int32_t> order, int32_t band) {
    // A fresh StandInInput also puts `call` back to 0 and `forgedPosition` to -1, so a test that
    // forges a position has to set it after this call.
    standIn = StandInInput{image, std::move(order), band};
    inputFormat = slot;
    inputWidth = image.width;
    inputHeight = image.height;
    inputTrueColour = image.channels == 3;
    // True colour is given as -24, a palette image as its number of colours. Tests that need
    // another count, or a flip or stretch, change the globals after this call.
    inputColours = image.channels == 3 ? -24 : 4;
    inputInterlaced = 1;
    cmykInput = alphaInUse = alphaOption = 0;
    spiffKind = 0;
    flipOutput = 0;
    bandRows = readerRows = band;
    rowsRead = 0;
    blankInput = 0;
    rows.assign(static_cast<size_t>(image.width) * band * image.channels, 0);
    inputRowBuffer = rgbRowBuffer = rows.data();
  }

  // Reads the whole copy in one call, so it needs a finished pre-pass that has made the raw file
  // the input. It leaves that file open for the test or TearDown to close.
  Image read_back() {
    Image copy = make_image(inputWidth, inputHeight, standIn.image.channels);
    EXPECT_EQ(inputFormat, FormatRaw);
    EXPECT_EQ(raw_read_rows(copy.pixels.data(), nullptr, inputWidth, inputHeight, inputWidth), 1)
        << pendingText;
    return copy;
  }

  ScratchDir dir;
  int slot = 0;
  bool hadTmp = false;
  std::string savedTmp;
  int32_t savedQuiet = 0;
  int savedSilent = 0;
  std::vector<uint8_t> rows;
};

// Gives the first row of each band from the bottom up: 12 rows in bands of 3 give 9, 6, 3, 0.
// `height` must be a multiple of `band`, or the top rows are left out.
std::vector<int32_t> bottom_up(int32_t height, int32_t band) {
  std::vector<int32_t> order;
  for (int32_t first = height - band; first >= 0; first -= band) order.push_back(first);
  return order;
}

TEST_F(PrepassTest, PutsRowsInTheirPlaces) {
  const Image image = noise_image(17, 12, 3, 8);
  const struct {
    const char* what;
    std::vector<int32_t> order;
    int32_t band;
  } cases[] = {
      {"bottom row first", bottom_up(12, 1), 1},
      {"bands of three from the bottom", bottom_up(12, 3), 3},
      {"even rows, then odd rows", {0, 2, 4, 6, 8, 10, 1, 3, 5, 7, 9, 11}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_stand_in(image, c.order, c.band);
    prepass_through_temp_raw();
    EXPECT_EQ(inputInterlaced, 0);
    EXPECT_EQ(readerRows, 1);
    EXPECT_EQ(read_back().pixels, image.pixels);
    // Each case makes its own copy, so this one is removed here; clearing inputFromPrepass keeps
    // TearDown from removing it a second time.
    raw_close_read();
    delete_temp_file(prepassFileName);
    inputFromPrepass = 0;
  }
}

TEST_F(PrepassTest, FlipsWhenTheOutputIsFlipped) {
  const Image image = noise_image(5, 9, 3, 3);
  open_stand_in(image, bottom_up(9, 1), 1);
  flipOutput = 1;
  prepass_through_temp_raw();
  // The copy already holds the rows flipped, so the flag must be cleared or the output would be
  // turned back again.
  EXPECT_EQ(flipOutput, 0);
  const Image copy = read_back();
  for (int32_t y = 0; y < 9; y++) {
    ASSERT_EQ(0, std::memcmp(copy.row(y), image.row(8 - y), 15)) << y;
  }
}

// With a palette it is enough to stretch the colours, so the indices stay as they are and no map
// or pending stretch remains. The palette runs from 50 to 200, a span of 150.
TEST_F(PrepassTest, StretchesAPaletteAtOnce) {
  Image image = make_image(6, 4, 1);
  for (size_t i = 0; i < image.pixels.size(); i++) image.pixels[i] = static_cast<uint8_t>(i % 3);
  open_stand_in(image, bottom_up(4, 1), 1);
  const uint8_t palette[9] = {50, 60, 70, 100, 110, 120, 150, 175, 200};
  std::memcpy(inputPalette, palette, sizeof palette);
  std::memcpy(outputPalette, palette, sizeof palette);
  inputColours = 3;
  spiffKind = SpiffStretch;
  spiffThreshold = 1;
  prepass_through_temp_raw();
  EXPECT_EQ(spiffKind, 0);
  EXPECT_EQ(spiffMap, nullptr);
  EXPECT_EQ(outputPalette[0], 0);
  EXPECT_EQ(outputPalette[8], 255);
  // 100 lies 50 above the minimum: 50 * 255 / 150 = 85. The 75 is half the divisor and rounds to
  // nearest.
  EXPECT_EQ(inputPalette[3], (75 + 50 * 255) / 150);
  EXPECT_EQ(read_back().pixels, image.pixels);
}

TEST_F(PrepassTest, KeepsTheMapForTrueColour) {
  Image image = make_image(4, 4, 3);
  // The values run from 50 to 200 in steps of 10, so the stretch must send 50 to 0 and 200 to 255.
  for (size_t i = 0; i < image.pixels.size(); i++) image.pixels[i] = static_cast<uint8_t>(50 + 10 * (i % 16));
  open_stand_in(image, bottom_up(4, 2), 2);
  spiffKind = SpiffStretch;
  spiffThreshold = 1;
  prepass_through_temp_raw();
  // Unlike the palette case, both the map and spiffKind outlive the pre-pass; TearDown releases
  // the map.
  ASSERT_NE(spiffMap, nullptr);
  EXPECT_EQ(spiffKind, SpiffStretch);
  EXPECT_EQ(spiffMap->value[50], 0);
  EXPECT_EQ(spiffMap->value[200], 255);
}

using PrepassDeathTest = PrepassTest;

TEST_F(PrepassDeathTest, RefusesBandsOutsideTheImage) {
  const Image image = noise_image(5, 6, 3, 1);
  // The image has rows 0 to 5 and each band holds two. A band at 5 starts inside but its second
  // row would be row 6; 6 and 1000 start outside. Each run exits in a child process, so the state
  // here stays fit for the next round.
  for (int32_t forged : {5, 6, 1000}) {
    open_stand_in(image, bottom_up(6, 2), 2);
    standIn.forgedPosition = forged;
    EXPECT_EXIT(prepass_through_temp_raw(), ::testing::ExitedWithCode(255), "") << forged;
  }
}

}  // namespace
