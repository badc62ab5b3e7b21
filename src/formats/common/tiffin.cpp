// TIFF reader: one directory a page, through libtiff.  Grey, palette, RGB,
// CMYK and YCbCr pages in strips or tiles, interleaved or in separate
// planes, with an alpha channel from the first extra sample.
//
// Each plane and tile column is a lane with its own decoding state, so
// that rows are taken in order from every strip or tile at once.  The
// library's codecs decode scanlines (strips) or whole strips and tiles
// (tiles, subsampled YCbCr); the fax and JPEG compressions go to the
// program's own coders, which read the coded bytes themselves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/tiff_fax_adapter.h"
#include "codecs/tiff_jpeg_adapter.h"
#include "module_state.h"
#include "pending.h"
#include "tiff.h"

namespace {

// Decodes pages into rows of bytes for the caller. tiff_open_read builds a TiffReadState in steps:
// it opens a handle, selects the page, describes it to the caller and lays out lanes, and only a
// complete state is handed to `reader`. From then on tiff_read_rows drives deliver_row, which has
// each lane fetch a row group, places the lanes' samples side by side in the caller's row and then
// converts colour over the full width. Failures return 0 through the shared pending message, where
// the first report wins. The library's handlers and the mute flag are globals, so the code relies
// on calls not overlapping.
constexpr int64_t kMaxSide = 1 << 20;
// make_lanes checks planes times tile columns against this before it sizes the lane vector, so a
// tiny tile width in a wide image fails early.
constexpr int32_t kMaxLanes = 4096;
// size_groups multiplies one lane's buffer by the number of lanes and compares the product with
// this, so the limit covers all lanes together.
constexpr int64_t kMaxHeldBytes = int64_t(256) << 20;  // decoded strips or tiles held at once
constexpr tmsize_t kMaxLibraryAllocation = tmsize_t(256) << 20;
// With sides of at most 2^20 and samples of at most 32 bits, this keeps the row size products far
// inside 64 bits.
constexpr int32_t kMaxSamples = 16;
// Multiplied by the vertical subsampling in describe_page: a JPEG page with 2 x 2 chroma asks for
// 16 rows a call.
constexpr int32_t kJpegRowsPerRead = 8;

// ---- Library glue -------------------------------------------------------------

const TiffDirection kReading = TiffDirection::Reading;
// Named objects rather than literals, because the library keeps a pointer to one of them as its
// handler data for as long as the handle is open.
const TiffDirection kWriting = TiffDirection::Writing;
TiffDirection globalDirection = TiffDirection::Reading;
// Set only around the lookups in read_md_file_tag and select_page. Each of them clears it again
// before returning, otherwise later real errors would be lost.
bool libraryMuted = false;  // a lookup that may fail without a message

// Builds the message in a local buffer in two steps, a heading that depends on the direction and
// then the library's own text, and makes it pending. An earlier pending message is kept, since the
// first report is usually the cause and later ones its consequences.
void record_library_error(TiffDirection direction, const char* module, const char* format, va_list args) {
  if (pendingState != PendingNone || libraryMuted) return;
  char text[kPendingTextSize];
  const size_t room = sizeof text - 2;  // ".\n" always fits
  const bool named = module != nullptr && *module != '\0';
  int used = 0;
  if (direction == TiffDirection::Reading)
    used = named ? std::snprintf(text, room, "Error reading TIFF file (%s):\n  ", module)
                 : std::snprintf(text, room, "Error reading TIFF file:\n  ");
  else if (named)
    used = std::snprintf(text, room, "%s: ", module);
  // snprintf returns the length it wanted, not what it wrote, and a negative value on failure.
  // Both are brought back to the characters really in the buffer before the next write starts
  // there.
  size_t length = std::min<size_t>(used > 0 ? size_t(used) : 0, room - 1);
  const int more = std::vsnprintf(text + length, room - length, format, args);
  length = std::min<size_t>(length + (more > 0 ? size_t(more) : 0), room - 1);
  // Copies the terminating zero too. With a buffer of N bytes, room is N - 2 and length at most N
  // - 3, so these three bytes end exactly at the buffer's end.
  std::memcpy(text + length, ".\n", 3);
  set_error(text);
}

// Returning 1 tells the library that the report is dealt with; with 0 it would go on to call the
// global handler for the same error.
int handle_error(TIFF*, void* direction, const char* module, const char* format, va_list args) {
  record_library_error(*static_cast<const TiffDirection*>(direction), module, format, args);
  return 1;
}

// Returns 1 for the same reason as handle_error: the warning stops here and does not reach a
// global handler.
int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Serves the reports that come without a handle and so without handler data; the direction has to
// come from the global instead.
void handle_global_error(const char* module, const char* format, va_list args) {
  record_library_error(globalDirection, module, format, args);
}

// The private tags of the MD file format, known to every TIFF opened.
char kNameMdFileTag[] = "MDFileTag";
char kNameMdScalePixel[] = "MDScalePixel";
char kNameMdColorTable[] = "MDColorTable";
char kNameMdLabName[] = "MDLabName";
char kNameMdSampleInfo[] = "MDSampleInfo";
char kNameMdPrepDate[] = "MDPrepDate";
char kNameMdPrepTime[] = "MDPrepTime";
char kNameMdFileUnits[] = "MDFileUnits";
// Each entry gives tag, read count, write count, type, field bit, whether it may change after
// writing starts, whether a count is passed, and name. Only the colour table passes a count, so
// getting or setting it takes a count argument before the pointer, while the text tags take just a
// string.
const TIFFFieldInfo kPrivateFields[] = {
    {TagMdFileTag, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, kNameMdFileTag},
    {TagMdScalePixel, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, kNameMdScalePixel},
    {TagMdColorTable, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1, kNameMdColorTable},
    {TagMdLabName, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kNameMdLabName},
    {TagMdSampleInfo, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kNameMdSampleInfo},
    {TagMdPrepDate, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kNameMdPrepDate},
    {TagMdPrepTime, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kNameMdPrepTime},
    {TagMdFileUnits, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kNameMdFileUnits},
};

// Whatever extender was installed before this module's; add_private_tags calls it so that its tags
// keep working.
TIFFExtendProc previousExtender = nullptr;

// The library calls this for each handle while it sets up a directory, which is why the tags must
// be registered before the first open.
void add_private_tags(TIFF* tif) {
  TIFFMergeFieldInfo(tif, kPrivateFields, sizeof kPrivateFields / sizeof kPrivateFields[0]);
  if (previousExtender) previousExtender(tif);
}

// One handle's view of the shared file: its own position, so that every
// handle seeks before it reads.
struct ClientFile {
  int fd = -1;
  // Kept here because all handles share one descriptor: a position held by the system would be
  // moved by one handle under another.
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Reads at the handle's own offset with pread and leaves the descriptor's position alone. It loops
// over short reads, and end of file or an error ends the loop, so the library sees a count smaller
// than it asked for.
tmsize_t client_read(thandle_t handle, void* buffer, tmsize_t count) {
  auto* file = static_cast<ClientFile*>(handle);
  auto* into = static_cast<uint8_t*>(buffer);
  tmsize_t done = 0;
  while (done < count) {
    ssize_t got = pread(file->fd, into + done, size_t(count - done), off_t(file->offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
    file->offset += uint64_t(got);
  }
  return done;
}

// The handles are opened for reading only, so a write is answered with failure.
tmsize_t client_write(thandle_t, void*, tmsize_t) { return -1; }

// SEEK_SET takes the offset as it is. The type is unsigned, so a backward seek arrives as a
// wrapped value and the addition wraps it back to the right position.
toff_t client_seek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<ClientFile*>(handle);
  if (whence == SEEK_CUR) offset += file->offset;
  if (whence == SEEK_END) offset += file->size;
  file->offset = offset;
  return offset;
}

// The reader closes the shared file itself, once, after every handle.
int client_close(thandle_t) { return 0; }
toff_t client_size(thandle_t handle) { return static_cast<ClientFile*>(handle)->size; }
// Reports that mapping is not available, which makes the library fetch its data through
// client_read.
int client_map(thandle_t, void**, toff_t*) { return 0; }
void client_unmap(thandle_t, void*, toff_t) {}

// ---- Reader state -------------------------------------------------------------

// How the rows of a lane are decoded.
enum class LaneKind { Scanlines, Units, Fax, Jpeg };

// One plane of one tile column.
struct Lane {
  int32_t plane = 0;
  int32_t x0 = 0;      // first image column
  int32_t pixels = 0;  // image columns it covers
  TIFF* handle = nullptr;
  std::vector<uint8_t> unit;  // Units: the decoded strip or tile
  // UINT32_MAX means nothing is loaded yet. strile_exists rejects it as a real number, so the
  // first load_unit cannot mistake it for a hit.
  uint32_t unitStrile = UINT32_MAX;
  std::vector<uint8_t> group;  // Scanlines and coders: the current row group
  TiffFaxState* fax = nullptr;
  TiffJpegState* jpeg = nullptr;
  uint32_t coderStrile = UINT32_MAX;
  // The coders only go forward, so fetch_group compares this with the wanted row to choose between
  // skipping ahead and starting the strile again.
  int32_t coderRow = 0;  // next row of the strile the coder gives
  // Points into `unit` or `group` and does not own anything; it is valid until the next
  // fetch_group on this lane.
  const uint8_t* data = nullptr;  // the current row group's bytes
};

struct TiffReadState {
  // Declared first so that it is destroyed last: the handles are closed in the destructor's body
  // while the module's error handlers are still installed.
  TiffLibraryUse library{TiffDirection::Reading};
  int fd = -1;
  // Held by pointer because each library handle keeps the address of its ClientFile, which must
  // not move when the vector grows.
  std::vector<std::unique_ptr<ClientFile>> files;
  std::vector<TIFF*> handles;  // [0] by name; more for separate-plane scanlines
  std::vector<Lane> lanes;
  LaneKind kind = LaneKind::Scanlines;
  int32_t page = 1;
  int32_t width = 0, height = 0;
  int32_t tileColumns = 1, planes = 1;
  int32_t tileWidth = 0;        // image columns of a tile (the width for strips)
  int32_t laneWidth = 0;        // pixels of a lane's decoded row
  int32_t rowsPerStrile = 1;    // rows of a strip or tile
  int32_t rowsPerRead = 1;
  int32_t currentRow = 0;
  int32_t groupRows = 1;        // rows decoded together: the vertical subsampling of packed YCbCr
  int64_t groupBytes = 0;       // a lane's bytes of one row group
  int64_t unitBytes = 0;
  // Starts at -1, which no row maps to, so the first row delivered triggers a fetch.
  int32_t currentGroup = -1;    // row group the lanes hold
  int32_t sampleLevels = 256;
  int32_t minSample = 0;
  bool trueColour = false, tiled = false, packedYcbcr = false, ycbcr = false;
  bool alphaWanted = false, associatedAlpha = false;
  int32_t subsampleH = 1, subsampleV = 1;
  int32_t photometric = 0;      // as stored
  int32_t compression = COMPRESSION_NONE;
  int32_t planarConfig = PLANARCONFIG_CONTIG;
  int32_t samples = 1, extraSamples = 0, bitsPerSample = 1;
  int32_t perPixel = 1;         // samples a pixel in a lane's rows
  int32_t outBytes = 1;         // bytes a pixel delivered
  uint8_t colourMap[256];       // stored value to delivered byte, up to 8 bits
  uint8_t alphaMap[256];
  std::vector<uint8_t> samples8;  // a lane row's samples, one byte each
  int32_t ycbcrTables[6][256];
  // Wider than the tag's 32 bits so that -1 can mean absent without clashing with a stored value.
  int64_t mdFileTag = -1;

  // Order matters: the coders were started on a handle and go first, then the handles, whose
  // client data in `files` is destroyed only after this body, and last the descriptor they all
  // read from.
  ~TiffReadState() {
    for (Lane& lane : lanes) {
      tiff_fax_cleanup(&lane.fax);
      tiff_jpeg_cleanup(&lane.jpeg);
    }
    for (TIFF* handle : handles)
      if (handle) TIFFClose(handle);
    if (fd >= 0) close(fd);
  }
};

ModuleState<TiffReadState> reader;

enum YcbcrTable { CrToRed, CbToBlue, CrToGreen, CbToGreen, LumaTable, LumaToGreen };

int read_error() { return set_io_error(kTiffFormat, IoReadError); }

// A fault of the file itself: the system's last error says nothing of it.
int format_error() {
  errno = 0;
  return read_error();
}

// ---- Opening --------------------------------------------------------------------

TIFF* open_handle(TiffReadState& r, const char* name) {
  auto file = std::make_unique<ClientFile>();
  file->fd = r.fd;
  struct stat info;
  if (fstat(r.fd, &info) == 0) file->size = uint64_t(info.st_size);
  TIFFOpenOptions* options = tiff_open_options(TiffDirection::Reading);
  TIFF* tif = TIFFClientOpenExt(name, "r", file.get(), client_read, client_write, client_seek, client_close,
                                client_size, client_map, client_unmap, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return nullptr;
  TIFFSetFileno(tif, r.fd);
  r.files.push_back(std::move(file));
  r.handles.push_back(tif);
  return tif;
}

// The MD file tag is looked for in the second directory.
void read_md_file_tag(TiffReadState& r) {
  libraryMuted = true;
  uint32_t value = 0;
  // Opening has already read the first directory, so this moves on to the second and leaves the
  // handle there. select_page must therefore run afterwards to set the page wanted. A file with
  // one directory leaves mdFileTag at -1.
  if (TIFFReadDirectory(r.handles[0]) && TIFFGetField(r.handles[0], TagMdFileTag, &value)) r.mdFileTag = value;
  libraryMuted = false;
}

// 0 with the page-past-end state when the file has no such page.
int select_page(TiffReadState& r, TIFF* tif) {
  libraryMuted = true;
  bool found = TIFFSetDirectory(tif, tdir_t(r.page - 1)) != 0;
  const bool exists = found || tdir_t(r.page) <= TIFFNumberOfDirectories(tif);
  libraryMuted = false;
  if (found) return 1;
  // The directory is there but could not be read. The attempt is repeated with messages on, so
  // that the library's reason becomes the pending text.
  if (exists) {
    if (!TIFFSetDirectory(tif, tdir_t(r.page - 1))) return format_error();
    return 1;
  }
  set_error_msg(MsgPageNotFound);
  pendingState = PendingPagePastEnd;
  return 0;
}

// The library stores through an untyped pointer, so the variable must have exactly the tag's
// width; hence a separate helper for 16 and for 32 bits.
uint32_t field_u16(TIFF* tif, uint32_t tag, uint16_t absent) {
  uint16_t value = absent;
  return TIFFGetField(tif, tag, &value) ? value : absent;
}

uint32_t field_u32(TIFF* tif, uint32_t tag, uint32_t absent) {
  uint32_t value = absent;
  return TIFFGetField(tif, tag, &value) ? value : absent;
}

// Colour samples of a photometric interpretation; extra samples follow.
int32_t colour_samples(int32_t photometric, int32_t samplesPerPixel) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: return 1;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR: return 3;
    // With fewer than three samples only lightness is taken as colour. describe_image refuses
    // CIELAB in the end, whatever the count.
    case PHOTOMETRIC_CIELAB: return samplesPerPixel < 3 ? 1 : 3;
    default: return samplesPerPixel;  // separated: four, others: no extra samples
  }
}

// Rounds to whole dots per inch: 118.11 per centimetre gives 299.9994, plus 0.5 and cut off, 300.
// Zero stands for absent or unusable values. Without a unit the result is negative, so 72 becomes
// -72, and the number is only an aspect ratio. The cap at a million keeps the conversion to
// int32_t in range.
int32_t dpi_of(double value, uint32_t unit) {
  if (!std::isfinite(value) || value <= 0) return 0;
  double dpi = unit == RESUNIT_CENTIMETER ? value * 2.54 : value;
  dpi = std::min(dpi + 0.5, 1e6);
  return unit == RESUNIT_NONE ? -int32_t(dpi) : int32_t(dpi);
}

void read_resolution(TIFF* tif, OpenReadArgs& a) {
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  float x = 0, y = 0;
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
  *a.xres = dpi_of(x, unit);
  *a.yres = dpi_of(y, unit);
}

// The six YCbCr tables, 8 fractional bits.  Codes are scaled by the
// ReferenceBlackWhite ranges (255 for luma, 127 for chroma), as TIFF 6.0
// defines them; a range of zero, or unusable coefficients, take the
// defaults.
void build_ycbcr_tables(TiffReadState& r, TIFF* tif) {
  float* coefficients = nullptr;
  float* reference = nullptr;
  double lr = 0.299, lg = 0.587, lb = 0.114;
  if (TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &coefficients) && coefficients &&
      std::isfinite(coefficients[0]) && std::isfinite(coefficients[1]) && std::isfinite(coefficients[2]) &&
      coefficients[1] > 0.01f && coefficients[0] >= 0 && coefficients[2] >= 0) {
    lr = coefficients[0];
    lg = coefficients[1];
    lb = coefficients[2];
  }
  double black[3] = {0, 128, 128}, white[3] = {255, 255, 255};
  if (TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &reference) && reference) {
    // Each component is judged by itself, so one unusable pair keeps its default while the others
    // take the file's values. Equal black and white would divide by zero below.
    for (int c = 0; c < 3; ++c) {
      if (!std::isfinite(reference[2 * c]) || !std::isfinite(reference[2 * c + 1]) ||
          reference[2 * c + 1] == reference[2 * c])
        continue;
      black[c] = reference[2 * c];
      white[c] = reference[2 * c + 1];
    }
  }
  // With the default ranges all three scales are 1: 255 / 255 for luma and 127 / (255 - 128) for
  // chroma.
  const double yScale = 255.0 / (white[0] - black[0]);
  const double cbScale = 127.0 / (white[1] - black[1]);
  const double crScale = 127.0 / (white[2] - black[2]);
  // Terms past +-4096 saturate any pixel; three of them sum within 32 bits.
  auto fixed = [](double value) {
    // The self-comparison is false only for NaN, which becomes 0, as converting it to an integer
    // is undefined. A Cr of 148 with default coefficients gives 20 * 1.402 = 28.04, stored as
    // 7178.
    return value == value ? int32_t(std::floor(std::clamp(value, -4096.0, 4096.0) * 256.0 + 0.5)) : 0;
  };
  for (int j = 0; j < 256; ++j) {
    const double y = (j - black[0]) * yScale, cb = (j - black[1]) * cbScale, cr = (j - black[2]) * crScale;
    r.ycbcrTables[CrToRed][j] = fixed((2 - 2 * lr) * cr);
    r.ycbcrTables[CbToBlue][j] = fixed((2 - 2 * lb) * cb);
    r.ycbcrTables[CrToGreen][j] = fixed(2 * lr * (lr - 1) / lg * cr);
    r.ycbcrTables[CbToGreen][j] = fixed(2 * lb * (lb - 1) / lg * cb);
    r.ycbcrTables[LumaTable][j] = fixed(y);
    r.ycbcrTables[LumaToGreen][j] = fixed((1 - lb - lr) / lg * y);
  }
}

// Must run before check_sampling and before rowsPerRead is set, since both use the factors stored
// here. The positioning matters only for subsampled chroma, so a 1 x 1 page passes whatever its
// tag says.
int check_ycbcr(TiffReadState& r, TIFF* tif) {
  uint16_t h = 2, v = 2;
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
  if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4)) return format_error();
  r.subsampleH = h;
  r.subsampleV = v;
  const bool subsampled = h > 1 || v > 1;
  if (subsampled && field_u16(tif, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_CENTERED) != YCBCRPOSITION_CENTERED)
    return set_error_msg(MsgTiffCositedYcbcr);
  build_ycbcr_tables(r, tif);
  return 1;
}

// Makes a grey ramp as the palette; the pixels themselves are delivered as indices. White-is-zero
// pages are turned round here and not in the data: with 4 bits, index 0 gets level 15 and so 255,
// and index 10 gets level 5 and so 5 * 255 / 15 = 85. Depths above 8 use 256 entries, because
// scale_grey reduces their samples to a byte.
int describe_grey(TiffReadState& r, int32_t photometric, OpenReadArgs& a) {
  const int32_t bits = r.bitsPerSample;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12 && bits != 15 && bits != 16)
    return set_error_msg_int(MsgTiffGreyBits, bits);
  const int32_t n = bits <= 8 ? 1 << bits : 256;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t level = photometric == PHOTOMETRIC_MINISWHITE ? n - j - 1 : j;
    std::memset(a.palette + 3 * j, level * 255 / (n - 1), 3);
  }
  *a.colours = n;
  return 1;
}

int describe_palette(TiffReadState& r, TIFF* tif, OpenReadArgs& a) {
  const int32_t bits = r.bitsPerSample;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return set_error_msg_int(MsgTiffPaletteBits, bits);
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return format_error();
  const int32_t n = 1 << bits;
  // Colour maps are defined with 16-bit entries, but some files hold 8-bit values. One entry above
  // 255 proves the full range, and then all are shifted: 65535 becomes 255. Otherwise a 200 stays
  // 200.
  bool wide = false;
  for (int32_t j = 0; j < n; ++j) wide = wide || red[j] > 255 || green[j] > 255 || blue[j] > 255;
  const int shift = wide ? 8 : 0;
  // Clears all 256 entries, as a page of fewer bits fills only the first ones.
  std::memset(a.palette, 0, 768);
  for (int32_t j = 0; j < n; ++j) {
    a.palette[3 * j] = uint8_t(red[j] >> shift);
    a.palette[3 * j + 1] = uint8_t(green[j] >> shift);
    a.palette[3 * j + 2] = uint8_t(blue[j] >> shift);
  }
  *a.colours = n;
  return 1;
}

// The image description of the photometric interpretation used.
int describe_image(TiffReadState& r, TIFF* tif, int32_t photometric, OpenReadArgs& a) {
  const int32_t bits = r.bitsPerSample;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      if (r.samples != 1) return format_error();
      return describe_grey(r, photometric, a);
    case PHOTOMETRIC_RGB:
      if (r.samples != 3) return format_error();
      if (bits != 4 && bits != 8) return set_error_msg_int(MsgTiffRgbBits, bits);
      r.trueColour = true;
      *a.colours = 0;
      return 1;
    case PHOTOMETRIC_PALETTE:
      if (r.samples != 1) return format_error();
      return describe_palette(r, tif, a);
    case PHOTOMETRIC_SEPARATED:
      // read_extra_samples counts all samples of a separated page as colour, so one with a fifth
      // channel is refused here and not read as CMYK with alpha.
      if (r.samples != 4 || bits != 8) return set_error_msg(MsgTiffSeparated);
      r.trueColour = true;
      *a.colours = 0;
      *a.cmyk = 1;
      return 1;
    case PHOTOMETRIC_YCBCR:
      if (r.samples != 3) return format_error();
      if (bits != 8) return set_error_msg_int(MsgTiffYcbcrBits, bits);
      r.trueColour = true;
      *a.colours = 0;
      return 1;
    case PHOTOMETRIC_CIELAB: return set_error_msg(MsgTiffCieLab);
    default: return set_error_msg_int(MsgTiffPhotometric, photometric);
  }
}

// Raw sample values to delivered bytes, for up to 8 bits: palette indices
// and grey levels as stored, colour samples and alpha widened to 8 bits.
void build_sample_maps(TiffReadState& r) {
  const int32_t bits = std::min(r.bitsPerSample, 8);
  const int32_t top = (1 << bits) - 1;
  for (int32_t v = 0; v < 256; ++v) {
    const int32_t value = std::min(v, top);
    r.colourMap[v] = uint8_t(r.trueColour ? value * 255 / top : value);
    r.alphaMap[v] = uint8_t(value * 255 / top);
  }
}

// MinSampleValue and MaxSampleValue narrow the levels of high-bit grey,
// when they make a range.
void read_sample_range(TiffReadState& r, TIFF* tif) {
  // read_layout lets through up to 32 bits and describe_image refuses unusual depths only later,
  // so the shift is limited here.
  r.sampleLevels = r.bitsPerSample <= 16 ? 1 << r.bitsPerSample : 65536;
  uint16_t low = 0, high = 0;
  const bool haveHigh = TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &high) && high != 0;
  if (!TIFFGetField(tif, TIFFTAG_MINSAMPLEVALUE, &low)) low = 0;
  // The low limit counts only together with a usable high one. With 100 and 1099, minSample is 100
  // and there are 1000 levels.
  if (!haveHigh || high <= low) return;
  r.minSample = low;
  r.sampleLevels = int32_t(high) - low + 1;
}

// Fills in the geometry and storage fields, and is the first check on the file's numbers: the
// later size calculations rely on its limits. Sides are 1 to 2^20, samples 1 to 16 a pixel, bits 1
// to 32.
int read_layout(TiffReadState& r, TIFF* tif) {
  uint32_t width = field_u32(tif, TIFFTAG_IMAGEWIDTH, 0), height = field_u32(tif, TIFFTAG_IMAGELENGTH, 0);
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return format_error();
  r.width = int32_t(width);
  r.height = int32_t(height);
  r.compression = int32_t(field_u16(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE));
  // The program's own coders are asked first, so fax and JPEG pages pass even if the library was
  // built without those codecs.
  if (!tiff_fax_compression(uint32_t(r.compression)) && !tiff_jpeg_compression(uint32_t(r.compression)) &&
      !TIFFIsCODECConfigured(uint16_t(r.compression)))
    return set_io_error(kTiffFormat, IoUnknownCompression);
  r.tiled = TIFFIsTiled(tif) != 0;
  if (r.tiled) {
    uint32_t tileWidth = field_u32(tif, TIFFTAG_TILEWIDTH, width), tileLength = field_u32(tif, TIFFTAG_TILELENGTH, 0);
    if (tileWidth < 1 || tileLength < 1 || tileWidth > kMaxSide || tileLength > kMaxSide) return format_error();
    r.tileWidth = r.laneWidth = int32_t(tileWidth);
    r.rowsPerStrile = int32_t(tileLength);
    // Rounds up: a width of 1000 in tiles of 256 gives 4 columns, the last with 232 image columns.
    r.tileColumns = int32_t((int64_t(width) + tileWidth - 1) / tileWidth);
  } else {
    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    r.tileWidth = r.laneWidth = r.width;
    // The tag's default is a huge number meaning one strip for the page. That and zero both become
    // the height, so fetch_group can divide by it.
    r.rowsPerStrile = int32_t(rowsPerStrip < 1 || rowsPerStrip > height ? height : rowsPerStrip);
  }
  uint16_t bits = 1, spp = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  if (bits < 1 || bits > 32 || spp < 1 || spp > kMaxSamples) return format_error();
  r.bitsPerSample = bits;
  r.perPixel = spp;
  r.planarConfig = int32_t(field_u16(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG));
  return 1;
}

void read_extra_samples(TiffReadState& r, TIFF* tif, int32_t photometric) {
  const int32_t spp = r.perPixel;
  // The perPixel used here is still the count over all planes; describe_page sets it to 1 for
  // separate planes only after this.
  const int32_t colours = photometric == PHOTOMETRIC_SEPARATED ? spp : colour_samples(photometric, spp);
  r.extraSamples = std::max(0, spp - colours);
  r.samples = spp - r.extraSamples;
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  if (r.extraSamples > 0 && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count > 0 && kinds)
    r.associatedAlpha = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
}

// Decides whether rows come as packed blocks and adjusts the lane geometry to them. Pages without
// subsampling leave through the early return with groupRows 1.
int check_sampling(TiffReadState& r) {
  const bool subsampled = r.ycbcr && (r.subsampleH > 1 || r.subsampleV > 1);
  if (!subsampled) return 1;
  if (r.bitsPerSample != 8 || r.samples != 3 || r.extraSamples > 0) return format_error();
  if (r.planarConfig != PLANARCONFIG_CONTIG)
    return set_error("TIFF YCbCr files with subsampled separate planes not supported\n");
  // The JPEG coder replicates the chroma itself; other codecs hand over blocks.
  r.packedYcbcr = !tiff_jpeg_compression(uint32_t(r.compression));
  // A block must not reach across two strips or tiles, so their height has to be a multiple of the
  // block's. A single one as tall as the page may end in a partial block row.
  if (r.packedYcbcr && (r.rowsPerStrile % r.subsampleV != 0 && r.rowsPerStrile != r.height)) return format_error();
  if (r.packedYcbcr) {
    r.groupRows = r.subsampleV;
    // Blocks are whole even at the right edge: a width of 101 with H = 4 is stored as 104.
    r.laneWidth = (r.laneWidth + r.subsampleH - 1) / r.subsampleH * r.subsampleH;
  }
  return 1;
}

// Works in an order the helpers depend on: layout, chroma factors, extra samples, sampling, image
// description, and last the plane split. Each step reads fields that an earlier one has set.
int describe_page(TiffReadState& r, OpenReadArgs& a) {
  TIFF* tif = r.handles[0];
  if (!read_layout(r, tif)) return 0;
  r.photometric = int32_t(field_u16(tif, TIFFTAG_PHOTOMETRIC, 0));
  int32_t photometric = r.photometric;
  // These tag values override the page's own photometric field for the rest of the description;
  // r.photometric keeps what was stored.
  if (r.mdFileTag == 0 || r.mdFileTag == 1 || r.mdFileTag == 2 || r.mdFileTag == 128) photometric = PHOTOMETRIC_MINISWHITE;
  if (photometric == PHOTOMETRIC_YCBCR) {
    *a.gamma = 100;
    if (!check_ycbcr(r, tif)) return 0;
  }
  r.ycbcr = photometric == PHOTOMETRIC_YCBCR;
  const bool jpeg = tiff_jpeg_compression(uint32_t(r.compression));
  r.rowsPerRead = (r.ycbcr ? r.subsampleV : 1) * (jpeg ? kJpegRowsPerRead : 1);
  read_extra_samples(r, tif, photometric);
  if (!check_sampling(r)) return 0;
  read_resolution(tif, a);
  read_sample_range(r, tif);
  if (!describe_image(r, tif, photometric, a)) return 0;
  r.outBytes = !r.trueColour ? 1 : photometric == PHOTOMETRIC_SEPARATED ? 4 : 3;
  // With one sample a pixel the two plane layouts are the same, so such a page is treated as
  // interleaved.
  const bool separate = r.planarConfig == PLANARCONFIG_SEPARATE && r.perPixel > 1;
  r.planarConfig = separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG;
  // The alpha plane gets a lane only when the caller wants alpha, which spares decoding it.
  // Separate RGB with alpha has four planes if it is wanted and three if not. Further extra planes
  // are not read.
  r.planes = separate ? r.samples + (r.extraSamples > 0 && r.alphaWanted ? 1 : 0) : 1;
  if (separate) r.perPixel = 1;
  build_sample_maps(r);
  *a.width = r.width;
  *a.height = r.height;
  *a.alpha = r.extraSamples > 0;
  return 1;
}

// ---- Lanes -----------------------------------------------------------------------

LaneKind lane_kind(const TiffReadState& r) {
  if (tiff_fax_compression(uint32_t(r.compression))) return LaneKind::Fax;
  if (tiff_jpeg_compression(uint32_t(r.compression))) return LaneKind::Jpeg;
  return r.tiled || r.packedYcbcr ? LaneKind::Units : LaneKind::Scanlines;
}

// Bytes of a lane's row group in the layout the unpacking reads.
int64_t needed_group_bytes(const TiffReadState& r) {
  if (r.packedYcbcr)
    return int64_t(r.laneWidth / r.subsampleH) * (r.subsampleH * r.subsampleV + 2);
  return (int64_t(r.laneWidth) * r.perPixel * r.bitsPerSample + 7) / 8;
}

// Takes the row group size from the library, or for JPEG from the lane itself, and compares it
// with what unpacking will read. A size below that would let the placing functions run past the
// buffer. The lanes must already be counted, as the memory limit covers all of them.
int size_groups(TiffReadState& r) {
  TIFF* tif = r.handles[0];
  switch (r.kind) {
    case LaneKind::Scanlines: r.groupBytes = int64_t(TIFFScanlineSize64(tif)); break;
    case LaneKind::Fax: r.groupBytes = int64_t(r.tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif)); break;
    case LaneKind::Jpeg: r.groupBytes = int64_t(r.laneWidth) * r.perPixel; break;
    case LaneKind::Units:
      r.groupBytes = int64_t(r.tiled ? TIFFVTileSize64(tif, uint32_t(r.groupRows)) : TIFFVStripSize64(tif, uint32_t(r.groupRows)));
      r.unitBytes = int64_t(r.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
      break;
  }
  if (r.kind == LaneKind::Jpeg && r.bitsPerSample != 8) return format_error();
  const int64_t held = r.kind == LaneKind::Units ? r.unitBytes : r.groupBytes;
  if (r.groupBytes < needed_group_bytes(r) || held <= 0 || held * int64_t(r.lanes.size()) > kMaxHeldBytes)
    return format_error();
  return 1;
}

// Lays the lanes out plane by plane, each plane's tile columns from left to right, then sizes and
// allocates their buffers. Strips make one lane a plane. The vector is not resized after this.
int make_lanes(TiffReadState& r, const char* name) {
  r.kind = lane_kind(r);
  const int64_t count = int64_t(r.planes) * r.tileColumns;
  if (count > kMaxLanes) return format_error();
  r.lanes.resize(size_t(count));
  for (int32_t j = 0; j < r.planes; ++j) {
    for (int32_t k = 0; k < r.tileColumns; ++k) {
      Lane& lane = r.lanes[size_t(j) * r.tileColumns + k];
      lane.plane = j;
      lane.x0 = k * (r.tiled ? r.tileWidth : 0);
      // The last tile column may stick out past the image; only the columns inside count.
      // laneWidth stays the full tile width, as that is what gets decoded.
      lane.pixels = std::min(r.tiled ? r.tileWidth : r.width, r.width - lane.x0);
      lane.handle = r.handles[0];
    }
  }
  if (!size_groups(r)) return 0;
  for (Lane& lane : r.lanes) {
    if (r.kind == LaneKind::Units) {
      lane.unit.assign(size_t(r.unitBytes), 0);
    } else {
      lane.group.assign(size_t(r.groupBytes), 0);
    }
    // The library's scanline reader keeps one place in one plane: each
    // further plane reads through a handle of its own.
    if (r.kind == LaneKind::Scanlines && lane.plane > 0) {
      lane.handle = open_handle(r, name);
      if (!lane.handle) return read_error();
      // A new handle starts at the first directory and has to be moved to the page being read.
      if (!TIFFSetDirectory(lane.handle, tdir_t(r.page - 1))) return format_error();
    }
  }
  r.samples8.assign(size_t(int64_t(r.laneWidth) * r.perPixel), 0);
  return 1;
}

// ---- Decoding ---------------------------------------------------------------------

uint32_t strile_of(const TiffReadState& r, const Lane& lane, int32_t row) {
  TIFF* tif = r.handles[0];
  return r.tiled ? TIFFComputeTile(tif, uint32_t(lane.x0), uint32_t(row), 0, uint16_t(lane.plane))
                 : TIFFComputeStrip(tif, uint32_t(row), uint16_t(lane.plane));
}

bool strile_exists(const TiffReadState& r, uint32_t strile) {
  TIFF* tif = r.handles[0];
  return strile < (r.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif));
}

// Decodes a strip or tile once and then serves all its row groups from memory. As every lane has
// its own buffer, going across a row of tiles does not push out the neighbours.
bool load_unit(TiffReadState& r, Lane& lane, uint32_t strile) {
  if (strile == lane.unitStrile) return true;
  TIFF* tif = r.handles[0];
  const tmsize_t size = tmsize_t(r.unitBytes);
  const tmsize_t got = r.tiled ? TIFFReadEncodedTile(tif, strile, lane.unit.data(), size)
                               : TIFFReadEncodedStrip(tif, strile, lane.unit.data(), size);
  if (got < 0) return false;
  // The last strip is often shorter than the full size. The rest is cleared so that rows of the
  // strile before do not show through.
  std::fill(lane.unit.begin() + got, lane.unit.end(), uint8_t(0));
  lane.unitStrile = strile;
  return true;
}

// Records the strile and row 0, from which fetch_group counts. The JPEG coder is also told the
// plane, width and samples a pixel.
bool start_coder(TiffReadState& r, Lane& lane, uint32_t strile) {
  TIFF* tif = r.handles[0];
  lane.coderStrile = strile;
  lane.coderRow = 0;
  if (r.kind == LaneKind::Fax) return tiff_fax_pre_decode(&lane.fax, tif, strile);
  return tiff_jpeg_pre_decode(&lane.jpeg, tif, strile, lane.plane, r.laneWidth, r.perPixel);
}

bool decode_coder_row(TiffReadState& r, Lane& lane) {
  // Fits 32 bits because size_groups has limited the held bytes to 256 MiB.
  const int32_t bytes = int32_t(r.groupBytes);
  // Counts the row being decoded, so after the call coderRow is the next one.
  ++lane.coderRow;
  return r.kind == LaneKind::Fax ? tiff_fax_decode(lane.fax, lane.group.data(), 1, bytes)
                                 : tiff_jpeg_decode(lane.jpeg, lane.group.data(), 1, bytes);
}

// Makes the row group that begins at `row` the lane's current data.
bool fetch_group(TiffReadState& r, Lane& lane, int32_t row) {
  // Rows are asked for in rising order here, which suits codecs that cannot go back. The handle is
  // the lane's own, since it holds the place in this plane.
  if (r.kind == LaneKind::Scanlines) {
    lane.data = lane.group.data();
    return TIFFReadScanline(lane.handle, lane.group.data(), uint32_t(row), uint16_t(lane.plane)) >= 0;
  }
  const uint32_t strile = strile_of(r, lane, row);
  if (!strile_exists(r, strile)) return false;
  const int32_t rowInStrile = row % r.rowsPerStrile;
  if (r.kind == LaneKind::Units) {
    if (!load_unit(r, lane, strile)) return false;
    // `row` is a multiple of groupRows. With 8 rows a strip and 2 a group, row 10 is row 2 of its
    // strip and so group 1, one groupBytes into the unit.
    const int64_t offset = int64_t(rowInStrile / r.groupRows) * r.groupBytes;
    if (offset + r.groupBytes > r.unitBytes) return false;
    lane.data = lane.unit.data() + offset;
    return true;
  }
  // Starts over for a new strile or for a row already passed. Rows between the coder's place and
  // the wanted one are decoded and dropped by the loop below, because each builds on the state
  // left by the one before.
  if ((strile != lane.coderStrile || rowInStrile < lane.coderRow) && !start_coder(r, lane, strile)) return false;
  while (lane.coderRow < rowInStrile)
    if (!decode_coder_row(r, lane)) return false;
  lane.data = lane.group.data();
  return decode_coder_row(r, lane);
}

// ---- Unpacking ---------------------------------------------------------------------

// `count` samples of `Bits` bits, most significant first, one byte each:
// whole bytes at a time, then the samples of the last byte.
template <int32_t Bits>
void unpack_bits(const uint8_t* data, int64_t count, uint8_t* out) {
  constexpr int32_t perByte = 8 / Bits;
  constexpr uint32_t mask = (1u << Bits) - 1;
  const int64_t whole = count / perByte;
  for (int64_t b = 0; b < whole; ++b, out += perByte) {
    const uint32_t byte = data[b];
    for (int32_t k = 0; k < perByte; ++k) out[k] = uint8_t((byte >> (8 - Bits * (k + 1))) & mask);
  }
  for (int32_t k = 0; k < int32_t(count - whole * perByte); ++k)
    out[k] = uint8_t((data[whole] >> (8 - Bits * (k + 1))) & mask);
}

// Samples of 1, 2 or 4 bits (the depths below 8 that a page is let through
// with), one byte each.
void unpack_small(const uint8_t* data, int64_t count, int32_t bits, uint8_t* out) {
  if (bits == 1) return unpack_bits<1>(data, count, out);
  if (bits == 2) return unpack_bits<2>(data, count, out);
  unpack_bits<4>(data, count, out);
}

// Sample i of a row of `size` bytes of packed `bits`-bit samples (9 to 16
// bits; 16-bit samples are whole words in the machine's order).
uint32_t high_sample(const uint8_t* data, int64_t size, int64_t i, int32_t bits) {
  if (bits == 16) {
    uint16_t word;
    std::memcpy(&word, data + 2 * i, 2);
    return word;
  }
  const int64_t bit = i * bits;
  uint32_t window = 0;
  for (int64_t b = bit / 8; b < bit / 8 + 3; ++b) window = window << 8 | (b < size ? data[b] : 0);
  return (window >> (24 - bits - bit % 8)) & ((1u << bits) - 1);
}

// With separate planes the whole lane is either colour or alpha; interleaved, the position within
// the pixel decides.
bool is_alpha_sample(const TiffReadState& r, const Lane& lane, int64_t i) {
  if (r.planarConfig == PLANARCONFIG_SEPARATE) return lane.plane >= r.samples;
  return i % r.perPixel >= r.samples;
}

// High-bit grey to 8 bits through the sample range.
uint8_t scale_grey(const TiffReadState& r, uint32_t value) {
  int64_t v = int64_t(value) - r.minSample;
  // Values outside the range go to its ends. The upper limit also keeps the result below 256: with
  // 4096 levels, 4095 gives 255 and 2048 gives 128.
  v = std::clamp<int64_t>(v, 0, r.sampleLevels - 1);
  return uint8_t(v * 256 / r.sampleLevels);
}

// The lane row's samples as delivered bytes: colour samples and alpha
// mapped, whatever the depth.
const uint8_t* delivered_samples(TiffReadState& r, const Lane& lane) {
  const int64_t count = int64_t(lane.pixels) * r.perPixel;
  const int32_t bits = r.bitsPerSample;
  uint8_t* out = r.samples8.data();
  if (bits > 8) {
    for (int64_t i = 0; i < count; ++i) {
      const uint32_t v = high_sample(lane.data, r.groupBytes, i, bits);
      out[i] = is_alpha_sample(r, lane, i) ? uint8_t(v >> (bits - 8)) : scale_grey(r, v);
    }
    return out;
  }
  const uint8_t* raw = lane.data;
  if (bits < 8) {
    unpack_small(lane.data, count, bits, out);
    raw = out;
  }
  // Here the maps would change nothing: 8-bit values map to themselves, and indices or grey levels
  // without alpha are delivered as stored.
  if (bits == 8 || (!r.trueColour && r.extraSamples == 0)) return raw;
  // May read and write the same buffer, which works because each sample replaces only itself.
  for (int64_t i = 0; i < count; ++i) out[i] = is_alpha_sample(r, lane, i) ? r.alphaMap[raw[i]] : r.colourMap[raw[i]];
  return out;
}

// Writes one lane's pixels at its column in the row. A separate colour plane fills every ob-th
// byte from its plane number, so the row is complete only after all planes have been placed.
void place_samples(TiffReadState& r, const Lane& lane, uint8_t* row, uint8_t* alpha) {
  const uint8_t* s = delivered_samples(r, lane);
  const int32_t n = lane.pixels, pp = r.perPixel, ob = r.outBytes;
  uint8_t* out = row + int64_t(lane.x0) * ob;
  if (r.planarConfig == PLANARCONFIG_SEPARATE) {
    if (lane.plane < r.samples) {
      for (int32_t x = 0; x < n; ++x) out[int64_t(x) * ob + lane.plane] = s[x];
    } else if (alpha) {
      std::memcpy(alpha + lane.x0, s, size_t(n));
    }
    return;
  }
  // Equal counts mean there are no extra samples, since the colour samples of an accepted page
  // number the same as the delivered bytes.
  if (pp == ob) {
    std::memcpy(out, s, size_t(n) * size_t(ob));
    return;
  }
  for (int32_t x = 0; x < n; ++x) std::memcpy(out + int64_t(x) * ob, s + int64_t(x) * pp, size_t(ob));
  if (alpha && r.alphaWanted)
    for (int32_t x = 0; x < n; ++x) alpha[lane.x0 + x] = s[int64_t(x) * pp + r.samples];
}

// Subsampled YCbCr: blocks of H x V luma samples, then Cb and Cr for the
// whole block; `line` is the row within the group.
void place_ycbcr_blocks(const TiffReadState& r, const Lane& lane, int32_t line, uint8_t* row) {
  const int32_t h = r.subsampleH, v = r.subsampleV, unit = h * v + 2;
  const int32_t blocks = (lane.pixels + h - 1) / h;
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t* block = lane.data + int64_t(b) * unit;
    for (int32_t i = 0; i < h && b * h + i < lane.pixels; ++i) {
      uint8_t* px = row + (int64_t(lane.x0) + b * h + i) * 3;
      px[0] = block[line * h + i];
      px[1] = block[h * v];
      px[2] = block[h * v + 1];
    }
  }
}

inline uint8_t clamp_byte(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Converts in place, so all three values are read before the first is written. Adding 128 rounds
// the 8 fractional bits: Y 100 and Cr 148 give red (25600 + 7178 + 128) >> 8 = 128.
void ycbcr_to_rgb(const TiffReadState& r, uint8_t* row) {
  const auto& t = r.ycbcrTables;
  for (int32_t x = 0; x < r.width; ++x, row += 3) {
    const int32_t y = row[0], cb = row[1], cr = row[2];
    row[0] = clamp_byte((t[LumaTable][y] + t[CrToRed][cr] + 128) >> 8);
    row[1] = clamp_byte((t[CbToGreen][cb] + t[CrToGreen][cr] + t[LumaToGreen][y] + 128) >> 8);
    row[2] = clamp_byte((t[CbToBlue][cb] + t[LumaTable][y] + 128) >> 8);
  }
}

// Colours stored multiplied by their alpha travel straight.
void unassociate_alpha(const TiffReadState& r, uint8_t* row, const uint8_t* alpha) {
  for (int32_t x = 0; x < r.width; ++x) {
    const int32_t a = alpha[x];
    for (int32_t c = 0; c < 3; ++c) {
      uint8_t& v = row[int64_t(x) * r.outBytes + c];
      // Divides with rounding: 64 under alpha 128 becomes (16320 + 64) / 128 = 128. A colour
      // larger than its alpha would pass 255 and is capped; with alpha 0 there is no colour to
      // recover.
      v = a == 0 ? 0 : uint8_t(std::min(255, (v * 255 + a / 2) / a));
    }
  }
}

// Produces one finished row. Lanes are fetched only when the row enters a new group, so with
// packed chroma of V = 2 every second row is served from data already decoded.
bool deliver_row(TiffReadState& r, int32_t y, uint8_t* row, uint8_t* alpha) {
  const int32_t group = y / r.groupRows;
  if (group != r.currentGroup) {
    for (Lane& lane : r.lanes)
      if (!fetch_group(r, lane, group * r.groupRows)) return false;
    // Set only after all lanes have succeeded, so a failed group is not taken as held.
    r.currentGroup = group;
  }
  for (const Lane& lane : r.lanes) {
    if (r.packedYcbcr)
      place_ycbcr_blocks(r, lane, y - group * r.groupRows, row);
    else
      place_samples(r, lane, row, alpha);
  }
  // Comes after all lanes, because with separate planes a pixel's Y, Cb and Cr arrive from
  // different ones. Alpha is divided out after that, as the division is meant for RGB values.
  if (r.ycbcr) ycbcr_to_rgb(r, row);
  if (alpha && r.associatedAlpha && r.outBytes == 3) unassociate_alpha(r, row, alpha);
  return true;
}

}  // namespace

// ---- Library glue shared with the writer ---------------------------------------------

TIFFOpenOptions* tiff_open_options(TiffDirection direction) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
  // The const is cast away only for the library's untyped parameter; handle_error reads it back as
  // const.
  void* which = const_cast<TiffDirection*>(direction == TiffDirection::Reading ? &kReading : &kWriting);
  TIFFOpenOptionsSetErrorHandlerExtR(options, handle_error, which);
  TIFFOpenOptionsSetWarningHandlerExtR(options, drop_warning, nullptr);
  return options;
}

namespace {
// Counts the living TiffLibraryUse objects, so that the reader and writer can overlap and the
// first to end does not remove the handlers from the other.
int libraryUsers = 0;
TIFFErrorHandler previousError = nullptr;
TIFFErrorHandler previousWarning = nullptr;
}  // namespace

TiffLibraryUse::TiffLibraryUse(TiffDirection direction) {
  static bool tagsRegistered = false;
  // Registering twice would make the extender its own predecessor, and add_private_tags would then
  // call itself without end.
  if (!tagsRegistered) {
    previousExtender = TIFFSetTagExtender(add_private_tags);
    tagsRegistered = true;
  }
  if (libraryUsers++ == 0) {
    previousError = TIFFSetErrorHandler(handle_global_error);
    previousWarning = TIFFSetWarningHandler(nullptr);
  }
  // Set on each construction, not only the first, so that the latest user names the errors.
  globalDirection = direction;
}

TiffLibraryUse::~TiffLibraryUse() {
  if (--libraryUsers > 0) return;
  TIFFSetErrorHandler(previousError);
  TIFFSetWarningHandler(previousWarning);
}

void TiffLibraryUse::direct(TiffDirection direction) { globalDirection = direction; }

// ---- Module operations ----------------------------------------------------------------

int tiff_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  uint8_t head[4];
  const bool got = std::fread(head, 1, sizeof head, in) == sizeof head;
  if (!got) return 0;
  if (head[0] == 'I' && head[1] == 'I') return (head[2] | head[3] << 8) == kTiffMagic;
  if (head[0] == 'M' && head[1] == 'M') return (head[2] << 8 | head[3]) == kTiffMagic;
  return 0;
}

int tiff_open_read(OpenReadArgs& a) {
  // Drops the page read before, so one reader state exists at a time, and its handles are closed
  // before new ones open.
  tiff_close_read(1);
  *a.xres = *a.yres = *a.gamma = 0;
  if (a.alpha) *a.alpha = 0;
  if (a.cmyk) *a.cmyk = 0;
  int32_t scratchAlpha = 0, scratchCmyk = 0;
  if (!a.alpha) a.alpha = &scratchAlpha;
  if (!a.cmyk) a.cmyk = &scratchCmyk;
  // Owned locally until the end, so each early return below closes whatever has been opened by
  // then.
  std::unique_ptr<TiffReadState> state(new (std::nothrow) TiffReadState);
  if (!state) return set_io_error(kTiffFormat, IoNoMemoryReading);
  TiffReadState& r = *state;
  r.page = a.sel1 < 1 ? 1 : a.sel1;
  r.alphaWanted = a.alphaOption != 0;
  r.fd = open(a.name, O_RDONLY | O_CLOEXEC);
  if (r.fd < 0) return read_error();
  if (!open_handle(r, a.name)) return read_error();
  read_md_file_tag(r);
  if (!select_page(r, r.handles[0])) {
    // The page-past-end state outlives whatever the library says on closing.
    const int32_t pending = pendingState;
    state.reset();
    pendingState = pending;
    return 0;
  }
  if (!describe_page(r, a) || !make_lanes(r, a.name)) return 0;
  // Taken before the state is handed over. The result is the number of rows to ask for in each
  // call, and 0 means failure.
  const int rows = r.rowsPerRead;
  reader.adopt(std::move(state));
  return rows;
}

// Delivers the next `count` rows from where the last call ended. `stride` counts pixels, so it is
// multiplied by outBytes for the colours and used as it is for alpha. The position moves only
// after the whole batch succeeds.
int tiff_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t stride) {
  if (!reader.require(kTiffFormat, IoReadError)) return 0;
  TiffReadState& r = *reader;
  // The writer may have been used since the last call and left its own direction in the global
  // handler.
  TiffLibraryUse::direct(TiffDirection::Reading);
  if (count <= 0) return 1;
  if (width != r.width || stride < width) return set_internal_error(6874);
  if (!r.alphaWanted || r.extraSamples == 0) alpha = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t y = r.currentRow + i;
    uint8_t* row = rows + int64_t(i) * stride * r.outBytes;
    uint8_t* rowAlpha = alpha ? alpha + int64_t(i) * stride : nullptr;
    // The last batch may reach below the image: with 10 rows read 8 at a time, the second call
    // delivers 2 and clears 6.
    if (y >= r.height) {
      std::memset(row, 0, size_t(width) * size_t(r.outBytes));
      continue;
    }
    if (!deliver_row(r, y, row, rowAlpha)) return pendingState ? 0 : format_error();
    // The library can report an error and still return data, so a row counts as good only if
    // nothing is pending.
    if (pendingState != PendingNone) return 0;
  }
  r.currentRow += count;
  return 1;
}

// Both values of the parameter do the same: the state goes, and its destructor releases
// everything.
void tiff_close_read(int) { reader.close(); }

// The entries are matched by position, so their order must follow FormatModule. ReadRowsResult
// fits tiff_open_read, which returns a row count and not just 1.
const FormatModule tiffModule = {
    tiff_identify,
    tiff_open_read,
    tiff_read_rows,
    tiff_close_read,
    tiff_set_output_type,
    tiff_open_write,
    tiff_write_rows,
    tiff_close_write,
    ReadRowsResult | ReadCmyk | ReadAlpha | WriteGranularity | WriteAlpha | KeepOpenAcrossPages,
};
