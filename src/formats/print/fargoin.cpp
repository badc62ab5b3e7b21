// Fargo Primera reader: a measuring pass over the job finds its panels,
// the width, the height and the resolution; the rows are then decoded from
// every panel side by side, each panel through a stream of its own on the
// same file, and their ink bits combined.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fargo.h"
#include "ink_table.h"
#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

using namespace fargo;

namespace {

constexpr uint8_t kAltMagic[2] = {0x9F, 0x68};
constexpr uint8_t kTableMagic[4] = {0x1B, 0x00, 0x02, 'K'};

struct PanelInput {
  OwnedStream in;
  bool hasData = false;  // its marker was met
  int64_t dataStart = 0;
  int64_t rows = 0;      // measuring: the rows its records give
  bool ended = false;    // its records are used up
  int32_t repeats = 0;   // rows still to come from the last record
  uint8_t bit = 0;       // the index bit it sets
  std::vector<uint8_t> row;
};

struct FargoReaderState {
  int32_t panelCount = 0;
  int32_t width = 0;
  PanelInput panels[kMostPanels];
};

ModuleState<FargoReaderState> reader;

// A fault of the file itself names no system reason; a failed open does.
int read_error(bool keepReason = false) {
  if (!keepReason) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

// The ribbon's panels and colours code; 0 with the message pending for a
// ribbon that cannot be read.
int take_ribbon(int ribbon, int32_t& panels, int32_t& colours) {
  switch (ribbon) {
    case '1': panels = 3; colours = 8; return 1;
    case '2': panels = 1; colours = 2; return 1;
    case '3': panels = 4; colours = 8; return 1;
    case '4':
    case '5': return set_error(kDyeSubRefused);
    default: return set_error_msg_int(MsgFargoRibbon, ribbon);
  }
}

struct Measure {
  FILE* in = nullptr;
  FargoReaderState* state = nullptr;
  int32_t current = -1;  // the panel whose records these are; -1 before the first marker
  int64_t widthBytes = 0, height = 0;
  int32_t dpi = 0;
};

// Rows of a record, counted for the panel it belongs to.
void count_rows(Measure& m, int repeat) {
  if (m.current < 0 || m.current >= m.state->panelCount) return;
  PanelInput& panel = m.state->panels[m.current];
  panel.rows += repeat + 1;
  m.height = std::max(m.height, panel.rows);
}

// The codes of a thermal row up to its 0x00: the row's bytes.  False at
// the end of the file.
bool measure_codes(Measure& m) {
  int64_t bytes = 0;
  for (;;) {
    const int code = std::getc(m.in);
    if (code == EOF) return false;
    if (code == 0) break;
    if (code >= 0x80) {
      if (!skip_stream_bytes(m.in, code - 0x80)) return false;
      bytes += code - 0x80;
    } else {
      if (!skip_stream_bytes(m.in, 1)) return false;
      bytes += code;
    }
  }
  if (m.current >= 0 && m.current < m.state->panelCount) m.widthBytes = std::max(m.widthBytes, bytes);
  return true;
}

// 1 when the records were measured up to the job's end (0x87), 0 with the
// message pending.  A job without its end was cut short: what is missing
// may be whole panels, so it is not taken for a smaller picture.
int measure_records(Measure& m) {
  for (int record = std::getc(m.in);; record = std::getc(m.in)) {
    if (record == kJobEnd) return 1;
    if (record == EOF) return read_error();
    int value = 0;
    switch (record) {
      case kRowRecord:
        m.dpi = kThermalDpi;
        if ((value = std::getc(m.in)) == EOF) return read_error();
        count_rows(m, value);
        if (!measure_codes(m)) return read_error();
        break;
      case kPanelMarker: {
        if ((value = std::getc(m.in)) == EOF) return read_error();
        if (value < '0' || value > '3') return set_error_msg_int(MsgFargoPanel, value);
        m.current = value - '0';
        PanelInput& panel = m.state->panels[m.current];
        panel.hasData = true;
        panel.dataStart = ftello(m.in);
        panel.rows = 0;
        break;
      }
      case kWideBlankRecord:
        m.dpi = kWideDpi;
        if ((value = std::getc(m.in)) == EOF) return read_error();
        count_rows(m, value);
        break;
      case kDyeDataRecord:
        return set_error(kDyeSubRefused);
      case kWideRowRecord:
        m.dpi = kWideDpi;
        if (m.current >= 0 && m.current < m.state->panelCount) m.widthBytes = kWideRowBytes / 2;
        if ((value = std::getc(m.in)) == EOF) return read_error();
        count_rows(m, value);
        if (!skip_stream_bytes(m.in, kWideRowBytes)) return read_error();
        break;
      default:
        break;
    }
  }
}

// The job header: a colour table in front is passed over up to its first
// '.', then the rest of the header.  1 with the ribbon's description.
int read_header(FILE* in, int32_t& panels, int32_t& colours) {
  if (!skip_stream_bytes(in, 2)) return read_error();
  const int third = std::getc(in);
  if (third == EOF) return read_error();
  if (third == kTableFirst) {
    for (int c = std::getc(in); c != EOF && c != '.'; c = std::getc(in)) {
    }
    if (!skip_stream_bytes(in, 3)) return read_error();
  }
  const int ribbon = std::getc(in);
  if (ribbon == EOF) return read_error();
  if (!take_ribbon(ribbon, panels, colours)) return 0;
  return skip_stream_bytes(in, 1) ? 1 : read_error();
}

int open_panels(FargoReaderState& r, const char* name) {
  try {
    for (int32_t j = 0; j < r.panelCount; ++j) {
      PanelInput& panel = r.panels[j];
      panel.row.assign(size_t(r.width), 0);
      panel.bit = j == 3 ? 7 : static_cast<uint8_t>(1 << j);
      if (!panel.hasData) {
        panel.ended = true;
        continue;
      }
      if (!panel.in.open(name, "rb", true) || fseeko(panel.in, panel.dataStart, SEEK_SET) != 0) {
        return read_error(true);
      }
    }
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryReading);
  }
  return 1;
}

// ---- Rows ------------------------------------------------------------------------

// Codes of a thermal row into the panel's row, up to its 0x00 or until the
// row is full (a 0x00 then left is passed over before the next record).
bool decode_codes(PanelInput& panel, int32_t width) {
  FILE* in = panel.in;
  uint8_t* row = panel.row.data();
  int32_t done = 0;
  const auto put_byte = [&](int byte) {
    for (int bit = 0; bit < 8 && done < width; ++bit, ++done) {
      if (byte & (0x80 >> bit)) row[done] = panel.bit;
    }
  };
  while (done < width) {
    const int code = std::getc(in);
    if (code == EOF) return false;
    if (code == 0) break;
    if (code >= 0x80) {
      for (int k = code - 0x80; k > 0; --k) {
        const int byte = std::getc(in);
        if (byte == EOF) return false;
        put_byte(byte);
      }
    } else {
      const int byte = std::getc(in);
      if (byte == EOF) return false;
      for (int k = code; k > 0 && done < width; --k) put_byte(byte);
    }
  }
  return true;
}

bool decode_wide_row(PanelInput& panel, int32_t width) {
  uint8_t slots[kWideRowBytes];
  if (!read_exactly(panel.in, slots, sizeof slots)) return false;
  for (int32_t s = 0; s < kWidePixels; ++s) {
    const int32_t pixel = wide_pixel(s);
    if (((slots[s >> 2] >> ((s & 3) * 2)) & 3) != 0 && pixel < width) panel.row[size_t(pixel)] = panel.bit;
  }
  return true;
}

// The panel's next record into its row.  A panel whose records have ended
// (at the next panel's marker or the job's end) gives blank rows; the end
// of the file is a failure.
bool decode_row(PanelInput& panel, int32_t width) {
  std::fill(panel.row.begin(), panel.row.end(), 0);
  panel.repeats = 1;
  if (panel.ended) return true;
  FILE* in = panel.in;
  int record = 0;
  do {
    record = std::getc(in);
    if (record == EOF) return false;
    if (record == kPanelMarker || record == kJobEnd) {
      panel.ended = true;
      return true;
    }
  } while (record != kRowRecord && record != kWideBlankRecord && record != kWideRowRecord);
  const int repeat = std::getc(in);
  if (repeat == EOF) return false;
  panel.repeats = repeat + 1;
  if (record == kRowRecord) return decode_codes(panel, width);
  if (record == kWideRowRecord) return decode_wide_row(panel, width);
  return true;
}

}  // namespace

int fargo_identify(const char* name) {
  OwnedStream in;
  if (!in.open(name, "rb")) return 0;
  uint8_t head[4] = {};
  const size_t got = std::fread(head, 1, sizeof head, in);
  if (got >= 2 && std::memcmp(head, kAltMagic, 2) == 0) return 1;
  if (got < 4) return 0;
  if (std::memcmp(head, kTableMagic, 4) == 0) return 1;
  return std::memcmp(head, kJobHeader, 3) == 0 && head[3] >= 0x30 && head[3] <= 0x3F;
}

int fargo_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<FargoReaderState>();
  FargoReaderState& r = *state;
  OwnedStream in;
  // The panels are read through streams of their own on the file: only a
  // regular file will do (the driver copies a device's input into one).
  if (!in.open(args.name, "rb", true)) return read_error(true);
  if (stream_bytes_left(in) < 0) return read_error();
  int32_t colours = 0;
  if (!read_header(in, r.panelCount, colours)) return 0;
  Measure m;
  m.in = in;
  m.state = &r;
  if (!measure_records(m)) return 0;
  if (std::ferror(in)) return read_error();
  in.reset();
  const int64_t width = m.widthBytes * 8;
  if (width == 0 || m.height == 0) {
    return set_no_data_error_str(message_text(MsgNoRasterData), formatTable[kFormat].longName);
  }
  if (width >= kMaxInputWidth || m.height > INT32_MAX) return read_error();
  r.width = static_cast<int32_t>(width);
  if (!open_panels(r, args.name)) return 0;

  uint8_t palette[768];
  ink_table::make_page_palette(colours, palette);
  describe_input(args, r.width, static_cast<int32_t>(m.height), colours, palette);
  if (args.xres != nullptr) *args.xres = m.dpi;
  if (args.yres != nullptr) *args.yres = m.dpi;
  if (args.interlaced != nullptr) *args.interlaced = 0;
  reader.adopt(std::move(state));
  return 1;
}

int fargo_read_rows(uint8_t* rows, uint8_t*, int32_t width, int32_t count, int32_t stride) {
  FargoReaderState* r = reader.require(kFormat, IoReadError);
  if (r == nullptr) return 0;
  const int32_t delivered = std::min(width, r->width);
  for (int32_t y = 0; y < count; ++y) {
    uint8_t* out = rows + int64_t{y} * stride;
    std::memset(out, 0, size_t(width));
    for (int32_t j = 0; j < r->panelCount; ++j) {
      PanelInput& panel = r->panels[j];
      if (panel.repeats == 0 && !decode_row(panel, r->width)) return read_error();
      for (int32_t x = 0; x < delivered; ++x) out[x] |= panel.row[size_t(x)];
      --panel.repeats;
    }
  }
  return 1;
}

void fargo_close_read(int) { reader.close(); }

const FormatModule fargoModule = {
    fargo_identify,   fargo_open_read,  fargo_read_rows,   fargo_close_read, fargo_set_output_type,
    fargo_open_write, fargo_write_rows, fargo_close_write, 0,
};
