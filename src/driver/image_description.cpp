// The image description and the driver's row buffers: plain settings that
// an input module fills through format_open_read and the driver reads.
#include "image_description.h"

// Holds the state shared by the input modules, the dispatch and the driver, starting as no image,
// no formats and null row buffers. point_at_input_description aims an OpenReadArgs at these
// variables, so whatever a reader stores through its arguments becomes the current description
// without a copy.
int32_t inputWidth = 0, inputHeight = 0, inputColours = 0;
uint8_t inputPalette[768];
int32_t paletteEntryFlags[256];
double xDpi = 0.0, yDpi = 0.0;
int32_t inputGamma = 0;
int32_t inputInterlaced = 0;
int32_t cmykInput = 0;
int32_t alphaInInput = 0;
int32_t alphaOption = 0;
int32_t outputWidth = 0, outputHeight = 0, outputColours = 0;
uint8_t outputPalette[768];
int32_t sendRgbRows = 0;
int32_t bandSelection[4] = {-1, -1, -1, -1};
int32_t firstPageOfFile = 0;
int32_t blankInput = 0;
int32_t rowsRead = 0;
int32_t inputFormat = 0, outputFormat = 0;

// A null buffer means not allocated; the dispatch tests for it before passing one to a reader.
uint8_t* inputRowBuffer = nullptr;
uint8_t* rgbRowBuffer = nullptr;
uint8_t* cmykRowBuffer = nullptr;
uint8_t* alphaRowBuffer = nullptr;
uint8_t* outputRowBuffer = nullptr;
uint8_t* outputAlphaRowBuffer = nullptr;

void point_at_input_description(OpenReadArgs& args) {
  // The resolution pointers are not set here; format_open_read supplies its own and hands the
  // values back separately.
  args.width = &inputWidth;
  args.height = &inputHeight;
  args.colours = &inputColours;
  args.palette = inputPalette;
  args.entryFlags = paletteEntryFlags;
  args.gamma = &inputGamma;
  args.interlaced = &inputInterlaced;
  args.cmyk = &cmykInput;
  args.alpha = &alphaInInput;
}
