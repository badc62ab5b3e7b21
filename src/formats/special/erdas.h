// Erdas LAN/GIS and IMAGINE files.  LAN and GIS: a 128-byte little-endian
// header ("HEAD74", or "HEADER" with floating-point sides), then
// band-interleaved lines of 4-, 8- or 16-bit samples, with an optional
// ".trl" palette file.  IMAGINE: a tree of tagged nodes whose layers are
// stored as blocks, raw or run-length coded (erdas_hfa.h).  LAN files of
// 8-bit samples are written, with the header (output type 0) or without
// (output type 10).
#pragma once

#include <cstdint>

#include "format_module.h"

constexpr int kErdasHeaderBytes = 128;
constexpr int kErdasTrailerPaletteOffset = 128;  // in the ".trl" file: green, red, blue tables

enum ErdasPackType : int32_t {
  ErdasPack8 = 0,
  ErdasPack4 = 1,
  ErdasPack16 = 2,
};

enum ErdasOutputType : int32_t {
  ErdasWithHeader = 0,
  ErdasRowsOnly = 10,
};

int erdas_identify(const char* name);
int erdas_open_read(OpenReadArgs& args);
int erdas_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride);
void erdas_close_read(int closeStream);

int erdas_open_write(const OpenWriteArgs& args);
int erdas_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t rowPosition, int32_t width,
                     int32_t count, int32_t stride);
int erdas_close_write();

extern const FormatModule erdasModule;
