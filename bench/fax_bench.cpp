// Decodes the fax-coded strips of a TIFF with our decoder, the way the TIFF
// adapter feeds it (windows of at most 10000 bytes), and writes the rows to
// a file when one is named: "fax_bench in.tif [out.raw [repeats]]".  With
// "fax_bench --libtiff in.tif [repeats]" libtiff's own decoder does the
// same strips instead.  Prints the seconds of the best decode.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fax.h"
#include "pending.h"

namespace {

// Reads the steady clock, which wall-clock adjustments can't move; only the difference of two
// readings means anything.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Serves one strip to the decoder piece by piece. It points into the caller's vector without
// copying, so that vector must stay alive and unresized while decoding runs.
struct Window {
  ByteStream stream;
  const std::vector<uint8_t>* strip = nullptr;
  size_t at = 0;

  void start(const std::vector<uint8_t>& data) {
    strip = &data;
    at = 0;
    // The callback receives just the stream, so owner is how refill finds its Window again.
    stream.owner = this;
    stream.callback = &Window::refill;
    refill(&stream);
  }
  // Hands out the next window: a strip of 25000 bytes goes out as 10000, 10000 and 5000, and after
  // that left is 0 at each call.
  static void refill(ByteStream* s) {
    auto* self = static_cast<Window*>(s->owner);
    size_t n = std::min<size_t>(10000, self->strip->size() - self->at);
    s->next = const_cast<uint8_t*>(self->strip->data() + self->at);
    s->left = static_cast<int32_t>(n);
    self->at += n;
  }
};

FaxMode mode_of(TIFF* tif) {
  uint16_t compression = 0, fillOrder = FILLORDER_MSB2LSB;
  uint32_t options = 0;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  // Stays in force for any compression not matched below.
  FaxMode mode = 0x10;
  if (compression == COMPRESSION_CCITTRLE) mode = 0x20;
  if (compression == COMPRESSION_CCITTRLEW) mode = 0x40;
  if (compression == COMPRESSION_CCITTFAX3) {
    TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options);
    mode = (options & GROUP3OPT_2DENCODING) ? 0x30E : 0x302;
  }
  // Raw strips keep the file's bit order, so the decoder has to be told when the low bit comes
  // first.
  return fillOrder == FILLORDER_LSB2MSB ? mode | FaxLsbFirst : mode;
}

// The best time of libtiff decoding every strip of the file.
int libtiff_decode(const char* path, int repeats) {
  TIFF* tif = TIFFOpen(path, "r");
  if (!tif) return 1;
  std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)));
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    double t0 = now();
    // The clock here also covers libtiff fetching the strips, whereas main loads them before it
    // starts timing.
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
      if (TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())) < 0) return 1;
    }
    best = std::min(best, now() - t0);
  }
  TIFFClose(tif);
  std::printf("%.6f\n", best);
  return 0;
}

}  // namespace

// Loads all raw strips first, then times repeated decodes of them into one image, each repeat
// overwriting the last.
int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--libtiff") == 0) {
    return libtiff_decode(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 1);
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: fax_bench in.tif [out.raw [repeats]]\n");
    return 2;
  }
  TIFF* tif = TIFFOpen(argv[1], "r");
  if (!tif) return 1;
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // A missing tag defaults to a huge count, meaning one strip; the cap also keeps the row sums
  // below from wrapping.
  rowsPerStrip = std::min(rowsPerStrip, height);
  FaxMode mode = mode_of(tif);
  // libtiff owns this array, so it is used up before TIFFClose.
  uint64_t* sizes = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes);
  std::vector<std::vector<uint8_t>> strips(TIFFNumberOfStrips(tif));
  for (tstrip_t s = 0; s < strips.size(); ++s) {
    strips[s].resize(sizes[s]);
    TIFFReadRawStrip(tif, s, strips[s].data(), static_cast<tmsize_t>(sizes[s]));
  }
  TIFFClose(tif);

  // Rows are packed bits rounded up to whole bytes: 1728 pixels take 216, 1729 take 217.
  const int32_t rowBytes = static_cast<int32_t>((width + 7) / 8);
  std::vector<uint8_t> image(static_cast<size_t>(rowBytes) * height);
  int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    double t0 = now();
    Window window;
    // One decoder serves a whole repeat: the first strip creates it, later ones restart it on the
    // refilled stream. Its creation and release are timed too.
    FaxDecoder* d = nullptr;
    for (size_t s = 0; s < strips.size(); ++s) {
      window.start(strips[s]);
      if (!d) {
        d = new_fax_decoder(mode, static_cast<int32_t>(width), nullptr, &window.stream);
      } else {
        fax_decoder_restart(nullptr, &window.stream, d);
      }
      uint32_t first = static_cast<uint32_t>(s) * rowsPerStrip;
      // The last strip may be short: with height 100 and 64 rows per strip, strip 1 covers rows 64
      // to 99.
      for (uint32_t y = first; y < std::min(height, first + rowsPerStrip); ++y) {
        fax_decode_rows(image.data() + static_cast<size_t>(y) * rowBytes, static_cast<int32_t>(width), 1, rowBytes,
                        nullptr, &window.stream, d);
      }
    }
    free_fax_decoder(d);
    best = std::min(best, now() - t0);
  }
  if (pendingState) std::fprintf(stderr, "%s", pendingText);
  // An empty name skips the file yet still lets repeats follow.
  if (argc > 2 && argv[2][0]) {
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::fwrite(image.data(), 1, image.size(), out);
    std::fclose(out);
  }
  std::printf("%.6f\n", best);
  return pendingState ? 1 : 0;
}
