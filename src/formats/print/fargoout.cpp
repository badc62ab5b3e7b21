// Fargo Primera writer: each panel's row records go to a temporary part
// while the rows arrive, and the parts follow the job header in panel
// order at the close.  Thermal rows are kept back until the next row
// differs, so that a run of equal rows is one record.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fargo.h"
#include "ink_table.h"
#include "module_io.h"
#include "module_settings.h"
#include "module_state.h"
#include "pending.h"
#include "services.h"
#include "stream_io.h"

namespace fargo {
namespace {

// The wide flag of an output type number.
constexpr int32_t kWideTypes = 100;

struct ModeInfo {
  int32_t mode;
  int32_t panels;
  char ribbon;
  bool dyeSub;
};

constexpr ModeInfo kModes[] = {
    {0, 3, '1', false},   // yellow, magenta, cyan; black on all three
    {1, 4, '3', false},   // yellow, magenta, cyan, black
    {2, 1, '2', false},   // black
    {10, 3, '4', true},   // yellow, magenta, cyan from RGB rows
    {11, 1, '5', true},   // one panel from grey rows
};

// The inks each panel of a thermal mode prints.
constexpr uint8_t kCompositeBlackInks[3] = {ink_table::kYellow | ink_table::kBlack,
                                            ink_table::kMagenta | ink_table::kBlack,
                                            ink_table::kCyan | ink_table::kBlack};
constexpr uint8_t kFourPanelInks[4] = {ink_table::kYellow, ink_table::kMagenta, ink_table::kCyan,
                                       ink_table::kBlack};
constexpr uint8_t kBlackPanelInks[1] = {ink_table::kBlack};

// The repeat count of a panel that holds no row yet.
constexpr int32_t kNoRowYet = 1000;

struct Panel {
  TempPart part;
  uint8_t inks = 0;
  std::vector<uint8_t> previous;
  int32_t repeats = kNoRowYet;
};

struct FargoWriterState {
  OwnedStream output;
  const ModeInfo* mode = nullptr;
  bool wide = false;
  int32_t width = 0;
  int32_t xOffset = 0;
  int32_t fullWidth = 0;  // width and x offset
  int32_t rowBytes = 0;
  uint8_t inks[256] = {};
  uint8_t greyLevels[256] = {};  // one-panel dye-sublimation: level of each index
  std::vector<uint8_t> row;      // a panel row
  std::vector<uint8_t> code;
  std::vector<uint8_t> corrected;  // a row of corrected RGB pixels
  std::vector<uint8_t> levels;     // a panel's levels, one byte a pixel
  std::vector<uint8_t> inked;      // wide rows: 1 where the panel has ink, with a blank guard each side
  Panel panels[kMostPanels];
  int32_t panelCount = 0;
};

ModuleState<FargoWriterState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

// T[i] = 255 (i / 255)^3, rounded; the printer's table has 85 at 176.
constexpr std::array<uint8_t, 256> make_cube_table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>((i * i * i + 65025 / 2) / 65025);
  table[176] = 85;
  return table;
}
constexpr std::array<uint8_t, 256> kCube = make_cube_table();

const ModeInfo* find_mode(int32_t mode) {
  for (const ModeInfo& info : kModes) {
    if (info.mode == mode) return &info;
  }
  return nullptr;
}

const uint8_t* panel_inks(int32_t mode) {
  if (mode == 0) return kCompositeBlackInks;
  if (mode == 1) return kFourPanelInks;
  return kBlackPanelInks;
}

bool panel_stream_failed(const Panel& panel) {
  return std::ferror(panel.part.stream) || std::feof(panel.part.stream);
}

// ---- Records -------------------------------------------------------------------

int write_previous_row(FargoWriterState& w, Panel& panel) {
  FILE* out = panel.part.stream;
  if (w.wide) {
    const bool blank = std::all_of(panel.previous.begin(), panel.previous.end(), [](uint8_t b) { return b == 0; });
    std::putc(blank ? kWideBlankRecord : kWideRowRecord, out);
    std::putc(panel.repeats, out);
    if (!blank) std::fwrite(panel.previous.data(), 1, panel.previous.size(), out);
  } else {
    const int32_t length = pack_runs(panel.previous.data(), w.code.data(), w.rowBytes);
    std::putc(kRowRecord, out);
    std::putc(panel.repeats, out);
    if (length == 0) std::putc(0, out);
    std::fwrite(w.code.data(), 1, size_t(length), out);
    std::putc(0, out);
  }
  return panel_stream_failed(panel) ? write_error() : 1;
}

// A run of equal rows is one record: a row is held until one differs or
// the run is as long as a record can say.
int take_row(FargoWriterState& w, Panel& panel) {
  if (panel.repeats != kNoRowYet && panel.repeats < kMostRepeats && panel.previous == w.row) {
    ++panel.repeats;
    return 1;
  }
  if (panel.repeats != kNoRowYet && !write_previous_row(w, panel)) return 0;
  panel.repeats = 0;
  panel.previous = w.row;
  return 1;
}

// Bit `bit` of the panel's levels as one bit a pixel, packed, as record
// 0x88 + bit.
int write_bit_plane(FargoWriterState& w, Panel& panel, int bit) {
  std::fill(w.row.begin(), w.row.end(), 0);
  for (int32_t x = 0; x < w.fullWidth; ++x) {
    if ((w.levels[size_t(x)] >> bit) & 1) w.row[size_t(x) >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  const int32_t length = pack_runs(w.row.data(), w.code.data(), w.rowBytes);
  FILE* out = panel.part.stream;
  std::putc(kBitPlaneRecord + bit, out);
  std::putc(0, out);
  if (length == 0) std::putc(0, out);
  std::fwrite(w.code.data(), 1, size_t(length), out);
  std::putc(0, out);
  return panel_stream_failed(panel) ? write_error() : 1;
}

int write_levels(FargoWriterState& w, Panel& panel) {
  for (int bit = 0; bit < 4; ++bit) {
    if (!write_bit_plane(w, panel, bit)) return 0;
  }
  return 1;
}

// ---- Panel rows ------------------------------------------------------------------

void make_thermal_row(FargoWriterState& w, const uint8_t* pixels, uint8_t inks) {
  std::fill(w.row.begin(), w.row.end(), 0);
  for (int32_t x = 0; x < w.width; ++x) {
    if (w.inks[pixels[x]] & inks) {
      const int32_t at = w.xOffset + x;
      w.row[size_t(at) >> 3] |= static_cast<uint8_t>(0x80 >> (at & 7));
    }
  }
}

// Each inked slot holds 4 - d, d being 1 and the number of its row
// neighbours that also have the panel's ink.
void make_wide_row(FargoWriterState& w, const uint8_t* pixels, uint8_t inks) {
  std::fill(w.inked.begin(), w.inked.end(), 0);
  const int32_t shown = std::max(0, std::min(w.width, kWidePixels - w.xOffset));
  for (int32_t x = 0; x < shown; ++x) w.inked[size_t(w.xOffset + x) + 1] = (w.inks[pixels[x]] & inks) ? 1 : 0;
  std::fill(w.row.begin(), w.row.end(), 0);
  for (int32_t p = 0; p < kWidePixels; ++p) {
    const uint8_t* at = &w.inked[size_t(p) + 1];
    if (!*at) continue;
    const int value = 4 - (1 + at[-1] + at[1]);
    const int32_t slot = wide_slot(p);
    w.row[size_t(slot) >> 2] |= static_cast<uint8_t>(value << ((slot & 3) * 2));
  }
}

int write_thermal_row(FargoWriterState& w, const uint8_t* pixels) {
  for (int32_t j = 0; j < w.panelCount; ++j) {
    Panel& panel = w.panels[j];
    if (w.wide) {
      make_wide_row(w, pixels, panel.inks);
    } else {
      make_thermal_row(w, pixels, panel.inks);
    }
    if (!take_row(w, panel)) return 0;
  }
  return 1;
}

// Panel j of the three takes the corrected yellow, magenta or cyan amount;
// the one panel of grey rows the yellow amount of the pixel's grey.
int write_dye_row(FargoWriterState& w, const uint8_t* pixels) {
  const bool fromRgb = w.panelCount == 3;
  if (fromRgb) {
    for (int32_t x = 0; x < w.width; ++x) colour_correct(pixels + 3 * size_t(x), &w.corrected[3 * size_t(x)]);
  }
  for (int32_t j = 0; j < w.panelCount; ++j) {
    for (int32_t x = 0; x < w.width; ++x) {
      const uint8_t level = fromRgb ? w.corrected[3 * size_t(x) + 2 - j] >> 4 : w.greyLevels[pixels[x]];
      w.levels[size_t(w.xOffset + x)] = level;
    }
    if (!write_levels(w, w.panels[j])) return 0;
  }
  return 1;
}

int refuse_wide_dye_sub(const FargoWriterState& w) {
  return w.wide && w.mode->dyeSub ? set_error("not supported, yet\n") : 1;
}

// The rows above the image: blank on every panel.
int write_blank_rows(FargoWriterState& w, int32_t count) {
  for (int32_t y = 0; y < count; ++y) {
    if (!refuse_wide_dye_sub(w)) return 0;
    for (int32_t j = 0; j < w.panelCount; ++j) {
      if (w.mode->dyeSub) {
        if (!write_levels(w, w.panels[j])) return 0;
      } else {
        std::fill(w.row.begin(), w.row.end(), 0);
        if (!take_row(w, w.panels[j])) return 0;
      }
    }
  }
  return 1;
}

// ---- Open ------------------------------------------------------------------------

// "primera.fzp" in the current folder, else in the output's folder.
int open_colour_table(const char* outputName, OwnedStream& table) {
  if (table.open(kColourTableName, "rb")) return 1;
  const char* slash = std::strrchr(outputName, '/');
  if (slash != nullptr) {
    const std::string folder(outputName, size_t(slash - outputName) + 1);
    std::vector<char> name(kNameSize);
    if (!join_name(name.data(), kNameSize, folder.c_str(), kColourTableName)) return 0;
    if (table.open(name.data(), "rb")) return 1;
  }
  return set_error_msg_str(MsgFargoTableNotFound, kColourTableName);
}

int settle_geometry(FargoWriterState& w, const OpenWriteArgs& args) {
  const int64_t left = std::max(0, args.offsetX);
  const int64_t fullWidth = args.width + left;
  // Rows are held whole several times over (a panel row, each panel's last row).
  if (fullWidth > kMaxWholeImageBytes / 8) return set_io_error(kFormat, IoNoMemoryWriting);
  w.width = args.width;
  w.xOffset = static_cast<int32_t>(left);
  w.fullWidth = static_cast<int32_t>(fullWidth);
  if (w.wide) {
    w.rowBytes = w.mode->dyeSub ? kWidePixels : kWideRowBytes;
  } else {
    w.rowBytes = static_cast<int32_t>((fullWidth + 7) / 8);
  }
  return 1;
}

int allocate_rows(FargoWriterState& w) {
  try {
    w.row.assign(size_t(w.rowBytes), 0);
    w.code.assign(2 * size_t(w.rowBytes) + 2, 0);
    if (w.wide) w.inked.assign(size_t(kWidePixels) + 2, 0);
    if (w.mode->dyeSub) {
      w.levels.assign(size_t(w.fullWidth), 0);
      w.corrected.assign(3 * size_t(w.width), 0);
    }
    for (int32_t j = 0; j < w.panelCount; ++j) w.panels[j].previous.assign(size_t(w.rowBytes), 0);
  } catch (const std::bad_alloc&) {
    return set_io_error(kFormat, IoNoMemoryWriting);
  }
  return 1;
}

// Grey rows print the yellow amount that a grey RGB pixel gets.
void make_grey_levels(FargoWriterState& w, const uint8_t* palette) {
  uint8_t greys[256];
  for (int v = 0; v < 256; ++v) greys[v] = static_cast<uint8_t>(v);
  if (palette != nullptr) grey_of_palette(palette, 256, greys);
  for (int v = 0; v < 256; ++v) {
    const uint8_t rgb[3] = {greys[v], greys[v], greys[v]};
    uint8_t corrected[3];
    colour_correct(rgb, corrected);
    w.greyLevels[v] = corrected[2] >> 4;
  }
}

int open_panels(FargoWriterState& w) {
  const uint8_t* inks = panel_inks(w.mode->mode);
  for (int32_t j = 0; j < w.panelCount; ++j) {
    Panel& panel = w.panels[j];
    if (!make_temp_part(panel.part, kFormat, true)) return 0;
    panel.inks = w.mode->dyeSub ? 0 : inks[j];
    std::putc(kPanelMarker, panel.part.stream);
    std::putc('0' + j, panel.part.stream);
  }
  return 1;
}

int write_job_start(FargoWriterState& w, OwnedStream& table) {
  FILE* out = w.output.get();
  if (table && !copy_to_end(table, out)) return write_error();
  std::fwrite(kJobHeader, 1, sizeof kJobHeader, out);
  std::putc(w.mode->ribbon, out);
  std::putc('P', out);
  return std::ferror(out) ? write_error() : 1;
}

int finish_panels(FargoWriterState& w) {
  for (int32_t j = 0; j < w.panelCount; ++j) {
    Panel& panel = w.panels[j];
    if (!w.mode->dyeSub && panel.repeats != kNoRowYet && !write_previous_row(w, panel)) return 0;
  }
  for (int32_t j = 0; j < w.panelCount; ++j) {
    if (!join_temp_part(w.panels[j].part, w.output.get(), kFormat)) return 0;
  }
  std::putc(kJobEnd, w.output.get());
  return 1;
}

}  // namespace

void colour_correct(const uint8_t* rgb, uint8_t* corrected) {
  const int cyan = 255 - rgb[0], magenta = 255 - rgb[1], yellow = 255 - rgb[2];
  const int black = std::min({cyan, magenta, yellow});
  corrected[0] = static_cast<uint8_t>((108 * cyan + 20 * kCube[cyan]) >> 7);
  corrected[1] = static_cast<uint8_t>((116 * magenta + 12 * kCube[magenta] - 22 * kCube[magenta - black]) >> 7);
  corrected[2] = static_cast<uint8_t>((96 * yellow + 32 * kCube[yellow] - 26 * kCube[yellow - black]) >> 7);
}

int32_t pack_runs(const uint8_t* row, uint8_t* code, int32_t length) {
  while (length > 0 && row[length - 1] == 0) --length;
  int32_t out = 0, literalStart = 0, literals = 0;
  const auto flush_literals = [&] {
    while (literals > 0) {
      const int32_t chunk = std::min(literals, 127);
      code[out++] = static_cast<uint8_t>(0x80 + chunk);
      std::memcpy(code + out, row + literalStart, size_t(chunk));
      out += chunk;
      literalStart += chunk;
      literals -= chunk;
    }
  };
  const auto put_repeat = [&](int32_t count, uint8_t value) {
    code[out++] = static_cast<uint8_t>(count);
    code[out++] = value;
  };
  for (int32_t i = 0; i < length;) {
    int32_t run = 1;
    while (i + run < length && row[i + run] == row[i]) ++run;
    const uint8_t value = row[i];
    const bool atEnd = i + run == length;
    if (run >= 3 || (run == 2 && literals == 0)) {
      flush_literals();
      int32_t left = run;
      if (atEnd) {
        for (; left > 0; left -= 127) put_repeat(std::min(left, 127), value);
      } else {
        for (; left > 127; left -= 127) put_repeat(127, value);
        if (left == 1 && run > 127) {
          // What is left of a run of 128 goes with the literals that follow.
          literalStart = i + run - 1;
          literals = 1;
        } else {
          put_repeat(left, value);
        }
      }
    } else {
      if (literals == 0) literalStart = i;
      literals += run;
    }
    i += run;
  }
  flush_literals();
  return out;
}

}  // namespace fargo

using namespace fargo;

int fargo_open_write(const OpenWriteArgs& args) {
  writer.close();
  if (args.width < 1 || args.height < 1) return set_io_error(kFormat, IoInternalError);
  auto state = std::make_unique<FargoWriterState>();
  FargoWriterState& w = *state;
  int32_t type = fargoOutputType;
  w.wide = type >= kWideTypes;
  if (w.wide) type -= kWideTypes;
  w.mode = find_mode(type);
  if (w.mode == nullptr) return set_io_error(kFormat, IoUnknownCompression);
  w.panelCount = w.mode->panels;
  if (args.sendRgbRows != nullptr && w.mode->mode == 10) *args.sendRgbRows = 1;
  if (!settle_geometry(w, args)) return 0;
  ink_table::make(args.colours, args.palette, w.inks);
  make_grey_levels(w, args.palette);

  OwnedStream table;
  if (w.mode->dyeSub && !open_colour_table(args.name, table)) return 0;
  if (!w.output.open_output(args.name, "wb", true)) return write_error();
  if (!write_job_start(w, table) || !open_panels(w)) return 0;
  table.reset();
  if (w.wide && w.fullWidth > kWidePixels && !quiet) print_message(MsgImageTooWide, kWidePixels);
  if (!allocate_rows(w) || !write_blank_rows(w, std::max(0, args.offsetY))) return 0;
  writer.adopt(std::move(state));
  return 1;
}

int fargo_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t, int32_t count, int32_t stride) {
  FargoWriterState* w = writer.require(kFormat, IoWriteError);
  if (w == nullptr || !refuse_wide_dye_sub(*w)) return 0;
  const int64_t step = w->mode->mode == 10 ? int64_t{stride} * 3 : stride;
  for (int32_t y = 0; y < count; ++y) {
    const uint8_t* pixels = rows + y * step;
    if (!(w->mode->dyeSub ? write_dye_row(*w, pixels) : write_thermal_row(*w, pixels))) return 0;
  }
  return 1;
}

int fargo_close_write() {
  std::unique_ptr<FargoWriterState> state = writer.take();
  if (!state || pendingState != 0) return state ? 0 : 1;
  const bool finished = finish_panels(*state);
  return state->output.close_output(kFormat, finished);
}
