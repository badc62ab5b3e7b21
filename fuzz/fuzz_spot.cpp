// Spot Image headers with their data and palette files of any content: the
// input is a control byte (bit 0: the output type written again; bit 1:
// the data file named ".bip" rather than ".bil"; bit 2: named in capitals),
// the 16-bit lengths of the data and palette files, then the header (or a
// file of fixed-length records), the data and the palette.  What the reader
// delivers goes through the writer and reader again.
#include <cstdio>

#include "formats/special/spot.h"
#include "module_settings.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raster_fuzz;
  if (size < 5) return 0;
  quiet = 1;
  overwriteOutput = 1;  // the companions written again are replaced each time
  const std::string stem = "/tmp/fuzz_spot_" + std::to_string(getpid());
  const PartSizes parts = part_sizes(data, size);
  const size_t dataBytes = parts.first, paletteBytes = parts.second, headerBytes = parts.rest;
  const uint8_t* body = data + 5;
  for (const char* extension : {".bil", ".bip", ".BIL", ".BIP"}) std::remove((stem + extension).c_str());
  const bool bip = (data[0] & 2) != 0, capitals = (data[0] & 4) != 0;
  const std::string dataName = stem + (capitals ? (bip ? ".BIP" : ".BIL") : (bip ? ".bip" : ".bil"));
  write_bytes(stem + ".hdr", body, headerBytes);
  write_bytes(dataName, body + headerBytes, dataBytes);
  write_bytes(stem + ".clr", body + headerBytes + dataBytes, paletteBytes);
  spotModule.identify((stem + ".hdr").c_str());
  Image image;
  if (read_image(spotModule, stem + ".hdr", 0, image)) {
    check_written_again(spotModule, image, stem + "_again.hdr", data[0] & 1);
  }
  clear_pending_message();
  return 0;
}
