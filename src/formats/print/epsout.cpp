// Encapsulated PostScript writer: the colour mode of the image, its place
// on the page in points, the comment header, the colour space and the image
// operator of each data form, and the assembly of the file at the close
// (the previews' PostScript text waits in a temporary part meanwhile).
#include <algorithm>
#include <cstring>
#include <memory>

#include "eps.h"
#include "eps_writer.h"
#include "pending.h"
#include "services.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace eps;

namespace {

// Holds the one open job. eps_open_write hands its state over only once the whole prologue is
// written, eps_write_rows borrows it, and eps_close_write takes it out again.
ModuleState<WriterState> writer;

constexpr int64_t kPointsPerInch = 72;

// ---- Colour mode ------------------------------------------------------------------

int32_t bits_for_colours(int32_t colours) {
  // The smallest depth that can number every colour: 5 colours need 4 bits, 17 need 8.
  return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

// In whole numbers this is kLineBits / bits + 1, so a line holds at least one pixel however deep
// the pixels are.
int32_t pixels_per_line(int32_t bits) { return (bits + kLineBits) / bits; }

// The CMYK setting wins over any palette. A count below 1 means RGB rows, and only palette images
// set the preview depth and the grey map.
void choose_colour_mode(WriterState& s, int32_t colours, const uint8_t* palette) {
  if (epsOutput.cmyk) {
    s.mode = ModeCmyk;
    s.bits = 32;
  } else if (colours < 1) {
    s.mode = ModeRgb;
    s.bits = 24;
  } else {
    s.mode = palette_is_grey(colours, palette) ? ModeGrey : ModePaletted;
    s.bits = bits_for_colours(colours);
    s.previewBits = s.bits;
    // Runs over every index the depth can hold, not just the colours in use: with 5 colours 16
    // entries are read, so the palette must be that long.
    for (int32_t i = 0; i < (1 << s.bits); ++i) {
      const uint8_t* entry = palette + 3 * i;
      // The weights add up to 100 and the 50 rounds, so the grey stays within 0 to 255. Pure red
      // gives (7650 + 50) / 100 = 77, which at 4 bits becomes level 4.
      const int grey = (30 * entry[0] + 59 * entry[1] + 11 * entry[2] + 50) / 100;
      s.greyMap[i] = static_cast<uint8_t>(grey >> (8 - s.bits));
    }
  }
  s.pixelsPerLine = pixels_per_line(s.bits);
  s.previewPixelsPerLine = pixels_per_line(s.previewBits);
}

// ---- Page placement ---------------------------------------------------------------

struct Placement {
  int64_t x = 0, y = 0, width = 1, height = 1;  // points
};

// Pixels to points, rounded; a picture smaller than a point at its
// resolution still takes one, so that the page is never empty.
int64_t size_in_points(int64_t pixels, int64_t dpi) {
  // 300 pixels at 600 dpi give (21600 + 300) / 600 = 36 points. One pixel at 300 dpi would round
  // to 0 and is raised to 1.
  return std::max<int64_t>(1, (pixels * kPointsPerInch + dpi / 2) / dpi);
}

Placement place_on_page(const OpenWriteArgs& args) {
  int64_t xDpi = args.xres, yDpi = args.yres;
  if (xDpi == 0) {
    // Without a resolution one pixel becomes one point.
    xDpi = yDpi = kPointsPerInch;
  } else if (xDpi < 0) {  // an aspect ratio only
    // Must come before xDpi is replaced, as it needs the ratio: -1 and -2 give 144 down the page
    // against 72 across.
    yDpi = yDpi * kPointsPerInch / xDpi;
    xDpi = kPointsPerInch;
  }
  // Also catches a vertical value that is zero or negative after the step above. The divisions
  // below need both values to be at least 1.
  if (yDpi < 1) yDpi = xDpi;
  Placement p;
  p.width = size_in_points(args.width, xDpi);
  p.height = size_in_points(args.height, yDpi);
  // An offset, unlike a size, may come out as 0.
  p.x = (int64_t(args.offsetX) * kPointsPerInch + xDpi / 2) / xDpi;
  p.y = (int64_t(args.offsetY) * kPointsPerInch + yDpi / 2) / yDpi;
  return p;
}

// ---- Header ------------------------------------------------------------------------

void write_comments(WriterState& s, const Placement& p) {
  // put_line takes a printf format, so each percent sign of the document is written twice here.
  put_line(s, "%%!PS-Adobe-3.0 EPSF-3.0");
  // Lower left corner, then upper right. The same numbers go into translate and scale later, so
  // the box and the picture agree.
  put_line(s, "%%%%BoundingBox: %lld %lld %lld %lld", static_cast<long long>(p.x),
           static_cast<long long>(p.y), static_cast<long long>(p.x + p.width),
           static_cast<long long>(p.y + p.height));
  if (!(s.mode == ModeGrey && s.encoding == EncodingHex)) {
    // Indexed colour, filters and raw data use level 2 operators. What remains is RGB or CMYK as
    // hexadecimal text, whose colorimage operator belongs to the CMYK extension.
    if (s.mode == ModePaletted || s.encoding != EncodingHex || s.binary)
      put_line(s, "%%%%LanguageLevel: 2");
    else
      put_line(s, "%%%%Extensions: CMYK");
  }
  if (s.binary) put_line(s, "%%%%DocumentData: Binary");
  put_line(s, "%%%%EndComments");
}

// ---- Colour space and image operator ----------------------------------------------------

void write_indexed_colour_space(WriterState& s, int32_t colours, const uint8_t* palette) {
  // The operand is the highest index, not the count: 15 for 16 colours.
  put_line(s, "[/Indexed /DeviceRGB %d", colours - 1);
  put_text(s, " <");
  // Counts from 1 so that a line ends after every tenth entry. A table of exactly 10 or 20 colours
  // gets a space instead, and the closing bracket stays on its last line.
  for (int32_t i = 1; i <= colours; ++i) {
    const uint8_t* entry = palette + 3 * (i - 1);
    put_text(s, "%02X%02X%02X", entry[0], entry[1], entry[2]);
    if (i % 10 != 0) continue;
    if (i == colours)
      put_text(s, " ");
    else
      eps_write_newline(s.text, s.lineEnd);
  }
  put_line(s, ">");
  put_line(s, "] setcolorspace");
}

// Maps the unit square to pixels with the rows running downwards. For 640 by 480 it is [640 0 0
// -480 0 480], so the top edge, y = 1, falls on row 0.
void put_matrix(WriterState& s, const char* indent) {
  put_line(s, "%s[%d 0 0 %d 0 %d]", indent, s.width, -s.height, s.height);
}

void put_image_matrix(WriterState& s, const char* indent) {
  put_line(s, "%s/ImageMatrix [%d 0 0 %d 0 %d]", indent, s.width, -s.height, s.height);
}

void put_sub_file_source(WriterState& s, const char* indent) {
  // The filter ends after exactly this many bytes, and the interpreter then goes on with the
  // program text. The rows written must add up to the same count.
  const long long bytes = static_cast<long long>(s.rowBytes() * s.height);
  put_line(s, "%s/DataSource currentfile %lld 0 string /SubFileDecode filter", indent, bytes);
}

// The level-1 procedure that reads one row of hexadecimal text a call.
void put_hex_procedure(WriterState& s, int32_t bitsPerComponent) {
  put_line(s, "/picstr %lld string def", static_cast<long long>(s.rowBytes()));
  // The size, depth, matrix and procedure stay on the stack as operands; the caller adds the
  // operator that uses them.
  put_line(s, "%d %d %d", s.width, s.height, bitsPerComponent);
  put_matrix(s, "");
  put_line(s, "{currentfile");
  // readhexstring leaves the string and a flag; pop drops the flag, since the operator wants the
  // string alone. Line ends within the digits are skipped.
  put_line(s, " picstr readhexstring pop}");
}

const char* decode_of(const WriterState& s) {
  return s.mode == ModeCmyk ? "[0 1 0 1 0 1 0 1]" : s.mode == ModeRgb ? "[0 1 0 1 0 1]" : "[0 1]";
}

const char* device_of(const WriterState& s) {
  return s.mode == ModeCmyk ? "/DeviceCMYK setcolorspace"
         : s.mode == ModeRgb ? "/DeviceRGB setcolorspace"
                             : "/DeviceGray setcolorspace";
}

void write_grey_operator(WriterState& s) {
  if (!s.binary) {
    put_hex_procedure(s, s.bits);
    put_line(s, "image");
    return;
  }
  put_line(s, "/DeviceGray setcolorspace");
  put_line(s, "<< /ImageType 1");
  put_line(s, "   /Width %d /Height %d", s.width, s.height);
  put_line(s, "   /BitsPerComponent %d", s.bits);
  put_line(s, "   /Decode [0 1]");
  put_image_matrix(s, "   ");
  put_sub_file_source(s, "   ");
  // No line end here: the data starts right after the single space, and a line end could put a
  // byte of its own before the first pixel.
  put_text(s, ">> image ");
}

// The dictionary names no colour space: eps_open_write has already written the indexed one.
void write_paletted_operator(WriterState& s) {
  put_line(s, "<<");
  put_line(s, " /ImageType 1");
  put_line(s, " /Width %d /Height %d", s.width, s.height);
  put_line(s, " /BitsPerComponent %d", s.bits);
  // Samples must reach the palette as plain indices, so the range ends at the highest one: 15 at 4
  // bits.
  put_line(s, " /Decode [0 %d]", (1 << s.bits) - 1);
  put_image_matrix(s, " ");
  if (s.binary) {
    put_sub_file_source(s, " ");
    put_text(s, ">> image ");
    return;
  }
  // This filter stops at its own end mark, so no byte count is given.
  put_line(s, " /DataSource currentfile /ASCIIHexDecode filter");
  put_line(s, ">>");
  put_line(s, "image");
}

void write_colour_operator(WriterState& s) {
  if (!s.binary) {
    // s.bits counts a whole pixel here, 24 or 32, while the operator wants the depth of one
    // component.
    put_hex_procedure(s, 8);
    // false says that all components come from one procedure, interleaved; the number is how many
    // there are.
    put_line(s, s.mode == ModeCmyk ? "false 4" : "false 3");
    put_line(s, "colorimage");
    return;
  }
  put_line(s, "%s", device_of(s));
  put_line(s, "<< /ImageType 1");
  put_line(s, "   /Width %d /Height %d", s.width, s.height);
  put_line(s, "   /BitsPerComponent 8");
  put_line(s, "   /Decode %s", decode_of(s));
  put_image_matrix(s, "   ");
  put_sub_file_source(s, "   ");
  put_text(s, ">> image ");
}

void write_hex_operator(WriterState& s) {
  switch (s.mode) {
    case ModeGrey: return write_grey_operator(s);
    case ModePaletted: return write_paletted_operator(s);
    default: return write_colour_operator(s);
  }
}

// The filtered forms: the data goes through ASCII85 (unless raw) and the
// coder's decode filter into an image dictionary.
void write_filtered_operator(WriterState& s, int32_t colours, const uint8_t* palette) {
  // Relies on the order of the encodings: the DCT qualities come last, from EncodingDctCoarse to
  // EncodingDctFine.
  const bool dct = s.encoding >= EncodingDctCoarse;
  // Fax data has one bit a pixel, so it is shown as grey whatever the mode.
  if (s.encoding == EncodingCcitt)
    put_line(s, "/DeviceGray setcolorspace");
  else if (s.encoding == EncodingLzw && s.mode == ModePaletted)
    write_indexed_colour_space(s, colours, palette);
  else if (dct && s.mode == ModePaletted)
    put_line(s, "/DeviceRGB setcolorspace");  // the JPEG coder expands the palette
  else
    put_line(s, "%s", device_of(s));
  // The filters are chained from here up to the def that closes each branch below. Text coding is
  // undone first, then the coder's own compression.
  put_line(s, "/Data currentfile");
  if (!s.binary) put_line(s, "/ASCII85Decode filter");
  if (s.encoding == EncodingLzw) {
    put_line(s, "/LZWDecode filter def");
  } else if (s.encoding == EncodingCcitt) {
    put_line(s, "<< /K -1");
    // The decoder would otherwise assume its standard fax width of 1728 pixels.
    put_line(s, "   /Columns %d", s.width);
    put_line(s, ">> /CCITTFaxDecode filter def");
  } else {
    // Has the decoder turn luminance and chrominance back into colour. For four components this is
    // not its default.
    put_line(s, "<< /ColorTransform 1");
    put_line(s, ">> /DCTDecode filter def");
  }
  put_line(s, "<< /ImageType 1");
  put_line(s, "   /Width %d", s.width);
  put_line(s, "   /Height %d", s.height);
  put_image_matrix(s, "   ");
  put_line(s, "   /DataSource Data");
  if (s.encoding == EncodingCcitt) {
    put_line(s, "   /BitsPerComponent 1");
    put_line(s, "   /Decode [0 1]");
  } else if (s.encoding == EncodingLzw && s.mode == ModePaletted) {
    put_line(s, "   /BitsPerComponent %d", s.bits);
    put_line(s, "   /Decode [0 %d]", (1 << s.bits) - 1);
  } else {
    // DCT data always has 8 bits a component, and so do 24-bit and 32-bit pixels. Only shallower
    // grey images keep their own depth, such as 4 for 16 levels.
    put_line(s, "   /BitsPerComponent %d", dct || s.bits >= 8 ? 8 : s.bits);
    // decode_of gives a paletted image one pair, but the JPEG data carries three components.
    put_line(s, "   /Decode %s", dct && s.mode == ModePaletted ? "[0 1 0 1 0 1]" : decode_of(s));
  }
  if (s.binary)
    put_text(s, ">> image ");
  else
    put_line(s, ">> image");
}

// ---- Opening ----------------------------------------------------------------------------

// The setter refused the values the writer does not have; an open without
// it must not take them either.
int take_settings(WriterState& s) {
  // The job keeps its own copy, so a setting changed between open and close does not alter a
  // document half written.
  s.previewType = epsOutput.previewType;
  s.lineEnd = epsOutput.lineEnd;
  s.showPage = epsOutput.showPage;
  s.encoding = epsOutput.encoding;
  s.binary = epsOutput.binaryData;
  // The line end must be 0 to 2 because eps_write_newline fails on any other value.
  const bool known = s.previewType >= PreviewNone && s.previewType <= PreviewTiff && s.lineEnd >= 0 &&
                     s.lineEnd <= 2 && s.encoding >= EncodingHex && s.encoding <= EncodingDctFine;
  return known ? 1 : set_io_error(kFormat, IoUnknownOutputType);
}

int open_streams(WriterState& s, const char* name) {
  // The TIFF preview's header is filled in by seeking back at the close.
  if (s.previewType == PreviewTiff && !require_file_output_name(name, kFormat)) return 0;
  // Made before the output is opened, so a failure here leaves an existing output file untouched.
  if (s.previewType != PreviewNone && !make_temp_part(s.previewText, kFormat, false)) return 0;
  if (!s.output.open_output(name, "wb", true)) return set_io_error(kFormat, IoWriteError);
  if (s.previewType == PreviewTiff && !require_file_output(s.output, kFormat)) return 0;
  return 1;
}

}  // namespace

namespace eps {

// Returns the last character written, or -1 on a failed write or an unknown line end.
int eps_write_newline(FILE* stream, int lineEnd) {
  switch (lineEnd) {
    case 0: return std::putc('\n', stream) == EOF ? -1 : '\n';
    case 1: return std::putc('\r', stream) == EOF ? -1 : '\r';
    case 2:
      if (std::putc('\r', stream) == EOF) return -1;
      return std::putc('\n', stream) == EOF ? -1 : '\n';
    default: return -1;
  }
}

// Writes to s.text, which is either the output or the temporary part, depending on the preview and
// on how far the open has come.
void put_text(WriterState& s, const char* format, ...) {
  va_list list;
  va_start(list, format);
  std::vfprintf(s.text, format, list);
  va_end(list);
}

void put_line(WriterState& s, const char* format, ...) {
  va_list list;
  va_start(list, format);
  std::vfprintf(s.text, format, list);
  va_end(list);
  eps_write_newline(s.text, s.lineEnd);
}

// perLine must be from 1 to 64: the line buffer holds two digits for each of 64 bytes, and 0 would
// never advance. 70 bytes at 32 a line give lines of 32, 32 and 6; a count of 0 writes nothing and
// succeeds.
int write_hex_lines(FILE* stream, const uint8_t* bytes, int64_t count, int32_t perLine,
                    const char* prefix, int lineEnd) {
  static const char kDigits[] = "0123456789abcdef";
  char line[2 * 64];
  for (int64_t start = 0; start < count; start += perLine) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(perLine, count - start));
    for (int32_t i = 0; i < n; ++i) {
      line[2 * i] = kDigits[bytes[start + i] >> 4];
      line[2 * i + 1] = kDigits[bytes[start + i] & 15];
    }
    std::fputs(prefix, stream);
    std::fwrite(line, 1, static_cast<size_t>(2 * n), stream);
    if (eps_write_newline(stream, lineEnd) < 0) return set_io_error(kFormat, IoWriteError);
  }
  return 1;
}

}  // namespace eps

int eps_open_write(const OpenWriteArgs& args) {
  if (pendingState) return 0;
  if (args.width < 1 || args.height < 1 || args.palette == nullptr)
    return set_io_error(kFormat, IoInternalError);
  auto s = std::make_unique<WriterState>();
  if (!take_settings(*s)) return 0;
  s->width = args.width;
  s->height = args.height;
  // -32 stands for CMYK. Other counts are capped at 256, the most a one-byte index can reach,
  // while counts below 1 pass through and select RGB.
  const int32_t colours = epsOutput.cmyk ? -32 : std::min(args.colours, 256);
  // CMYK output asks for RGB rows even when the image has a palette.
  if (args.sendRgbRows != nullptr) *args.sendRgbRows = epsOutput.cmyk ? 1 : 0;
  choose_colour_mode(*s, colours, args.palette);
  // Grey levels and indices are mapped a byte a pixel before they are packed.
  s->samples.assign(static_cast<size_t>(std::max<int64_t>(s->width, s->rowBytes())) + 1, 0);
  if (s->previewType != PreviewNone) s->preview.assign(static_cast<size_t>(s->width) + 1, 0);

  if (!open_streams(*s, args.name)) return 0;
  if (s->previewType == PreviewTiff) write_tiff_preview_head(*s);
  // With a TIFF preview the whole PostScript text, comments included, waits in the temporary part.
  // Otherwise the header comments go straight to the output.
  s->text = s->previewType == PreviewTiff ? s->previewText.stream : s->output;

  const Placement page = place_on_page(args);
  write_comments(*s, page);
  // For an EPSI preview the switch falls here, between the comments and the body, so that the
  // preview can be written to the output between them.
  if (s->previewType != PreviewNone) s->text = s->previewText.stream;
  if (s->previewType == PreviewEpsi) {
    // Written to the output directly, because put_line already goes to the temporary part.
    std::fprintf(s->output, "%%%%BeginPreview: %d %d %d %lld", s->width, s->height, s->previewBits,
                 static_cast<long long>(epsi_line_count(*s)));
    eps_write_newline(s->output, s->lineEnd);
  }
  put_line(*s, "%%%%EndProlog");
  // Must precede scale, or the offset would be multiplied by the picture's size. With x 36 and
  // width 144 the unit square spans 36 to 180.
  put_line(*s, "%lld %lld translate", static_cast<long long>(page.x), static_cast<long long>(page.y));
  put_line(*s, "%lld %lld scale", static_cast<long long>(page.width),
           static_cast<long long>(page.height));
  if (s->encoding == EncodingHex) {
    if (s->mode == ModePaletted) write_indexed_colour_space(*s, colours, args.palette);
    write_hex_operator(*s);
  } else {
    write_filtered_operator(*s, colours, args.palette);
  }
  // A failure here returns before the state is adopted, so the job is dropped and its streams are
  // not left to later calls.
  if (!start_encoding(*s, colours, args.palette)) return 0;
  // The result of a successful open: 8 for DCT, whose blocks are eight rows high, otherwise 1.
  const int granularity = s->encoding >= EncodingDctCoarse ? 8 : 1;
  writer.adopt(std::move(s));
  return granularity;
}

int eps_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count,
                   int32_t stride) {
  WriterState* s = writer.require(kFormat, IoInternalError);
  if (s == nullptr || pendingState) return 0;
  // Wider rows are accepted; narrower ones would be read past their end.
  if (width < s->width || stride < s->width) return set_io_error(kFormat, IoInternalError);
  // Rows past the height would overrun the data the document announces.
  const int32_t rowsLeft = s->height - s->rowsWritten;
  // With 96 of 100 rows written, a call with 8 rows uses 4. Later calls write nothing and still
  // succeed.
  if (count > rowsLeft) count = rowsLeft;
  if (count <= 0) return 1;
  write_image_rows(*s, rows, count, stride);
  if (s->previewType != PreviewNone) write_preview_rows(*s, rows, count, stride);
  // Advanced only after both the image and the preview have taken the rows, so both see the same
  // starting row.
  s->rowsWritten += count;
  // The two row writers return nothing here; a failure shows only as a pending message.
  return pendingState ? 0 : 1;
}

int eps_close_write() {
  // The state is now owned here, so every return below frees it. Closing with no open job counts
  // as success.
  const std::unique_ptr<WriterState> s = writer.take();
  if (!s) return 1;
  finish_encoding(*s);
  eps_write_newline(s->text, s->lineEnd);
  if (s->showPage) {
    put_text(*s, "showpage");
    eps_write_newline(s->text, s->lineEnd);
  }
  put_line(*s, "%%%%EOF");
  if (s->previewType == PreviewEpsi) {
    // fputs takes no format, so the percent signs are not doubled here.
    std::fputs("%%EndPreview", s->output);
    eps_write_newline(s->output, s->lineEnd);
  }
  if (s->previewType == PreviewTiff) {
    if (std::fflush(s->text) != 0) return set_io_error(kFormat, IoWriteError);
    // The end position of the temporary part is the length of the PostScript text, known only now
    // and needed in the header.
    if (!patch_dos_header(*s, ftello(s->text))) return 0;
  }
  // Comes last, so that the text lands behind the finished preview. Without a preview it was
  // written to the output all along.
  if (s->previewType != PreviewNone && !join_temp_part(s->previewText, s->output, kFormat)) return 0;
  return s->output.close_output(kFormat);
}
