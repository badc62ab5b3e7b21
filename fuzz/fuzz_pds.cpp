// PDS labels of any content through the reader: the input's first part is
// the label file, its second (when not empty) the data file "IMAGE.DAT"
// beside it.  Indices must lie below the colour count; a small image is
// written again (as grey) and must read back as the grey of each colour.
#include <cstdio>
#include <vector>

#include "band_fuzz.h"
#include "formats/special/pds.h"

namespace {

void check_written_as_grey(const raster_fuzz::Image& image, const std::string& again) {
  if (image.pixels.empty() || image.colours <= 0) return;
  OpenWriteArgs args = fuzz_write_args(again, image.width, image.height, image.colours, image.palette);
  bool ok = pdsModule.open_write(args) &&
            pdsModule.write_rows(image.pixels.data(), nullptr, 0, image.width, image.height, image.width);
  ok = pdsModule.close_write() && ok;
  raster_fuzz::Image back;
  if (!ok || !raster_fuzz::read_image(pdsModule, again, 0, back) || back.pixels.size() != image.pixels.size()) {
    __builtin_trap();
  }
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint8_t* e = image.palette + 3 * image.pixels[i];
    if (back.pixels[i] != (30 * e[0] + 59 * e[1] + 11 * e[2] + 50) / 100) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = band_fuzz::scratch_folder("pds");
  const band_fuzz::Split parts = band_fuzz::split_input(data, size);
  const std::string label = folder + "/in.lbl", image = folder + "/IMAGE.DAT";
  std::remove(image.c_str());
  if (!write_fuzz_file(label, parts.first, parts.firstSize)) return 0;
  if (parts.secondSize > 0 && !write_fuzz_file(image, parts.second, parts.secondSize)) return 0;
  quiet = 1;
  raster_fuzz::Image read;
  if (raster_fuzz::read_image(pdsModule, label, 0, read)) check_written_as_grey(read, folder + "/again.ibg");
  clear_pending_message();
  return 0;
}
