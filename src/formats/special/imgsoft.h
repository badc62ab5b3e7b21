// Img Software Set: a paletted image in one file of tagged records with
// fixed-width decimal fields ("SCMI   1", then "AT" size and colours, "CM"
// colour map, "PD" pixels), or a true-colour image whose file holds only
// the size ("%4d%4d    ") and whose red, green and blue planes lie beside
// it in ".r", ".g" and ".b".
#pragma once

#include <cstdint>

#include "format_module.h"

namespace imgsoft {

constexpr int kFormat = 61;
constexpr char kSignature[] = "SCMI   1";
constexpr int kSignatureBytes = 8;
constexpr int kTagBytes = 2, kLengthDigits = 8, kFieldDigits = 4;
constexpr int kAttributeBytes = 3 * kFieldDigits;
constexpr int kTrueColourHeaderBytes = 12;
// A four-character field holds at most this.
constexpr int32_t kMostFieldValue = 9999;
// A true-colour header whose sizes are this or less is not taken as one.
constexpr int32_t kLeastIdentifiedSide = 5;
// The records the reader passes over before it gives up on a "PD".
constexpr int kMostRecords = 4096;
constexpr const char* kPlaneExtensions[3] = {".r", ".g", ".b"};

}  // namespace imgsoft

// "SCMI" at the start, or a true-colour header of blanks and digits whose
// two sizes are above 4.
int imgsoft_identify(const char* name);
int imgsoft_open_read(OpenReadArgs& args);
int imgsoft_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void imgsoft_close_read(int closeStream);
int imgsoft_open_write(const OpenWriteArgs& args);
int imgsoft_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                       int32_t count, int32_t stride);
int imgsoft_close_write();

extern const FormatModule imgsoftModule;
