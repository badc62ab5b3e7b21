// PhotoCD input through the module's reader, in two ways chosen by the
// first byte:
// - 0xFF (a file's identification): the input is the whole file, read at
//   the size its last byte picks (-Z 1 to 8), in colour or grey;
// - anything else: the input is laid over the residual sectors (from the
//   4Base table on) of a fixed Base file whose attribute byte allows
//   16Base and whose 16Base areas start in the same sectors, and read at
//   4Base or 16Base; the first byte picks the size and grey.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/special/photocd.h"
#include "fuzz_module_input.h"
#include "pending.h"

namespace {

constexpr int64_t kOverlayAt = photocd::k4BaseTableAt;
constexpr int kOverlaySector = int(kOverlayAt / photocd::kSectorBytes);

// Base/16, Base/4 and Base pictures of smooth gradients, all sizes allowed.
std::vector<uint8_t> fixed_base_file() {
  std::vector<uint8_t> file(size_t(kOverlayAt), 0);
  for (int i = 0; i < photocd::kLeastMarkBytes; ++i) file[size_t(i)] = 0xFF;
  file[photocd::kAttributeAt] = 0x08;
  file[photocd::kSectorPointerAt] = uint8_t(kOverlaySector >> 8);
  file[photocd::kSectorPointerAt + 1] = uint8_t(kOverlaySector);
  const int64_t baseAt = 96 * photocd::kSectorBytes, width = photocd::kBaseWidth;
  for (int64_t group = 0; group < photocd::kBaseHeight / 2; ++group) {
    uint8_t* g = file.data() + baseAt + group * width * 3;
    for (int64_t x = 0; x < width * 3; ++x) g[x] = uint8_t(x < 2 * width ? (x % width) / 3 + group / 4 : 96 + x % 64);
  }
  return file;
}

// The overlay file of this process: the fixed part written once, then the
// input after it, the file cut to their length.
std::string write_overlay(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_photocd_overlay_" + std::to_string(getpid()) + ".pcd";
  static bool written = false;
  if (!written) {
    const std::vector<uint8_t> base = fixed_base_file();
    if (!write_fuzz_file(path, base.data(), base.size())) return std::string();
    written = true;
  }
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return std::string();
  const bool ok = fseeko(f, kOverlayAt, SEEK_SET) == 0 && std::fwrite(data, 1, size, f) == size &&
                  std::fflush(f) == 0 && ftruncate(fileno(f), off_t(kOverlayAt + int64_t(size))) == 0;
  return std::fclose(f) == 0 && ok ? path : std::string();
}

void read_picture(const std::string& path, int32_t z, bool grey) {
  FuzzImage image;
  OpenReadArgs args = fuzz_read_args(path, image);
  args.sel1 = z;
  args.blackAndWhite = grey ? 1 : 0;
  if (photocd_open_read(args) && pendingState == 0) {
    if (image.colours != (grey ? 256 : -24) || image.width < 192 || image.width > 3072 ||
        image.height * 3 != image.width * 2) {
      __builtin_trap();
    }
    constexpr int32_t kBand = 8;
    const int32_t rows = fuzz_rows_to_read(image.width, image.height);
    std::vector<uint8_t> band(size_t(image.width) * (grey ? 1 : 3) * kBand);
    for (int32_t row = 0; row < rows && pendingState == 0; row += kBand) {
      photocd_read_rows(band.data(), nullptr, image.width, kBand, image.width);
    }
  }
  photocd_close_read(1);
  clear_pending_message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] == 0xFF) {
    const std::string path = write_fuzz_input(".pcd", data, size);
    if (path.empty()) return 0;
    photocd_identify(path.c_str());
    const uint8_t choice = data[size - 1];
    read_picture(path, 1 + (choice & 7), (choice & 8) != 0);
    return 0;
  }
  const std::string path = write_overlay(data + 1, size - 1);
  if (path.empty()) return 0;
  read_picture(path, 5 + (data[0] & 1), (data[0] & 2) != 0);
  return 0;
}
