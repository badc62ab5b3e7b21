// BIF descriptions and data of any content: the input is a control byte
// (bit 0: the description given with ---B, the data file then being the
// input; bits 1 to 3: the output type written again), the 16-bit length of
// the description, the description, and the data, put in a folder of this
// process as "x.bif" and "d.raw" (descriptions name it "d.raw", found
// beside them).  The reader must refuse or deliver rows where it says they
// belong; what it delivers is written again and read back through the
// description the writer made, which must give the same pixels.
#include <sys/stat.h>

#include "formats/special/bif.h"
#include "module_settings.h"
#include "raster_fuzz.h"

namespace {

using raster_fuzz::Image;

// The image in image order, its rows placed where the reader says (one row
// a call when they come out of order); false when the reader refused.
bool read_bif(const std::string& name, const std::string& description, Image& image) {
  FuzzUnchecked unchecked;
  int32_t interlaced = 0;
  OpenReadArgs args = fuzz_basic_args(name.c_str(), &image.width, &image.height, &image.colours, image.palette,
                                      unchecked);
  args.interlaced = &interlaced;
  args.bifDescriptionName = description.c_str();
  if (!bifModule.open_read(args) || pendingState != 0) {
    bifModule.close_read(1);
    return false;
  }
  const bool whole = int64_t{image.width} * image.height <= kFuzzMostPixels;
  const int32_t rows = fuzz_rows_to_read(image.width, image.height);
  const size_t pixelBytes = image.colours > 0 ? 1 : 3, rowBytes = size_t(image.width) * pixelBytes;
  const int32_t band = interlaced ? 1 : 3;
  std::vector<uint8_t> buffer(rowBytes * size_t(band));
  if (whole) image.pixels.assign(rowBytes * size_t(image.height), 0);
  for (int32_t done = 0; done < rows && pendingState == 0; done += band) {
    const int32_t count = std::min(band, rows - done);
    const int position = bifModule.read_rows(buffer.data(), nullptr, image.width, count, image.width);
    if (pendingState != 0) break;
    if (position < 0 || position + count > image.height) __builtin_trap();
    check_indexes(image.colours, buffer.data(), int64_t(rowBytes) * count);
    if (whole) std::memcpy(image.pixels.data() + rowBytes * size_t(position), buffer.data(), rowBytes * size_t(count));
  }
  bifModule.close_read(1);
  const bool ok = pendingState == 0;
  if (!ok || !whole) image.pixels.clear();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = "/tmp/fuzz_bif_" + std::to_string(getpid());
  if (size < 3) return 0;
  quiet = 1;
  overwriteOutput = 1;  // the files written again are replaced each time
  mkdir(folder.c_str(), 0700);
  const size_t textSize = std::min<size_t>(size_t{data[1]} | size_t{data[2]} << 8, size - 3);
  const std::string description = folder + "/x.bif", dataFile = folder + "/d.raw";
  if (!write_fuzz_file(description, data + 3, textSize) ||
      !write_fuzz_file(dataFile, data + 3 + textSize, size - 3 - textSize)) {
    return 0;
  }
  bifModule.identify(description.c_str());
  const bool forced = (data[0] & 1) != 0;
  Image image;
  if (read_bif(forced ? dataFile : description, forced ? description : "", image)) {
    // Types the reader takes back: bytes, channel files, Group 3, Group 4
    // both ways and packed bits.
    static const int32_t kTypes[] = {0, 1, 3, 4, 104, 5, 0, 1};
    raster_fuzz::check_written_again(bifModule, image, folder + "/again.raw", kTypes[(data[0] >> 1) & 7], 3,
                                     folder + "/again.bif");
  }
  bifModule.set_output_type(0, nullptr);
  clear_pending_message();
  return 0;
}
