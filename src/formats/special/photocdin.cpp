// PhotoCD reader: one of the three stored pictures (Base/16, Base/4, Base),
// or Base enlarged to 4Base or 16Base with the file's residual rows added,
// as RGB or as 256 greys.  Luma, chroma and each residual area lie apart in
// the file, so each has a stream of its own, read forward once; only a few
// sample rows are held.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "photocd.h"
#include "photocd_huffman.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace photocd;

namespace {

using Row = std::vector<int16_t>;

enum StepNumber : int { Base16 = 1, Base4 = 2, Base = 3, FourBase = 4, SixteenBase = 5 };

// One picture size: what is delivered and which stored picture it is made from.
struct Step {
  int32_t width, height;
  int64_t pictureAt;  // the stored picture read
  int32_t planeWidth, planeHeight;
  int lumaFactor, chromaFactor;  // widening of a stored luma and chroma row
};

constexpr Step kSteps[5] = {
    {192, 128, 4 * kSectorBytes, 192, 128, 1, 2},
    {384, 256, 23 * kSectorBytes, 384, 256, 1, 2},
    {kBaseWidth, kBaseHeight, 96 * kSectorBytes, kBaseWidth, kBaseHeight, 1, 2},
    {k4BaseWidth, k4BaseHeight, 96 * kSectorBytes, kBaseWidth, kBaseHeight, 2, 4},
    {k16BaseWidth, k16BaseHeight, 96 * kSectorBytes, kBaseWidth, kBaseHeight, 4, 8},
};

// The sample rows of one plane (luma, C1 or C2), each of the output width.
// `copy` and `work` serve 16Base only.
struct Plane {
  Row previous, current, output, copy, work;
  void allocate(int32_t width, bool sixteenBase) {
    for (Row* row : {&previous, &current, &output}) row->assign(static_cast<size_t>(width), 0);
    if (sixteenBase) {
      copy.assign(static_cast<size_t>(width), 0);
      work.assign(static_cast<size_t>(width), 0);
    }
  }
};

struct PhotoCdReadState {
  int step = Base4;
  const Step* size = &kSteps[Base4 - 1];
  bool grey = false;
  OwnedStream luma, chroma;              // the stored picture
  OwnedStream fourBase;                  // 4Base residuals (4Base and 16Base)
  OwnedStream luma16, chroma16;          // 16Base residuals
  Plane y, c[2];
  std::vector<uint8_t> stored = std::vector<uint8_t>(kBaseWidth);
  int32_t row = 0;  // output rows delivered
  HuffmanTree tree4;
  HuffmanTree tree16[3];  // luma, C1, C2
  BitReader bits4, bits16, bitsChroma;
};

ModuleState<PhotoCdReadState> reader;

// A read error; the system's reason is named only when `stream` failed.
int fail_read(FILE* stream = nullptr) {
  if (stream == nullptr || !std::ferror(stream)) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

// The file cannot be opened: the system's reason is named.
int fail_open() { return set_io_error(kFormat, IoReadError); }

int step_of(int32_t z) {
  if (z <= 0) z = 3;
  return std::clamp(z, 2, 6) - 1;
}

bool seek_to(FILE* stream, int64_t offset) { return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0; }

// ---- Rows of samples ------------------------------------------------------------

// Fills the samples between the known ones at 0, f, 2f ... by linear
// interpolation; the f - 1 after the last known one repeat it.
void interpolate_row(int16_t* s, int32_t count, int f) {
  if (f == 1) return;
  int32_t k = 0;
  for (; k + f < count; k += f) {
    const int a = s[k], b = s[k + f];
    for (int j = 1; j < f; ++j) s[k + j] = static_cast<int16_t>((a * (f - j) + b * j + f / 2) / f);
  }
  for (int j = 1; j < f && k + j < count; ++j) s[k + j] = s[k];
}

// out = p and q mixed, `weight` 64ths of q.
void blend_rows(Row& out, const Row& p, const Row& q, int weight) {
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>((p[i] * (64 - weight) + q[i] * weight + 32) / 64);
  }
}

// Reads `bytes` stored bytes and spreads them over `row`, `factor` apart.
bool load_row(PhotoCdReadState& s, FILE* stream, int32_t bytes, int factor, Row& row) {
  if (!read_exactly(stream, s.stored.data(), static_cast<size_t>(bytes))) return false;
  for (int32_t i = 0; i < bytes; ++i) row[static_cast<size_t>(i) * factor] = static_cast<int16_t>(s.stored[i] << kSampleShift);
  interpolate_row(row.data(), static_cast<int32_t>(row.size()), factor);
  return true;
}

// ---- Stepping through the stored rows ---------------------------------------

struct Weights {
  int luma, chroma;  // 64ths of the current row mixed into the previous one
};

Weights weights_of(int step, int32_t r) {
  switch (step) {
    case FourBase:
      return {r % 2 == 1 ? 32 : 0, (r % 4) * 16};
    case SixteenBase:
      return {(r % 4) * 16, (r % 8) * 8};
    default:
      return {0, r % 2 == 1 ? 32 : 0};
  }
}

// The stored luma row that output row r stands on.
int32_t stored_row_of(const PhotoCdReadState& s) {
  return s.step <= Base ? s.row : s.step == FourBase ? s.row / 2 : s.row / 4;
}
// The last stored luma row is in hand: no more are read.
bool luma_ended(const PhotoCdReadState& s) { return stored_row_of(s) > s.size->planeHeight - 2; }
// The last stored chroma row is in hand.
bool chroma_ended(const PhotoCdReadState& s) { return stored_row_of(s) > s.size->planeHeight - 3; }

// Keeps one stored row of look-ahead in the current rows: when a weight is
// 0 the current row becomes the previous one and the next is read.
bool fetch_rows(PhotoCdReadState& s, const Weights& w) {
  const Step& z = *s.size;
  const int32_t lumaBytes = z.planeWidth, chromaBytes = z.planeWidth / 2;
  if (s.row == 0) {
    if (!load_row(s, s.luma, lumaBytes, z.lumaFactor, s.y.current)) return false;
    for (Plane& c : s.c) {
      if (!s.grey && !load_row(s, s.chroma, chromaBytes, z.chromaFactor, c.current)) return false;
    }
  }
  if (w.luma == 0) {
    s.y.previous = s.y.current;
    if (!luma_ended(s)) {
      // The chroma rows of a group follow its second luma row.
      if ((s.row / z.lumaFactor) % 2 == 1 && !skip_stream_bytes(s.luma, lumaBytes)) return false;
      if (!load_row(s, s.luma, lumaBytes, z.lumaFactor, s.y.current)) return false;
    }
  }
  if (w.chroma == 0 && !s.grey) {
    for (Plane& c : s.c) c.previous = c.current;
    if (!chroma_ended(s)) {
      if (!skip_stream_bytes(s.chroma, 2 * lumaBytes)) return false;  // the luma rows of the next group
      for (Plane& c : s.c) {
        if (!load_row(s, s.chroma, chromaBytes, z.chromaFactor, c.current)) return false;
      }
    }
  }
  return true;
}

// ---- 4Base and 16Base ----------------------------------------------------------------

bool add_4base_row(PhotoCdReadState& s, Row& row, int step) {
  return add_residual_row(row.data(), k4BaseWidth, step, s.tree4, s.bits4);
}

// At every fourth 16Base row: the 4Base rows 2k + 1 and 2k + 2 (and 0 at
// the top), each predicted from the uncorrected Base rows k and k + 1
// (`copy` and `current`) and then corrected by its residual row.
bool make_4base_luma_rows(PhotoCdReadState& s) {
  Plane& y = s.y;
  const bool last = luma_ended(s);  // no Base row k + 1: row k stands for it
  if (s.row == 0) y.copy = y.previous;
  blend_rows(y.work, y.copy, last ? y.copy : y.current, 32);
  if (s.row == 0 && !add_4base_row(s, y.previous, 2)) return false;
  if (!add_4base_row(s, y.work, 2)) return false;
  if (last) {
    y.current = y.work;
    return true;
  }
  y.copy = y.current;
  return add_4base_row(s, y.current, 2);
}

// 16Base luma: 4Base rows (on the even samples) doubled in both directions,
// then corrected by a 16Base residual row.
bool make_16base_luma(PhotoCdReadState& s) {
  Plane& y = s.y;
  const int phase = s.row % 4;
  if (phase == 0 && !make_4base_luma_rows(s)) return false;
  switch (phase) {
    case 0: y.output = y.previous; break;
    case 1: blend_rows(y.output, y.previous, y.work, 32); break;
    case 2: y.output = y.work; break;
    default: blend_rows(y.output, y.work, y.current, 32); break;
  }
  interpolate_row(y.output.data(), k16BaseWidth, 2);
  return add_residual_row(y.output.data(), k16BaseWidth, 1, s.tree16[0], s.bits16);
}

// One 1536-wide chroma residual row on the even samples of `row`, which is
// then widened again.
bool add_chroma_row(PhotoCdReadState& s, Row& row, const HuffmanTree& tree) {
  if (!add_residual_row(row.data(), k4BaseWidth, 2, tree, s.bitsChroma)) return false;
  interpolate_row(row.data(), k16BaseWidth, 2);
  return true;
}

// 16Base chroma rows are four to a Base chroma row, each predicted from the
// uncorrected Base rows j and j + 1 (`copy` and `current`) and corrected by
// its residual row: row 4j in `previous` (from the fetch), rows 4j + 1 to
// 4j + 3 in turn in `work` (the one before moving to `previous`), row
// 4j + 4 in `current`.
bool advance_16base_chroma(PhotoCdReadState& s, Plane& c, const HuffmanTree& tree) {
  const int m = s.row % 8;
  const bool last = chroma_ended(s);  // no Base row j + 1: row j stands for it
  if (s.row == 0) {
    c.copy = c.previous;
    if (!add_chroma_row(s, c.previous, tree)) return false;
  }
  if (m % 2 == 0) return true;
  if (m != 1) c.previous = c.work;
  if (m != 7) {
    blend_rows(c.work, c.copy, last ? c.copy : c.current, (m + 1) * 8);
    return add_chroma_row(s, c.work, tree);
  }
  if (last) {
    c.current = c.work;
    return true;
  }
  c.copy = c.current;
  return add_chroma_row(s, c.current, tree);
}

bool make_16base_chroma(PhotoCdReadState& s) {
  for (int i = 0; i < 2; ++i) {  // C1 and C2 rows alternate in the stream
    if (!advance_16base_chroma(s, s.c[i], s.tree16[1 + i])) return false;
  }
  const int m = s.row % 8;
  for (Plane& c : s.c) {
    if (m == 0) {
      c.output = c.previous;
    } else if (m == 7) {
      blend_rows(c.output, c.work, c.current, 32);
    } else if (m % 2 == 1) {
      blend_rows(c.output, c.previous, c.work, 32);
    } else {
      c.output = c.work;
    }
  }
  return true;
}

void blend_chroma(PhotoCdReadState& s, int weight) {
  if (s.grey) return;
  for (Plane& c : s.c) blend_rows(c.output, c.previous, c.current, weight);
}

// The output rows of the next row; 0 with a read error pending.
int make_row(PhotoCdReadState& s) {
  const Weights w = weights_of(s.step, s.row);
  if (!fetch_rows(s, w)) return fail_read(std::ferror(s.luma) ? s.luma.get() : s.chroma.get());
  bool ok = true;
  switch (s.step) {
    case FourBase:
      blend_rows(s.y.output, s.y.previous, s.y.current, w.luma);
      blend_chroma(s, w.chroma);
      ok = add_4base_row(s, s.y.output, 1);
      break;
    case SixteenBase:
      ok = make_16base_luma(s) && (s.grey || make_16base_chroma(s));
      break;
    default:
      s.y.output = s.y.previous;
      blend_chroma(s, w.chroma);
      break;
  }
  return ok ? 1 : fail_read();
}

// ---- Colour ------------------------------------------------------------------------

// (n + 128) / 256 rounded away from 0 at the half.
int64_t scaled(int64_t n) { return n >= 0 ? (n + 128) / 256 : (n - 128) / 256; }

uint8_t output_byte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 1023) / 4); }

void grey_row(const PhotoCdReadState& s, uint8_t* out, int32_t count) {
  const int16_t* y = s.y.output.data();
  for (int32_t x = 0; x < count; ++x) out[x] = output_byte((int64_t{y[x]} * 360 + 2048) / 4096);
}

void rgb_row(const PhotoCdReadState& s, uint8_t* out, int32_t count) {
  const int16_t* y = s.y.output.data();
  const int16_t* c1 = s.c[0].output.data();
  const int16_t* c2 = s.c[1].output.data();
  for (int32_t x = 0; x < count; ++x) {
    const int64_t l = scaled(int64_t{y[x]} * 360);
    const int64_t e1 = scaled(int64_t{c1[x]} * 588 - 5873536);
    const int64_t e2 = scaled(int64_t{c2[x]} * 483 - 4236352);
    out[3 * x] = output_byte((l + e2 + 8) / 16);
    out[3 * x + 1] = output_byte(((l * 65536 - e1 * 12728 - e2 * 33382 + 32768) / 65536 + 8) / 16);
    out[3 * x + 2] = output_byte((l + e1 + 8) / 16);
  }
}

// ---- Opening ---------------------------------------------------------------------------

// The largest size the attribute byte allows; message 220 when the step
// asks for more.
int size_present(int step, int attribute) {
  const int largest = attribute & kAttributeSizeMask;
  if (largest == kAttributeBaseOnly && step >= FourBase) {
    return set_error_msg_int2(MsgPcdHighestResolution, kBaseWidth, kBaseHeight);
  }
  if (largest == kAttributeUpTo4Base && step == SixteenBase) {
    return set_error_msg_int2(MsgPcdHighestResolution, k4BaseWidth, k4BaseHeight);
  }
  return 1;
}

// Every stored row of the picture must be in the file.
bool picture_in_file(const PhotoCdReadState& s, int64_t fileBytes) {
  const Step& z = *s.size;
  const int64_t pictureBytes = int64_t{z.planeWidth} * z.planeHeight * 3 / 2;
  return fileBytes < 0 || z.pictureAt + pictureBytes <= fileBytes;
}

bool read_4base_table(PhotoCdReadState& s) {
  if (!seek_to(s.fourBase, k4BaseTableAt)) return false;
  const int count = read_table_count(s.fourBase);
  return count != EOF && read_table_entries(s.fourBase, count, nullptr, TableKind::FourBase, s.tree4);
}

// The three 16Base tables follow each other, and the fine bytes of all
// their entries follow the third table and one more byte.  The 4Base
// stream, not yet needed, reads the fine bytes beside the tables.
bool read_16base_tables(PhotoCdReadState& s, int64_t tablesAt) {
  if (!seek_to(s.luma16, tablesAt)) return false;
  const int lumaCount = read_table_count(s.luma16);
  if (lumaCount == EOF || !seek_to(s.fourBase, tablesAt + 1 + 4 * int64_t{lumaCount + 1})) return false;
  for (int table = 0; table < 2; ++table) {
    const int count = read_table_count(s.fourBase);
    if (count == EOF || fseeko(s.fourBase, 4 * (count + 1), SEEK_CUR) != 0) return false;
  }
  if (fseeko(s.fourBase, 1, SEEK_CUR) != 0) return false;
  if (!read_table_entries(s.luma16, lumaCount, s.fourBase, TableKind::SixteenBaseLuma, s.tree16[0])) return false;
  if (s.grey) return true;
  for (int table = 1; table <= 2; ++table) {
    const int count = read_table_count(s.luma16);
    if (count == EOF ||
        !read_table_entries(s.luma16, count, s.fourBase, TableKind::SixteenBaseChroma, s.tree16[table])) {
      return false;
    }
  }
  return true;
}

// The 16Base chroma data begin at the first row sync from sector S + T,
// where T is stored beside S's area.
bool find_16base_chroma(PhotoCdReadState& s, int64_t sector) {
  if (!seek_to(s.chroma16, sector * kSectorBytes + k16BaseChromaPointerAt)) return false;
  const int t = read_u16_be(s.chroma16);
  if (std::feof(s.chroma16) || std::ferror(s.chroma16)) return false;
  if (!seek_to(s.chroma16, (sector + t) * kSectorBytes)) return false;
  s.bitsChroma.stream = s.chroma16;
  return find_chroma_sync(s.bitsChroma);
}

// Trees, streams and bit readers of the residuals; 0 with a message pending.
int open_residuals(PhotoCdReadState& s, const char* name, int64_t sector) {
  if (!s.fourBase.open(name, "rb", true)) return fail_open();
  if (!read_4base_table(s)) return fail_read(s.fourBase);
  if (s.step == SixteenBase) {
    if (!s.luma16.open(name, "rb", true) || (!s.grey && !s.chroma16.open(name, "rb", true))) return fail_open();
    const int64_t tablesAt = (sector + k16BaseTablesSector) * kSectorBytes;
    if (!read_16base_tables(s, tablesAt)) return fail_read(s.luma16);
    if (!s.grey && !find_16base_chroma(s, sector)) return fail_read(s.chroma16);
    if (!seek_to(s.luma16, tablesAt + k16BaseResidualsAfterTables)) return fail_read(s.luma16);
    s.bits16.stream = s.luma16;
  }
  if (!seek_to(s.fourBase, k4BaseResidualsAt)) return fail_read(s.fourBase);
  s.bits4.stream = s.fourBase;
  return 1;
}

void allocate_rows(PhotoCdReadState& s) {
  const bool sixteenBase = s.step == SixteenBase;
  s.y.allocate(s.size->width, sixteenBase);
  for (Plane& c : s.c) {
    if (!s.grey) c.allocate(s.size->width, sixteenBase);
  }
}

}  // namespace

int photocd_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  uint8_t head[kMostMarkBytes + 1];
  const size_t got = std::fread(head, 1, sizeof head, in);
  const size_t run = static_cast<size_t>(std::find_if(head, head + got, [](uint8_t b) { return b != 0xFF; }) - head);
  return run >= kLeastMarkBytes && run <= kMostMarkBytes;
}

int photocd_open_read(OpenReadArgs& args) {
  photocd_close_read(1);
  auto state = std::make_unique<PhotoCdReadState>();
  PhotoCdReadState& s = *state;
  s.step = step_of(args.sel1);
  s.size = &kSteps[s.step - 1];
  s.grey = args.blackAndWhite != 0;
  if (!s.luma.open(args.name, "rb", true) || (!s.grey && !s.chroma.open(args.name, "rb", true))) {
    return fail_open();
  }
  const int64_t fileBytes = stream_bytes_left(s.luma);
  if (!seek_to(s.luma, kAttributeAt)) return fail_read(s.luma);
  const int attribute = std::getc(s.luma);
  const int64_t sector = read_u16_be(s.luma);
  if (attribute == EOF || std::feof(s.luma) || std::ferror(s.luma)) return fail_read(s.luma);
  if (!size_present(s.step, attribute)) return 0;
  if (!picture_in_file(s, fileBytes)) return fail_read();
  allocate_rows(s);
  if (s.step >= FourBase && !open_residuals(s, args.name, sector)) return 0;
  const Step& z = *s.size;
  if (!seek_to(s.luma, z.pictureAt) || (!s.grey && !seek_to(s.chroma, z.pictureAt + 2 * int64_t{z.planeWidth}))) {
    return fail_read(s.luma);
  }
  uint8_t palette[768] = {};
  if (s.grey) make_standard_palette(2, 256, palette);
  describe_input(args, z.width, z.height, s.grey ? 256 : -24, palette);
  reader.adopt(std::move(state));
  return 1;
}

int photocd_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  PhotoCdReadState* s = reader.require(kFormat, IoReadError);
  if (s == nullptr) return 0;
  if (count < 0 || width < 0 || int64_t{s->row} + count > s->size->height) return fail_read();
  const int32_t delivered = std::min(width, s->size->width);
  const int64_t pixelBytes = s->grey ? 1 : 3;
  for (int32_t k = 0; k < count; ++k) {
    if (!make_row(*s)) return 0;
    uint8_t* out = rows + k * int64_t{stride} * pixelBytes;
    if (s->grey) {
      grey_row(*s, out, delivered);
    } else {
      rgb_row(*s, out, delivered);
    }
    ++s->row;
  }
  return 1;
}

void photocd_close_read(int) { reader.close(); }

const FormatModule photocdModule = {
    photocd_identify,   photocd_open_read,   photocd_read_rows,   photocd_close_read, nullptr,
    photocd_open_write, photocd_write_rows,  photocd_close_write, 0,
};
