// libtiff helpers for the coder tests: raw strips in and out of TIFF files
// and rows decoded by the library.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace coder_test {

// Carries coded strips, tiles and decoded rows between TIFF files and memory through libtiff.
// read_raw_strips fills a TiffStrips with the layout tags and the undecoded bytes; the same struct
// can go back out through write_raw_strips or set the layout for write_scanlines, so that a test
// can compare coded bytes. Each function opens and closes its own handle, and they share only
// libtiff's message handlers, which quiet_libtiff turns off.
struct TiffStrips {
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t compression = 0, fillOrder = FILLORDER_MSB2LSB, photometric = PHOTOMETRIC_MINISWHITE;
  uint32_t group3Options = 0;
  std::vector<std::vector<uint8_t>> strips;
};

inline void quiet_libtiff() {
  // The handlers belong to the whole process, so libtiff stays silent after the first call and
  // failures show only in return values.
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}

// The raw (still coded) strips of the first directory.
inline bool read_raw_strips(const std::string& path, TiffStrips& out) {
  quiet_libtiff();
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &out.rowsPerStrip);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &out.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &out.fillOrder);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &out.photometric);
  // libtiff knows this tag only while the Group 3 codec is in use, so the compression is read
  // first; for other codes group3Options keeps the value it came with.
  if (out.compression == COMPRESSION_CCITTFAX3) TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &out.group3Options);
  // Without the tag libtiff's default is 2^32 - 1 rows, meaning one strip; a page of 1200 rows
  // then reports 1200.
  if (out.rowsPerStrip > out.height) out.rowsPerStrip = out.height;
  uint64_t* sizes = nullptr;
  // The array belongs to libtiff and is gone after TIFFClose, so it must not be freed here.
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes);
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    std::vector<uint8_t> strip(sizes[s]);
    tmsize_t n = TIFFReadRawStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size()));
    if (n < 0) {
      TIFFClose(tif);
      return false;
    }
    strip.resize(static_cast<size_t>(n));
    // Strips are appended, so the caller passes a fresh TiffStrips; after a failure it still holds
    // the strips read before the bad one.
    out.strips.push_back(std::move(strip));
  }
  TIFFClose(tif);
  return true;
}

// The raw (still coded) tiles of the first directory, in tile order.
inline bool read_raw_tiles(const std::string& path, std::vector<std::vector<uint8_t>>& tiles) {
  quiet_libtiff();
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif || !TIFFIsTiled(tif)) {
    if (tif) TIFFClose(tif);
    return false;
  }
  uint64_t* sizes = nullptr;
  TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &sizes);
  bool ok = sizes != nullptr;
  for (ttile_t t = 0; ok && t < TIFFNumberOfTiles(tif); ++t) {
    std::vector<uint8_t> tile(sizes[t]);
    const tmsize_t n = TIFFReadRawTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size()));
    ok = n >= 0;
    // A tile that fails is stored empty, and ok then ends the loop, so the list stops at the
    // failed tile.
    tile.resize(ok ? static_cast<size_t>(n) : 0);
    tiles.push_back(std::move(tile));
  }
  TIFFClose(tif);
  return ok;
}

// Writes `in.strips` as they stand, with `bitsPerSample` 1 or 8.
inline bool write_raw_strips(const std::string& path, const TiffStrips& in, int bitsPerSample) {
  quiet_libtiff();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, in.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, in.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, in.compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, in.photometric);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, in.rowsPerStrip);
  // The tag only describes the bytes: TIFFWriteRawStrip stores them without reordering bits, so
  // the strips must already be in this order.
  TIFFSetField(tif, TIFFTAG_FILLORDER, in.fillOrder);
  if (in.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, in.group3Options);
  bool ok = true;
  for (size_t s = 0; s < in.strips.size(); ++s) {
    auto* data = const_cast<uint8_t*>(in.strips[s].data());
    // The first failure stops further writes, but the file is still closed.
    ok = ok && TIFFWriteRawStrip(tif, static_cast<uint32_t>(s), data, static_cast<tmsize_t>(in.strips[s].size())) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// Writes `rows` through the library's own coder for `layout.compression`.
inline bool write_scanlines(const std::string& path, const TiffStrips& layout,
                            const std::vector<std::vector<uint8_t>>& rows) {
  quiet_libtiff();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
  TIFFSetField(tif, TIFFTAG_FILLORDER, layout.fillOrder);
  bool ok = true;
  for (uint32_t y = 0; y < rows.size(); ++y) {
    ok = ok && TIFFWriteScanline(tif, const_cast<uint8_t*>(rows[y].data()), y, 0) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// Every row as the library decodes it; empty when the library fails.
inline std::vector<std::vector<uint8_t>> read_scanlines(const std::string& path) {
  quiet_libtiff();
  std::vector<std::vector<uint8_t>> rows;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return rows;
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // Rows are asked for in rising order, as compressed strips can only be decoded forwards.
  for (uint32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
      rows.clear();
      break;
    }
    rows.push_back(std::move(row));
  }
  TIFFClose(tif);
  return rows;
}

}  // namespace coder_test
