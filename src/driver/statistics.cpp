// -x: the facts of an input image on standard output, as a keyed list for
// other programs (level 1) or as a short summary.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "format.h"
#include "run_loop.h"
#include "settings.h"

namespace {

// Formats whose pixels live in other files or are rendered: their file
// size says nothing about compression.
bool pixels_elsewhere(int format) {
  switch (format) {
    case 14: case 21: case 31: case 32: case 39: case 44: case 59:
      return true;
    default:
      return false;
  }
}

int64_t file_size_of(const char* name) {
  FILE* file = std::fopen(name, "rb");
  // A size of 1 stands for unknown when the file cannot be opened or positioned. It keeps the
  // later division defined and usually pushes the ratio over the limit, where it is reported as 0.
  if (file == nullptr) return 1;
  int64_t size = 1;
  if (fseeko(file, 0, SEEK_END) == 0) size = static_cast<int64_t>(ftello(file));
  std::fclose(file);
  return size;
}

const char* input_format_name() {
  // The format number is checked against the table bounds before it is used as an index.
  if (inputFormat < 0 || inputFormat >= kFormatCount) return "unknown";
  return formatTable[inputFormat].longName;
}

int32_t rounded(double value) {
  // The negated range test also catches NaN, so the cast below stays within 32 bits.
  if (!(value > -2e9 && value < 2e9)) return 0;
  return static_cast<int32_t>(value + 0.5);
}

void print_keyed_list(const ImageFigures& f) {
  // Two positive values are a real resolution. Negative ones express just a ratio, so the DPI and
  // inch fields print 0 and AspectRatio is filled in: -72 and -144 give 0.5.
  bool dpi = xDpi > 0 && yDpi > 0;
  double aspect = !dpi && xDpi != 0 && yDpi != 0 ? xDpi / yDpi : 0.0;
  std::printf("%20s: %s\n", "FileName", inputName);
  std::printf("%20s: %d\n", "Page", inputPage);
  std::printf("%20s: %s\n", "Type", input_format_name());
  std::printf("%20s: %u\n", "Width", static_cast<unsigned>(inputWidth));
  std::printf("%20s: %u\n", "Height", static_cast<unsigned>(inputHeight));
  std::printf("%20s: %d\n", "BitsPerPixel", f.bitsPerPixel);
  std::printf("%20s: %d\n", "AlphaChannel", alphaInInput ? 8 : 0);
  std::printf("%20s: %" PRId64 "\n", "Colours", f.colourCount);
  std::printf("%20s: %d\n", "DPIX", dpi ? rounded(xDpi) : 0);
  std::printf("%20s: %d\n", "DPIY", dpi ? rounded(yDpi) : 0);
  std::printf("%20s: %.4f\n", "WidthInches", dpi ? inputWidth / xDpi : 0.0);
  std::printf("%20s: %.4f\n", "HeightInches", dpi ? inputHeight / yDpi : 0.0);
  std::printf("%20s: %.4f\n", "AspectRatio", aspect);
  std::printf("%20s: %.2f\n", "Gamma", inputGamma / 100.0);
  std::printf("%20s: %" PRId64 "\n", "UncompressedSize", f.rawSize);
  std::printf("%20s: %" PRId64 "\n", "FileSize", f.fileSize);
  std::printf("%20s: %.2f\n", "CompressionRatio", f.compressionRatio);
}

void print_resolution() {
  if (xDpi == 0 || yDpi == 0) return;
  if (xDpi > 0 && yDpi > 0) {
    std::printf("  Dots per inch: %d x %d\n", rounded(xDpi), rounded(yDpi));
    std::printf("  Image size (inches): %.2f x %.2f\n", inputWidth / xDpi, inputHeight / yDpi);
    return;
  }
  // Bounds the values, and rejects NaN, before the cast to 64 bits. Fractions below 1 truncate to
  // 0 and are turned away next, as they would be divisors.
  if (!(std::fabs(xDpi) < 1e9 && std::fabs(yDpi) < 1e9)) return;
  int64_t x = static_cast<int64_t>(xDpi), y = static_cast<int64_t>(yDpi);
  if (x == 0 || y == 0) return;
  // The larger side goes over the smaller, so the printed figure is at least 1. For -72 and -144
  // the signs cancel: 144 / 72 prints as 2.00:1.
  if (-xDpi >= -yDpi)
    std::printf("  Aspect ratio: 1:%d.%02d\n", static_cast<int>(x / y),
                static_cast<int>((x * 100 / y) % 100));
  else
    std::printf("  Aspect ratio: %d.%02d:1\n", static_cast<int>(y / x),
                static_cast<int>((y * 100 / x) % 100));
}

void print_summary(const ImageFigures& f) {
  std::printf("File Name: %s\n", inputName);
  if (multiPageInput) std::printf("  Page: %d\n", inputPage);
  if (imageDescription[0] != '\0') std::printf("  %s\n", imageDescription);
  std::printf("  Width x Height: %u x %u\n", static_cast<unsigned>(inputWidth),
              static_cast<unsigned>(inputHeight));
  if (inputColours <= 0)
    std::printf("  Number of Colours: True Colour (%d bits)", f.bitsPerPixel);
  else
    std::printf("  Number of Colours: %d", inputColours);
  // Ends the line that the colour count left open, with or without the alpha note.
  std::printf("%s\n", alphaInInput ? " + Alpha Channel" : "");
  print_resolution();
  if (inputGamma != 0) std::printf("  Gamma: %d.%02d\n", inputGamma / 100, inputGamma % 100);
  if (inputFormat == FormatGif && inputInterlaced) std::printf("  Interleaved\n");
  // A ratio of 0 means that no meaningful figure exists, so the whole size line is left out.
  if (f.fileSize > 0 && f.compressionRatio > 0.01 && f.compressionRatio < 200.0) {
    char ratio[32];
    format_compression_ratio(f.compressionRatio, ratio, sizeof ratio);
    std::printf("  Raw size: %" PRId64 "  Actual size: %" PRId64 "   (Compression ratio: %s:1)\n",
                f.rawSize, f.fileSize, ratio);
  }
}

}  // namespace

ImageFigures image_figures() {
  ImageFigures f{};
  // A colour count of 0 is treated as 24-bit true colour; other negative counts hold the bits per
  // pixel with the sign changed.
  int32_t code = inputColours == 0 ? -24 : inputColours;
  if (code < 0) {
    f.bitsPerPixel = -code;
    // From 32 bits upwards no colour count is given and 0 is reported.
    f.colourCount = f.bitsPerPixel >= 32 ? 0 : int64_t{1} << f.bitsPerPixel;
  } else {
    // Counts the bits needed for the highest index, not for the count itself: 256 starts from 255
    // and gives 8, 17 starts from 16 and gives 5, and a single colour gives 0.
    for (int32_t rest = code - 1; rest >= 1; rest /= 2) ++f.bitsPerPixel;
    f.colourCount = code;
  }
  int64_t bits = f.bitsPerPixel + (alphaInInput ? 8 : 0);
  // The product is formed in 64 bits and divided by 8 at the end, with no padding per row: 10 x 10
  // pixels at 1 bit give 100 / 8 = 12 bytes.
  f.rawSize = int64_t{inputWidth} * inputHeight * bits / 8;
  f.fileSize = file_size_of(inputFileName);
  // ftello can fail with -1, so the size is checked before dividing by it.
  if (f.fileSize >= 1 && !pixels_elsewhere(inputFormat)) {
    f.compressionRatio = static_cast<double>(f.rawSize) / static_cast<double>(f.fileSize);
    if (f.compressionRatio > 200.0) f.compressionRatio = 0;
  }
  return f;
}

// Two significant decimals below 2:1, one above; each rounded once, so
// 3.96 is 4 and 1.996 is 2.
void format_compression_ratio(double ratio, char* text, int size) {
  int64_t hundredths = static_cast<int64_t>(ratio * 100 + 0.5);
  if (hundredths >= 200) {
    // Works from the rounded hundredths: 3.96 gives 396, then 401 / 10 = 40 tenths, printed as 4.
    // A ratio of 3.14 gives 31 tenths and prints as 3.1.
    int64_t tenths = (hundredths + 5) / 10;
    if (tenths % 10 != 0)
      std::snprintf(text, size, "%" PRId64 ".%01d", tenths / 10, static_cast<int>(tenths % 10));
    else
      std::snprintf(text, size, "%" PRId64, tenths / 10);
    return;
  }
  // Below 2:1 both decimals are kept, so 1.5 prints as 1.50, while an exact 1 prints without
  // decimals.
  if (hundredths % 100 != 0)
    std::snprintf(text, size, "%" PRId64 ".%02d", hundredths / 100, static_cast<int>(hundredths % 100));
  else
    std::snprintf(text, size, "%" PRId64, hundredths / 100);
}

void show_image_statistics(int level) {
  ImageFigures f = image_figures();
  if (level == 1)
    print_keyed_list(f);
  else
    print_summary(f);
  // Sends the text out at once, even when standard output is a pipe and fully buffered.
  std::fflush(stdout);
}
