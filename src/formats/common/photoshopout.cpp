// Photoshop version 1 writer: bitmap, greyscale, indexed, RGB or CMYK
// documents, raw or PackBits, with an optional alpha channel and a
// resolution resource.  With PackBits every channel after the first is
// spooled into a temporary file and joined to the output at close.
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "photoshop.h"
#include "stream_io.h"
#include "temp_files.h"

// Pixels arrive interleaved and leave as separate channels. The opening settles the document mode
// from the palette and the output type, writes all sections before the image data and hands its
// state to the module's writer. Each row call then fills one channel row at a time and stores it.
// Raw rows go straight to a computed place in the output, while packed rows, whose lengths are
// known only once encoded, are appended in turn. The closing joins the packed channels and fills
// in the row counts reserved at the opening. The output type must be set before the opening, which
// copies the compression into the state.
int32_t photoshopCmyk = 0;
int32_t photoshopCompression = PhotoshopRaw;

namespace {

constexpr int kFormat = kPhotoshopFormat;
constexpr int32_t kCmykOutputType = 400;
// The whole part has 16 bits, so 65536 shifted left by 16 would wrap to 0.
constexpr int32_t kMaxResolution = 65535;  // 16.16 fixed point

struct PhotoshopWriteState {
  OwnedStream stream;
  // Entry j - 1 holds channel j, because channel 0 goes directly to the output.
  std::deque<TempPart> spools;  // channels 1 and on, PackBits only
  std::vector<std::vector<uint16_t>> rowCounts;  // packed bytes of each row of each channel
  off_t rowCountsAt = 0;
  int32_t colourChannels = 1;
  int32_t channels = 1;
  bool alpha = false;
  int32_t compression = PhotoshopRaw;
  bool grey = false;     // every palette entry is a grey
  bool bitmap = false;
  bool inverted = false;  // bitmap whose entry 0 is black
  // Maps a pixel index to its stored byte: the grey level for a grey palette, the index itself for
  // a coloured one.
  uint8_t indexMap[256] = {};
  int32_t width = 0, height = 0;
  int32_t rowBytes = 0;  // of one stored channel row
  int32_t rowsWritten = 0;
  std::vector<uint8_t> channelRow;
  std::vector<uint8_t> packed;
  off_t dataAt = 0;
};

ModuleState<PhotoshopWriteState> writer;

int fail_write(int kind = IoWriteError) { return set_io_error(kFormat, kind); }

bool is_grey(const uint8_t* entry) { return entry[0] == entry[1] && entry[1] == entry[2]; }

// Grey palettes are written as grey levels; two entries of black and white
// as a bitmap, unless an alpha channel has to go beside it.
void analyse_palette(PhotoshopWriteState& w, int32_t colours, const uint8_t* palette) {
  // The identity map stays in force if the palette turns out to be coloured.
  for (int i = 0; i < 256; ++i) w.indexMap[i] = static_cast<uint8_t>(i);
  w.grey = true;
  for (int32_t i = 0; i < colours && w.grey; ++i) w.grey = is_grey(palette + 3 * i);
  if (!w.grey) return;
  // With entry 1 at (128, 128, 128), a pixel of value 1 is stored as 128, so no palette is needed
  // in the file.
  for (int32_t i = 0; i < colours; ++i) w.indexMap[i] = palette[3 * i];
  // The header gives one depth for all channels, so an 8-bit alpha channel rules out a 1-bit
  // document. Two equal entries, or a grey between black and white, stay greyscale.
  if (colours == 2 && !w.alpha && palette[0] != palette[3] && (palette[0] == 0 || palette[0] == 255) &&
      (palette[3] == 0 || palette[3] == 255)) {
    w.bitmap = true;
    // A set bit means black in a bitmap document. Index 0 as white already fits that, while index
    // 0 as black needs every bit flipped.
    w.inverted = palette[0] == 0;
  }
}

// Relies on the flags from analyse_palette. Bitmap is tested first because a bitmap palette has
// the grey flag set as well.
int32_t document_mode(const PhotoshopWriteState& w, int32_t colours) {
  if (colours <= 0) return w.colourChannels == 4 ? PhotoshopCmyk : PhotoshopRgb;
  if (w.bitmap) return PhotoshopBitmap;
  return w.grey ? PhotoshopGreyscale : PhotoshopIndexed;
}

void write_colour_mode_data(FILE* out, int32_t mode, int32_t colours, const uint8_t* palette) {
  if (mode != PhotoshopIndexed) {
    write_u32_be(0, out);
    return;
  }
  write_u32_be(kPhotoshopIndexedTableSize, out);
  // The table is planar: 256 reds, then 256 greens, then 256 blues, with zeros for entries past
  // the palette's end.
  for (int c = 0; c < 3; ++c) {
    for (int32_t i = 0; i < 256; ++i) std::putc(i < colours ? palette[3 * i + c] : 0, out);
  }
}

void write_resolution_resource(FILE* out, int32_t xres, int32_t yres) {
  if (xres <= 0 || yres <= 0) {
    write_u32_be(0, out);
    return;
  }
  // The 12 bytes are the signature (4), the identifier (2), the empty name (2) and the size field
  // (4).
  write_u32_be(12 + kPhotoshopResolutionSize, out);
  write_u32_be(static_cast<int>(kPhotoshopResource), out);
  write_u16_be(kPhotoshopResolutionId, out);
  write_u16_be(0, out);  // empty name, padded
  write_u32_be(kPhotoshopResolutionSize, out);
  for (int32_t dpi : {xres, yres}) {
    // 300 dpi becomes 0x012C0000. The shift is done unsigned because values from 32768 up would
    // reach the sign bit.
    write_u32_be(static_cast<int>(static_cast<uint32_t>(std::min(dpi, kMaxResolution)) << 16), out);
    write_u16_be(1, out);  // pixels per inch
    write_u16_be(1, out);  // shown in inches
  }
}

// Everything before the image data.
void write_sections(const PhotoshopWriteState& w, int32_t mode, const OpenWriteArgs& args) {
  FILE* out = w.stream;
  write_u32_be(static_cast<int>(kPhotoshopSignature), out);
  write_u16_be(kPhotoshopVersion, out);
  for (int i = 0; i < kPhotoshopReservedBytes; ++i) std::putc(0, out);
  write_u16_be(w.channels, out);
  write_u32_be(w.height, out);
  write_u32_be(w.width, out);
  write_u16_be(w.bitmap ? 1 : 8, out);
  write_u16_be(mode, out);
  write_colour_mode_data(out, mode, args.colours, args.palette);
  write_resolution_resource(out, args.xres, args.yres);
  write_u32_be(0, out);  // no layers or masks
  write_u16_be(w.compression, out);
}

bool open_spools(PhotoshopWriteState& w) {
  for (int32_t j = 1; j < w.channels; ++j) {
    if (!make_temp_part(w.spools.emplace_back(), kFormat, true)) return false;
  }
  return true;
}

// Channel j of a row as it is stored.
void fill_channel_row(PhotoshopWriteState& w, const uint8_t* pixels, const uint8_t* alpha, int32_t j) {
  uint8_t* out = w.channelRow.data();
  const int32_t width = w.width;
  // Alpha comes after the colour channels. When the caller passes no alpha row, the channel is
  // filled as opaque so that it still has its full size.
  if (j >= w.colourChannels) {
    if (alpha != nullptr) {
      std::memcpy(out, alpha, static_cast<size_t>(width));
    } else {
      std::memset(out, 255, static_cast<size_t>(width));
    }
  } else if (w.bitmap) {
    pack_pixels(pixels, out, static_cast<uint32_t>(width), 1);
    for (int32_t i = 0; w.inverted && i < w.rowBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
  } else if (w.colourChannels == 1) {
    for (int32_t x = 0; x < width; ++x) out[x] = w.indexMap[pixels[x]];
  } else if (w.colourChannels == 3) {
    for (int32_t x = 0; x < width; ++x) out[x] = pixels[3 * x + j];
  } else {
    // CMYK is stored as the complement of the ink.
    for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(~pixels[4 * x + j]);
  }
}

// Stores what fill_channel_row left in channelRow, so the two must be called in pairs for the same
// channel.
bool write_channel_row(PhotoshopWriteState& w, int32_t j) {
  if (w.compression == PhotoshopPackBits) {
    const int n = packbits_encode(w.channelRow.data(), w.packed.data(), w.rowBytes, 1);
    w.rowCounts[static_cast<size_t>(j)][static_cast<size_t>(w.rowsWritten)] = static_cast<uint16_t>(n);
    FILE* out = j == 0 ? w.stream : w.spools[static_cast<size_t>(j - 1)].stream;
    return std::fwrite(w.packed.data(), 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
  }
  if (w.channels > 1) {
    // Channels lie one after another, each height rows long. With 100-byte rows and a height of
    // 50, row 2 of channel 1 goes to dataAt + 100 * (2 + 50), or 5200 bytes in. A single channel
    // is written in sequence and needs no seek.
    const off_t at = w.dataAt + off_t{w.rowBytes} * (w.rowsWritten + off_t{j} * w.height);
    if (fseeko(w.stream, at, SEEK_SET) != 0) return false;
  }
  return std::fwrite(w.channelRow.data(), 1, static_cast<size_t>(w.rowBytes), w.stream) ==
         static_cast<size_t>(w.rowBytes);
}

// Must run before write_row_counts, which moves the output position back to the count table; until
// then it stands at the end of channel 0.
bool append_spools(PhotoshopWriteState& w) {
  for (TempPart& spool : w.spools) {
    if (!join_temp_part(spool, w.stream, kFormat)) return false;
  }
  return true;
}

bool write_row_counts(PhotoshopWriteState& w) {
  if (fseeko(w.stream, w.rowCountsAt, SEEK_SET) != 0) return false;
  // The table runs through all rows of channel 0, then all rows of channel 1 and so on, replacing
  // exactly the zeros written at the opening.
  for (const std::vector<uint16_t>& counts : w.rowCounts) {
    for (uint16_t n : counts) write_u16_be(n, w.stream);
  }
  return !std::ferror(w.stream);
}

}  // namespace

int photoshop_set_output_type(int32_t type, int32_t*) {
  // The driver makes CMYK rows exactly when type / 400 is odd.
  photoshopCmyk = (type / kCmykOutputType) & 1;
  // Type 401 gives CMYK with compression 1, and type 801 gives compression 1 without CMYK. The
  // remainder is checked at the opening, not here.
  photoshopCompression = type % kCmykOutputType;
  return 1;
}

int photoshop_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (photoshopCompression != PhotoshopRaw && photoshopCompression != PhotoshopPackBits) {
    return set_io_error(kFormat, IoUnknownCompression);
  }
  if (args.width < 1 || args.height < 1 || args.colours > 256 || (args.colours > 0 && args.palette == nullptr)) {
    return set_io_error(kFormat, IoInternalError);
  }
  if (args.width > kPhotoshopMaxSide || args.height > kPhotoshopMaxSide) {
    return set_error_fmt("Adobe Photoshop images are at most %d pixels wide and high.\n", kPhotoshopMaxSide);
  }
  auto state = std::make_unique<PhotoshopWriteState>();
  PhotoshopWriteState& w = *state;
  w.width = args.width;
  w.height = args.height;
  w.compression = photoshopCompression;
  w.alpha = args.alphaOption != 0;
  w.colourChannels = args.colours > 0 ? 1 : photoshopCmyk ? 4 : 3;
  w.channels = w.colourChannels + w.alpha;
  // Needs the alpha flag already set, and must come before the mode and the row size, which both
  // depend on the bitmap flag.
  if (args.colours > 0) analyse_palette(w, args.colours, args.palette);
  const int32_t mode = document_mode(w, args.colours);
  // A bitmap row is rounded up to whole bytes: 10 pixels take 2. Alpha rows need a full width of
  // bytes, which fits since a bitmap has no alpha.
  w.rowBytes = w.bitmap ? (w.width + 7) / 8 : w.width;
  w.channelRow.resize(static_cast<size_t>(w.rowBytes));

  if (!w.stream.open_output(args.name, "wb")) return fail_write();
  FILE* out = w.stream;
  write_sections(w, mode, args);

  if (w.compression == PhotoshopPackBits) {
    w.rowCountsAt = ftello(out);
    // Reserves one 16-bit count for each row of each channel, so that the image data starts at its
    // final place.
    for (int64_t i = 0; i < int64_t{w.channels} * w.height; ++i) write_u16_be(0, out);
    w.rowCounts.assign(static_cast<size_t>(w.channels), std::vector<uint16_t>(static_cast<size_t>(w.height)));
    w.packed.resize(static_cast<size_t>(packbits_worst_case(w.rowBytes)));
    if (!open_spools(w)) return 0;
  }
  w.dataAt = ftello(out);
  // The single writes above are not checked one by one; the stream's error flag keeps any failure
  // until here.
  if (std::ferror(out) || w.dataAt < 0) return fail_write();
  // The module counts as open only from here on; an earlier return destroys the state with its
  // stream and spools.
  writer.adopt(std::move(state));
  return 1;
}

int photoshop_write_rows(const uint8_t* rows, const uint8_t* alpha, int32_t, int32_t width, int32_t count,
                         int32_t stride) {
  if (!writer.require(kFormat, IoInternalError)) return 0;
  PhotoshopWriteState& w = *writer;
  // Wider rows are accepted and their extra pixels ignored. The sum is 64-bit so that a huge count
  // cannot wrap past the height check.
  if (width < w.width || count < 0 || int64_t{w.rowsWritten} + count > w.height) {
    return set_io_error(kFormat, IoInternalError);
  }
  // The stride counts pixels: 100 means 300 bytes between RGB rows but 100 between alpha rows.
  const int64_t rowStep = int64_t{stride} * w.colourChannels;
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* alphaRow = alpha != nullptr ? alpha + int64_t{k} * stride : nullptr;
    for (int32_t j = 0; j < w.channels; ++j) {
      fill_channel_row(w, rows + k * rowStep, alphaRow, j);
      if (!write_channel_row(w, j)) return fail_write();
    }
    // Advances only after all channels are stored, since rowsWritten picks both the raw offset and
    // the count slot.
    ++w.rowsWritten;
    if (std::ferror(w.stream)) return fail_write();
  }
  return 1;
}

int photoshop_close_write() {
  // Taking the state out of the module frees it on every return below, so a failed closing leaves
  // nothing open.
  const std::unique_ptr<PhotoshopWriteState> state = writer.take();
  if (!state) return 1;
  PhotoshopWriteState& w = *state;
  if (w.compression == PhotoshopPackBits && (!append_spools(w) || !write_row_counts(w))) return fail_write();
  return w.stream.close_output(kFormat);
}
