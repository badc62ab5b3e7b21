// The registered format modules as the end-to-end tests walk them, and the
// option that selects a format as output.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "format.h"

namespace integration_test {

// Formats with a reader, in number order.
inline std::vector<int> registered_readers() {
  std::vector<int> list;
  for (int f = 1; f < kFormatCount; ++f)
    if (formatModules[f] != nullptr && formatModules[f]->open_read != nullptr) list.push_back(f);
  return list;
}

// Formats whose reader only recognises a file in order to refuse it.
constexpr const char* kRecognisedOnly[] = {"eps", "pdf", "scodl", "epson"};

inline bool reads_images(int f) {
  for (const char* prefix : kRecognisedOnly)
    if (std::string(prefix) == formatTable[f].prefix) return false;
  return true;
}

// A writer reachable from the command line.
inline bool has_writer(int f) {
  return f > 0 && f < kFormatCount && formatModules[f] != nullptr &&
         formatModules[f]->open_write != nullptr && formatTable[f].optionLetter != ' ';
}

// Options a writer needs to take any image: PCPaint/Pictor refuses true
// colour, so its images are reduced to a palette first.
struct WriterShaping {
  const char* prefix;
  const char* options;
};

constexpr WriterShaping kWriterShaping[] = {{"pictor", "-8 "}};

// The option that selects `format` as output, after the shaping it needs.
inline std::string output_option(int format) {
  const int dashes = std::abs(formatTable[format].optionDashes);
  std::string option = std::string(static_cast<size_t>(dashes), '-') + formatTable[format].optionLetter;
  for (const WriterShaping& s : kWriterShaping)
    if (std::string(s.prefix) == formatTable[format].prefix) option = s.options + option;
  return option;
}

// What a writer keeps of the image it is given.
enum class Keeps {
  Everything,     // pixel exact
  Palette,        // colours chosen on a 5-bit-a-channel histogram; grey and bilevel exact
  Approximately,  // lossy: within a PSNR bound of what it was given
  BlackAndWhite,  // exact for a bilevel image, else dithered to black and white
  Inks,           // exact for a bilevel image, else dithered to the eight colours of one-bit inks
  Grey,           // exact for a grey image, else made grey
  NoImage,        // writes something other than the image (a palette)
  Unread,         // a printer job no reader here takes: only the conversion is checked
};

// The stored picture may be larger than the image, which then lies at its
// top left with white around it.
struct WriterTraits {
  const char* prefix;
  Keeps keeps;
  int widthMultiple = 1;  // the stored width is rounded up to this
  int fixedWidth = 0, fixedHeight = 0;  // every picture has this size
  bool dropsWhiteRight = false;  // white columns on the right (in whole multiples) are not stored
  bool centred = false;  // the image lies in the middle of the fixed size, on any colour
  int largeWidth = 0, largeHeight = 0;  // the fixed size of images that do not fit the first
};

constexpr WriterTraits kWriterTraits[] = {
    {"jpeg", Keeps::Approximately},     {"zovjpeg", Keeps::Approximately},
    {"gif", Keeps::Palette},            {"xpm", Keeps::Palette},
    {"xbm", Keeps::BlackAndWhite},      {"sunicon", Keeps::BlackAndWhite, 16},
    {"macpaint", Keeps::BlackAndWhite, 1, 576, 720}, {"palette", Keeps::NoImage},
    {"cals", Keeps::BlackAndWhite},     {"verity", Keeps::BlackAndWhite},
    {"uspatent", Keeps::BlackAndWhite}, {"jedmics", Keeps::BlackAndWhite, 8},
    {"rtl", Keeps::Unread},             {"pds", Keeps::Grey},
    {"epson", Keeps::Unread},
    {"fargo", Keeps::Inks, 8, 0, 0, true}, {"fop", Keeps::Inks, 8},
    {"pcl", Keeps::BlackAndWhite, 8, 0, 0, true},
    {"hitachi", Keeps::BlackAndWhite},  {"intergraph", Keeps::BlackAndWhite},
    {"scodl", Keeps::Unread},           {"calcomp", Keeps::Inks, 8, 0, 0, true},
    {"pictor", Keeps::Palette},
    {"halo", Keeps::Palette},           {"qdv", Keeps::Palette},
    {"puzzle", Keeps::Palette},         {"rix", Keeps::Approximately},
    {"jovian", Keeps::Approximately},   {"qrt", Keeps::Approximately},
    {"ibmpm", Keeps::Approximately, 1, 320, 200, false, true, 640, 480},
    {"adex", Keeps::Palette},           {"hp48", Keeps::BlackAndWhite},
    {"imgtech", Keeps::Grey},
    {"gem", Keeps::BlackAndWhite},      {"firstpub", Keeps::BlackAndWhite},
    {"autologic", Keeps::Grey},         {"histogram", Keeps::NoImage},
    {"wpg", Keeps::Palette},
    {"goes", Keeps::Grey},              {"avhrr", Keeps::Grey},
};

// Readers that deliver every picture as true colour (CMYK files, RGB rows
// only): a grey picture then reaches a paletted writer as colour, and is
// reduced as such.
constexpr const char* kTrueColourReaders[] = {"stork", "cubicomp", "lumena", "mtv", "qrt", "q0", "alias"};

inline bool delivers_true_colour(int format) {
  for (const char* prefix : kTrueColourReaders)
    if (std::string(prefix) == formatTable[format].prefix) return true;
  return false;
}

inline WriterTraits traits_of(int format) {
  for (const WriterTraits& t : kWriterTraits)
    if (std::string(t.prefix) == formatTable[format].prefix) return t;
  return {formatTable[format].prefix, Keeps::Everything};
}

// The size a writer stores an image of `width` x `height` at.
inline void stored_size(int format, int width, int height, int* storedWidth, int* storedHeight) {
  const WriterTraits t = traits_of(format);
  const bool large = t.largeWidth != 0 && (width > t.fixedWidth || height > t.fixedHeight);
  *storedWidth = large ? t.largeWidth
                 : t.fixedWidth ? t.fixedWidth
                                : (width + t.widthMultiple - 1) / t.widthMultiple * t.widthMultiple;
  *storedHeight = large ? t.largeHeight : t.fixedHeight ? t.fixedHeight : height;
}

// Writers whose files no reader of this program takes: the outside tool,
// the command that turns a file into a PNM (`command` out.pnm in) and the
// options of the conversion that make the file fit it (a page rendered at
// 72 dpi shows a pixel a point).
struct OutsideReader {
  const char* prefix;
  const char* tool;
  const char* command;
  const char* writerOptions;
};

constexpr OutsideReader kOutsideReaders[] = {
    {"eps", "gs", "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=ppmraw -r72 -o", "-D 72 72 "},
    {"pdf", "mutool", "mutool draw -q -r 72 -c rgb -o", "-D 72 72 "},
};

inline const OutsideReader* outside_reader(int format) {
  for (const OutsideReader& r : kOutsideReaders)
    if (std::string(r.prefix) == formatTable[format].prefix) return &r;
  return nullptr;
}

// Formats that store no image size: a page is as tall as the rows it holds,
// so a file cut short is a shorter image.
inline bool size_from_rows(int format) {
  const std::string prefix = formatTable[format].prefix;
  return prefix == "pcl" || prefix == "calcomp";
}

// The file the program is given to read an output named `name` back: a
// BIF output's data is read through the description beside it.
inline std::string readable_name(int format, const std::string& name) {
  if (std::string(formatTable[format].prefix) != "bif") return name;
  return name.substr(0, name.rfind('.')) + ".bif";
}

// Options that make a reader deliver the picture itself (an OS/2 icon
// starts with its mask of twice the height; page 2 is the colour bitmap; a
// Lumena CEL file has no magic, and the size fields of a 256 x 256 one read
// as a Targa header, which is tried first).
struct ReaderOptions {
  const char* prefix;
  const char* options;
};

// Dr. Halo CUT, QDV, QRT Raw and Puzzle files have no magic either, and the
// Targa reader takes many of them.  AVHRR files of fewer than 32768 bytes
// are not recognised: the small samples are read as AVHRR by force.
constexpr ReaderOptions kReaderOptions[] = {{"os2icon", "-Z2 "}, {"lumena", "-= 62 "}, {"halo", "-=45 "},
                                            {"qdv", "-=18 "},    {"qrt", "-=20 "},     {"puzzle", "-=51 "},
                                            {"avhrr", "-=43 "}};

inline std::string reader_options(int format) {
  for (const ReaderOptions& r : kReaderOptions)
    if (std::string(r.prefix) == formatTable[format].prefix) return r.options;
  return "";
}

// Options that make a writer keep the whole image in the one file it is
// named (Img Software Set puts the planes of a true-colour image in files
// of their own), for the tests that damage that file.
constexpr ReaderOptions kOneFileOptions[] = {{"imgsoft", "-8 "}};

inline std::string one_file_options(int format) {
  for (const ReaderOptions& r : kOneFileOptions)
    if (std::string(r.prefix) == formatTable[format].prefix) return r.options;
  return "";
}

}  // namespace integration_test
