// PDS planetary images: a keyword label at the start of the image file or
// in a label file that names a separate data file; samples of 1, 4 or 8
// bits, stored plainly or, in variable-length records, as Huffman-coded
// first differences (pds_label.h, pds_huffman.h).  Written as 8-bit grey
// images behind a fixed-length label.
#pragma once

#include <cstdint>

#include "format_module.h"

int pds_identify(const char* name);
int pds_open_read(OpenReadArgs& args);
int pds_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void pds_close_read(int closeStream);

int pds_open_write(const OpenWriteArgs& args);
int pds_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                   int32_t count, int32_t stride);
int pds_close_write();

extern const FormatModule pdsModule;
