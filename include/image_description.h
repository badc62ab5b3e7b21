// The image description: the input as its reader described it and the
// output as the driver settled it, and the driver's row buffers.  Plain
// settings of the driver; a module sees none of them but through the
// arguments of its operations.
#pragma once

#include <cstdint>

#include "format_module.h"

extern int32_t inputWidth, inputHeight, inputColours;
extern uint8_t inputPalette[768];
extern int32_t paletteEntryFlags[256];
extern double xDpi, yDpi;
extern int32_t inputGamma;
extern int32_t inputInterlaced;
extern int32_t cmykInput;
extern int32_t alphaInInput;
extern int32_t alphaOption;
extern int32_t outputWidth, outputHeight, outputColours;
extern uint8_t outputPalette[768];
extern int32_t sendRgbRows;
extern int32_t bandSelection[4];
extern int32_t firstPageOfFile;
extern int32_t blankInput;
extern int32_t rowsRead;
extern int32_t inputFormat, outputFormat;

// Row buffers, owned and sized by the driver.
extern uint8_t* inputRowBuffer;
extern uint8_t* rgbRowBuffer;
extern uint8_t* cmykRowBuffer;
extern uint8_t* alphaRowBuffer;
extern uint8_t* outputRowBuffer;
extern uint8_t* outputAlphaRowBuffer;

// Points the out-parameters of an input's open record at the input part of
// the description (inputWidth to alphaInInput, paletteEntryFlags).
void point_at_input_description(OpenReadArgs& args);
