// Scalers of every kind between small sizes taken from the input, fed rows
// as the pipeline feeds them, so that the sanitizers watch the ring and the
// weight windows.  The first eight bytes choose kinds, bytes a pixel and
// sizes; the rest are the pixels.
//   build-fuzz/fuzz_scaler corpus/
#include <algorithm>
#include <cstdint>
#include <vector>

#include "pending.h"
#include "scaler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int kinds[] = {0, ScaleReplicate, ScaleAverage, ScaleSinc2, ScaleSinc3, ScaleMaximum};
  const int hKind = kinds[data[0] % 6], vKind = kinds[data[1] % 6];
  const int32_t bytes = 1 + data[2] % 4;
  const int32_t sw = 1 + data[3] % 64, dw = 1 + data[4] % 200;
  const int32_t sh = 1 + data[5] % 64, dh = 1 + data[6] % 200;
  Scaler* scaler = create_scaler(hKind, vKind, bytes, sw, dw, sh, dh);
  clear_pending_message();
  if (scaler == nullptr) return 0;
  const int32_t outWidth = hKind ? dw : sw, outHeight = vKind ? dh : sh;
  std::vector<uint8_t> image(static_cast<size_t>(sw) * sh * bytes);
  const size_t pixelBytes = size - 8;
  for (size_t i = 0; i < image.size() && pixelBytes > 0; i++) image[i] = data[8 + i % pixelBytes];
  // Exactly one row wide, so that any read past a row shows.
  std::vector<uint8_t> row(static_cast<size_t>(sw) * bytes);
  std::vector<uint8_t> out(static_cast<size_t>(outWidth) * bytes);
  int32_t in = 0, made = 0;
  for (int32_t calls = 0; made < outHeight && calls < 4 * (sh + outHeight) + 16; calls++) {
    const int32_t r = std::min(in, sh - 1);
    std::copy_n(image.begin() + static_cast<size_t>(r) * sw * bytes, row.size(), row.begin());
    const int answer = scale_line(row.data(), out.data(), scaler);
    if (answer == 1 || answer == 2) made++;
    if ((answer == 0 || answer == 2) && in < sh) in++;
  }
  if (made != outHeight) __builtin_trap();
  destroy_scaler(scaler);
  return 0;
}
