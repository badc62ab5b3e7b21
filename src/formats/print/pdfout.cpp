// PDF writer: the objects of a page (page, content stream, image XObject,
// the lookup table of an indexed colour space, their lengths), the page
// tree, the cross-reference table and the trailer.  A first page makes the
// document with its information and catalog objects; a later page goes
// into the document an earlier page made, from the old page tree's place
// on, and the file is cut after its new trailer.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "eps.h"
#include "file_clock.h"
#include "module_settings.h"
#include "pdf.h"
#include "pending.h"
#include "services.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace pdf;

namespace {

// The page being written, shared by the three entry points: pdf_open_write hands it over only once
// the page is ready for rows, pdf_write_rows requires it, and pdf_close_write takes it out again.
ModuleState<PdfWriterState> writer;

struct PagePoints {
  int64_t width = 0, height = 0;
};

// The page in points: through the resolution when there is one (an aspect
// ratio alone counts as 72 dots per inch high), else a point a pixel.  A
// page below one point would read as no size at all (and show as a letter
// page), so neither side is smaller than one point.
PagePoints page_points(int32_t width, int32_t height, int32_t xres, int32_t yres) {
  int64_t xDpi = xres, yDpi = yres;
  if (xDpi < 0 && yDpi < 0) {
    // Two negative values are a ratio. For -2 and -1 this gives 144 by 72 dots per inch, so an
    // image 288 by 100 pixels becomes a page of 144 by 100 points.
    xDpi = (xDpi * 72 + yDpi / 2) / yDpi;
    yDpi = 72;
  }
  // A zero resolution, or one of mixed signs, fails both tests and keeps a point a pixel.
  PagePoints points{width, height};
  if (xDpi > 0 && yDpi > 0) {
    // Half the divisor is added to round to the nearest point, and 64 bits keep the product with
    // 72 from overflowing.
    points.width = (xDpi / 2 + int64_t{width} * 72) / xDpi;
    points.height = (yDpi / 2 + int64_t{height} * 72) / yDpi;
  }
  points.width = std::max<int64_t>(points.width, 1);
  points.height = std::max<int64_t>(points.height, 1);
  return points;
}

int32_t colour_mode(int32_t colours, const uint8_t* palette) {
  if (colours < 1) return RgbMode;
  if (!palette_is_grey(std::min(colours, 256), palette)) return IndexedMode;
  // Either order of black and white counts. Two other greys, such as 0 and 128, stay in grey mode,
  // because one bit a pixel could not carry their levels.
  const bool blackWhite = (palette[0] == 0 && palette[3] == 255) || (palette[0] == 255 && palette[3] == 0);
  return colours == 2 && blackWhite ? BilevelMode : GreyMode;
}

// The colour mode and what the rows need of the palette; 0 with a message
// pending when the compression cannot carry the image.
int choose_colours(PdfWriterState& w, int32_t colours, const uint8_t* palette) {
  // This describes the rows as the caller passes them, not the colour space written: paletted
  // pixels stay one byte even where the mode changes to RGB below.
  w.bytesPerPixel = colours >= 1 ? 1 : 3;
  w.colourMode = colour_mode(colours, palette);
  // Starting from the identity keeps an index beyond the palette's end defined: it maps to itself.
  for (int i = 0; i < 256; ++i) w.greyMap[i] = static_cast<uint8_t>(i);
  if (w.colourMode == GreyMode || w.colourMode == BilevelMode) {
    for (int32_t i = 0; i < std::min(colours, 256); ++i) w.greyMap[i] = palette[3 * i];
  }
  if (w.colourMode == BilevelMode) {
    // In one-bit DeviceGray a 1 is white, so the polarity is the index of the white entry: 1 when
    // entry 0 is black, else 0.
    w.polarity = palette[0] == 0 ? 1 : 0;
    // The differences of the predictor are of 8-bit samples, not of bits.
    w.predictor = false;
    if (is_dct(w.compression)) {
      if (!quiet)
        std::fputs("JPEG Compression not support for black and white images;  switching to uncompressed\n",
                   stderr);
      // This has to be settled before the image head is written, since the /Filter entry is chosen
      // from the compression.
      w.compression = Uncompressed;
    }
  }
  // The JPEG writer is given the palette and the image is declared as DeviceRGB, so no lookup
  // stream is written and no object numbers are set aside for one.
  if (w.colourMode == IndexedMode && is_dct(w.compression)) w.colourMode = RgbMode;
  if (is_ccitt(w.compression)) {
    if (w.colourMode != BilevelMode) return set_error("CCITT compression in PDF files is for black and white images only\n");
    // The fax coder takes 1 bits for black.
    w.polarity = 1 - w.polarity;
  }
  return 1;
}

// ---- Objects ---------------------------------------------------------------------------

void begin_object(PdfWriterState& w, int32_t number) {
  // The offset is noted before the object's first byte. The table must already have its full size,
  // so size_cross_references comes before the first object.
  w.offsets[static_cast<size_t>(number)] = w.out.position();
  w.out.print("%d 0 obj\r\n", number);
}

// Lengths are objects of their own because a stream's length is known only after its data; writing
// it afterwards avoids seeking back, which a pipe would not allow.
void write_length_object(PdfWriterState& w, int32_t number, int64_t length) {
  begin_object(w, number);
  w.out.print("%lld\r\nendobj\r\n", static_cast<long long>(length));
}

void write_document_head(PdfWriterState& w) {
  static constexpr uint8_t kBinaryComment[] = {'%', 0xAE, 0x99, 0x94, 0x99, 0xAF, '\r', '\n'};
  w.out.print("%%PDF-1.%d\r\n", w.binary ? 1 : 0);
  w.out.write(kBinaryComment, sizeof kBinaryComment);
  const std::string date = calendar_text(file_clock_local());
  // Objects 1 and 2 keep their numbers for the life of the document. The catalog names object 3
  // before it exists, so a later page can replace the page tree without touching the catalog.
  begin_object(w, 1);
  w.out.print("<<\r\n/CreationDate (%s)\r\n/Producer (Image Korvane v%s)\r\n>>\r\nendobj\r\n", date.c_str(),
              kProgramVersion);
  begin_object(w, 2);
  w.out.print("<<\r\n/Pages 3 0 R\r\n/Type /Catalog\r\n>>\r\nendobj\r\n");
}

void write_page_object(PdfWriterState& w, const PagePoints& points) {
  // A page's numbers follow from n: page n, content n + 1 and its length n + 2, image n + 3 and
  // its length n + 4, then for an indexed image the lookup n + 5 and its length n + 6. On the
  // first page n is 4, so the image is object 7.
  const int32_t n = w.first;
  begin_object(w, n);
  w.out.print("<<\r\n/Type /Page\r\n/MediaBox [ 0 0 %lld %lld ]\r\n/Parent 3 0 R\r\n/Resources <<\r\n"
              "/XObject <<\r\n/Image1 %d 0 R\r\n>>\r\n",
              static_cast<long long>(points.width), static_cast<long long>(points.height), n + 3);
  // Indexed by the colour mode, so the order must match the ColourMode values.
  static constexpr const char* kProcSets[] = {"/ProcSet [ /PDF /ImageC ]\r\n", "/ProcSet [ /PDF /ImageC /ImageI ]\r\n",
                                              "/ProcSet [ /PDF /ImageB ]\r\n", "/ProcSet [ /PDF /ImageB ]\r\n"};
  w.out.print("%s", kProcSets[w.colourMode]);
  w.out.print(">>\r\n/Contents %d 0 R\r\n>>\r\nendobj\r\n", n + 1);
}

void write_content_stream(PdfWriterState& w, const PagePoints& points) {
  const int32_t n = w.first;
  begin_object(w, n + 1);
  w.out.print("<<\r\n/Length %d 0 R\r\n>>\r\nstream\r\n", n + 2);
  const int64_t start = w.out.position();
  // An image XObject fills the unit square; the cm matrix stretches that square to the page size
  // in points.
  w.out.print("q\r\n%lld 0 0 %lld 0 0 cm\r\n/Image1 Do\r\nQ\r\n", static_cast<long long>(points.width),
              static_cast<long long>(points.height));
  const int64_t length = w.out.position() - start;
  w.out.print("endstream\r\nendobj\r\n");
  write_length_object(w, n + 2, length);
}

// All 256 entries of the palette as hexadecimal text, ten a line.
void write_lookup_stream(PdfWriterState& w, const uint8_t* palette) {
  const int32_t n = w.first;
  begin_object(w, n + 5);
  w.out.print("<<\r\n/Length %d 0 R\r\n/Filter /ASCIIHexDecode\r\n>>\r\nstream\r\n", n + 6);
  std::string text;
  char entry[8];
  for (int i = 0; i < 256; ++i) {
    // The colour space declares 255 as its highest index, so 256 entries are read whatever the
    // colour count: the palette must hold 768 bytes.
    std::snprintf(entry, sizeof entry, "%02x%02x%02x", palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]);
    text += entry;
    // The last line holds the six entries 250 to 255, and the end mark follows on the same line.
    if (i % 10 == 9) text += "\r\n";
  }
  text += ">\r\n";
  w.out.write(text.data(), text.size());
  w.out.print("endstream\r\nendobj\r\n");
  write_length_object(w, n + 6, static_cast<int64_t>(text.size()));
}

void write_decode_parameters(PdfWriterState& w) {
  // The parameters stand in an array parallel to /Filter, so the ASCII85 filter, which comes first
  // in text output, takes a null.
  const char* opening = w.binary ? "/DecodeParms [ " : "/DecodeParms [ null ";
  if (w.compression == Lzw && w.predictor) {
    w.out.print("%s", opening);
    // The sample count must agree with the distance prepare_row differences over: three bytes for
    // RGB, one for grey or indexed pixels.
    if (w.colourMode == RgbMode)
      w.out.print("<< /Predictor 2 /Columns  %d /Colors 3 /BitsPerComponent 8 >> ]\r\n", w.width);
    else
      w.out.print("<< /Predictor 2 /Columns %d /Colors 1 /BitsPerComponent 8 >> ]\r\n", w.width);
  } else if (is_ccitt(w.compression)) {
    w.out.print("%s", opening);
    w.out.print("<< /K %d /Columns %d /Rows %d >> ]\r\n", w.compression == CcittGroup4 ? -1 : 0, w.width,
                w.height);
  }
}

void write_image_head(PdfWriterState& w) {
  const int32_t n = w.first;
  begin_object(w, n + 3);
  w.out.print("<<\r\n/Type /XObject\r\n/Subtype /Image\r\n/Name /Image1\r\n");
  w.out.print("%s", w.binary ? "/Filter [ " : "/Filter [ /ASCII85Decode ");
  static constexpr const char* kFilters[] = {"]\r\n",
                                             "/RunLengthDecode ]\r\n",
                                             "/LZWDecode ]\r\n",
                                             "/CCITTFaxDecode ]\r\n",
                                             "/CCITTFaxDecode ]\r\n",
                                             "/DCTDecode ]\r\n",
                                             "/DCTDecode ]\r\n",
                                             "/DCTDecode ]\r\n"};
  // The table ends at DctHigh. The predictor type never gets here as a compression, since
  // set_compression turns it into Lzw with a flag.
  w.out.print("%s", kFilters[w.compression]);
  write_decode_parameters(w);
  w.out.print("/Width %d\r\n/Height %d\r\n", w.width, w.height);
  switch (w.colourMode) {
    case RgbMode:
      w.out.print("/BitsPerComponent 8\r\n/ColorSpace /DeviceRGB\r\n");
      break;
    case IndexedMode:
      w.out.print("/BitsPerComponent 8\r\n/ColorSpace [ /Indexed /DeviceRGB 255 %d 0 R ]\r\n", n + 5);
      break;
    case GreyMode:
      w.out.print("/BitsPerComponent 8\r\n/ColorSpace /DeviceGray\r\n");
      break;
    default:
      w.out.print("/BitsPerComponent 1\r\n/ColorSpace /DeviceGray\r\n");
      break;
  }
  // The image data must follow this line directly, so any lookup stream is written earlier, and
  // the length object comes in pdf_close_write.
  w.out.print("/Length %d 0 R\r\n>>\r\nstream\r\n", n + 4);
}

void write_page_tree(PdfWriterState& w) {
  // Written after all of the page's other objects, because the next page starts writing at this
  // offset: whatever lay behind it would be lost. read_document refuses a file in any other order.
  w.offsets[3] = w.out.position();
  w.out.print("3 0 obj\r\n<<\r\n/Type /Pages\r\n");
  if (w.firstPage) {
    w.out.print("/Kids [ %d 0 R ]\r\n", w.first);
  } else {
    const std::vector<int32_t>& kids = w.old.kids;
    // The old pages keep their order and this one goes last: kids 4 and 9 with a new page 14 give
    // a list of three, which /Count must match.
    w.out.print("/Kids [ %d 0 R\r\n", kids.front());
    for (size_t i = 1; i < kids.size(); ++i) w.out.print("        %d 0 R\r\n", kids[i]);
    w.out.print("        %d 0 R ]\r\n", w.first);
  }
  w.out.print("/Count %d\r\n>>\r\nendobj\r\n", w.page);
}

void write_cross_references_and_trailer(PdfWriterState& w) {
  const int64_t tableOffset = w.out.position();
  const int32_t count = static_cast<int32_t>(w.offsets.size());
  // Each entry takes exactly 20 bytes, 18 of text and a two-byte line end, so that entries can be
  // found by arithmetic; read_entries relies on it as well.
  std::string table = "xref\r\n0 " + std::to_string(count) + "\r\n0000000000 65535 f\r\n";
  char entry[32];
  for (int32_t i = 1; i < count; ++i) {
    std::snprintf(entry, sizeof entry, "%010lld 00000 n\r\n", static_cast<long long>(w.offsets[static_cast<size_t>(i)]));
    table += entry;
  }
  w.out.write(table.data(), table.size());
  // trailer_agrees expects these words in this order when a page is added, so a change here needs
  // the same change there.
  w.out.print("trailer\r\n<<\r\n/Size %d\r\n/Root 2 0 R\r\n/Info 1 0 R\r\n>>\r\n", count);
  w.out.print("startxref\r\n%lld\r\n%%%%EOF\r\n", static_cast<long long>(tableOffset));
}

// The objects of this page make the cross-reference table n + 5 entries
// long (n + 7 with a lookup stream).
void size_cross_references(PdfWriterState& w) {
  // A first page with n = 4 gives 9 entries, objects 0 to 8, or 11 when it is indexed.
  const size_t count = static_cast<size_t>(w.first) + (w.colourMode == IndexedMode ? 7 : 5);
  if (w.firstPage) {
    w.offsets.assign(count, 0);
  } else {
    // The earlier pages' offsets stay valid because their objects are not moved; entry 3 is
    // replaced when the new page tree is written.
    w.offsets = w.old.offsets;
    w.offsets.resize(count, 0);
  }
}

// ---- Opening the document --------------------------------------------------------

int create_document(PdfWriterState& w, const char* name) {
  FILE* file = open_buffered_output(name, "wb", w.buffer);
  if (file == nullptr) return set_io_error(kFormat, IoWriteError);
  w.file = OwnedStream(file);
  w.out.attach(file, 0);
  w.firstPage = true;
  // Objects 1 to 3 are the information, the catalog and the page tree.
  w.first = 4;
  return 1;
}

// A later page: the document is read and checked, and this page's objects
// are written from object 3 on.
int open_document_for_page(PdfWriterState& w, const char* name, int32_t page) {
  // This mode keeps the contents, which have to be read first and are then partly overwritten.
  FILE* file = open_buffered_output(name, "r+b", w.buffer);
  if (file == nullptr) return set_io_error(kFormat, IoWriteError);
  w.file = OwnedStream(file);
  if (!require_file_output(file, kFormat)) return 0;
  if (!read_document(file, name, w.old)) return 0;
  // A document of three pages takes page 4, or -1 for whichever page comes next; any other number
  // is refused before anything is written.
  const int32_t next = static_cast<int32_t>(w.old.kids.size()) + 1;
  if (page == -1) page = next;
  if (page != next) return set_error_msg_str(MsgPagesInSequence, formatTable[kFormat].longName);
  w.page = page;
  // Besides finding the place, this seek is what the C library requires between reading a stream
  // and writing to it. The old page tree and table may be overwritten now, as read_document has
  // them in memory.
  if (fseeko(file, w.old.pageTreeOffset, SEEK_SET) != 0) return set_io_error(kFormat, IoWriteError);
  w.out.attach(file, w.old.pageTreeOffset);
  w.firstPage = false;
  // Numbering goes on from the old /Size: a document with objects 0 to 8 gives its next page n =
  // 9.
  w.first = static_cast<int32_t>(w.old.offsets.size());
  return 1;
}

int set_compression(PdfWriterState& w) {
  int32_t type = pdfOutputType;
  // Type 18, for example, becomes raw data with type 8, which in turn is LZW with the predictor
  // on.
  w.binary = type >= kRawDataType;
  if (w.binary) type -= kRawDataType;
  if (type < Uncompressed || type > LzwPredictor) return set_io_error(kFormat, IoUnknownCompression);
  w.predictor = type == LzwPredictor;
  w.compression = w.predictor ? Lzw : type;
  return 1;
}

}  // namespace

// The body runs before the members are destroyed, so the sink and the JPEG part still exist while
// the coders are released.
PdfWriterState::~PdfWriterState() { release_image_coders(*this); }

int pdf_open_write(const OpenWriteArgs& args) {
  writer.close();
  auto state = std::make_unique<PdfWriterState>();
  PdfWriterState& w = *state;
  if (!set_compression(w)) return 0;
  if (args.name == nullptr || args.width < 1 || args.height < 1 || (args.colours > 0 && args.palette == nullptr))
    return set_io_error(kFormat, IoInternalError);
  // Page 0 counts as page 1 and makes a new document; -1 adds after the last page.
  const int32_t page = args.page == 0 ? 1 : args.page;
  if (page < -1) return set_error_msg_str(MsgPagesInSequence, formatTable[kFormat].longName);
  w.width = args.width;
  w.height = args.height;
  // Done before the output is opened, so an image the compression cannot carry is refused without
  // creating or changing a file.
  if (!choose_colours(w, args.colours, args.palette)) return 0;
  const PagePoints points = page_points(args.width, args.height, args.xres, args.yres);

  if (page == 1 ? !create_document(w, args.name) : !open_document_for_page(w, args.name, page)) return 0;
  // Needs the first object number and the old offsets, both set by opening the document, and has
  // to come before any object is begun.
  size_cross_references(w);
  if (w.firstPage) write_document_head(w);
  write_page_object(w, points);
  write_content_stream(w, points);
  if (w.colourMode == IndexedMode) write_lookup_stream(w, args.palette);
  write_image_head(w);
  const int granularity = begin_image_data(w, args.palette, args.colours);
  if (granularity < 1) return 0;
  if (!w.out.good()) return set_io_error(kFormat, IoWriteError);
  // Until here each early return destroys the state, which releases its coders; only a page ready
  // to take rows is kept for the later calls.
  writer.adopt(std::move(state));
  return granularity;
}

int pdf_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  PdfWriterState* w = writer.require(kFormat, IoInternalError);
  if (w == nullptr) return 0;
  // Comparing with the rows still missing keeps the total within the height without a sum that
  // could overflow.
  if (width != w->width || count < 0 || stride < width || count > w->height - w->rowsWritten)
    return set_io_error(kFormat, IoInternalError);
  if (!code_image_rows(*w, rows, count, stride)) return 0;
  w->rowsWritten += count;
  return 1;
}

int pdf_close_write() {
  // Ownership moves here, so the state is destroyed on each way out. With no page open there is
  // nothing to end, and that counts as success.
  const std::unique_ptr<PdfWriterState> state = writer.take();
  if (!state) return 1;
  PdfWriterState& w = *state;
  if (!end_image_data(w)) return 0;
  // Measured before "endstream" is written, so that the word is not counted as image data.
  const int64_t length = w.out.position() - w.dataStart;
  w.out.print("endstream\r\nendobj\r\n");
  write_length_object(w, w.first + 4, length);
  // The tree must precede the table, which records its offset; the length object comes before
  // both, as only the tree and what follows are replaced by a later page.
  write_page_tree(w);
  write_cross_references_and_trailer(w);
  // The old end may be longer than all this page wrote: nothing of it may
  // stay after the new trailer.
  const bool cut = w.firstPage || (std::fflush(w.file) == 0 && ftruncate(fileno(w.file), w.out.position()) == 0);
  // An earlier write error or a failed cut is passed on here, so the close is told that the page
  // did not succeed.
  return w.file.close_output(kFormat, w.out.good() && cut);
}

// PDF input is recognised and refused by the operations PostScript shares.
const FormatModule pdfModule = {
    pdf_identify,
    eps_open_read,
    eps_read_rows,
    eps_close_read,
    pdf_set_output_type,
    pdf_open_write,
    pdf_write_rows,
    pdf_close_write,
    ReadCmyk | WriteGranularity | KeepOpenAcrossPages | CloseAfterPageLoop,
};
