// ZOV JPEG files of any content through the reader, whose GIF and JPEG
// parts share one stream: it must refuse or deliver RGB rows, never read or
// write outside its buffers.  The last byte chooses the JPEG decoder's
// mode (-q) and the band height: one to three times the rows the open asks
// for, as the program reads.
#include "formats/special/zovjpeg.h"
#include "module_settings.h"
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raster_fuzz;
  static const std::string path = "/tmp/fuzz_zovjpeg_" + std::to_string(getpid()) + ".zov";
  quiet = 1;
  if (!write_fuzz_file(path, data, size)) return 0;
  const uint8_t choice = size > 0 ? data[size - 1] : 0;
  jpegReadOption = choice & 1;
  zovjpegModule.identify(path.c_str());
  FuzzImage image;
  OpenReadArgs args = fuzz_read_args(path, image);
  const int granularity = zovjpegModule.open_read(args);
  if (granularity > 0 && pendingState == 0) {
    if (image.colours > 0 || granularity > 64) __builtin_trap();  // true colour, in bands of tile rows
    const int32_t band = granularity * (1 + (choice >> 1) % 3);
    const int32_t rows = fuzz_rows_to_read(image.width, image.height);
    std::vector<uint8_t> buffer(size_t(image.width) * 3 * size_t(band));
    for (int32_t done = 0; done < rows && pendingState == 0; done += band) {
      zovjpegModule.read_rows(buffer.data(), nullptr, image.width, std::min(band, rows - done), image.width);
    }
  }
  zovjpegModule.close_read(1);
  jpegReadOption = 0;
  clear_pending_message();
  return 0;
}
