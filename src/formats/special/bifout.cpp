// BIF writer: the description (the output name with ".bif") and the data:
// bytes of grey or RGB, three channel files, decimal text, packed bits or
// Group 3 and Group 4 fax data.  The data never takes the description's
// name: an output named ".bif" puts its data in the ".raw" file beside it.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bif.h"
#include "fax.h"
#include "module_io.h"
#include "module_state.h"
#include "packbits.h"
#include "pending.h"
#include "services.h"
#include "standard_palette.h"
#include "stream_io.h"

using namespace bif;

namespace {

constexpr FaxMode kFaxGroup3EolEveryRow = 0x83;  // an EOL before every row, least significant bit first
constexpr FaxMode kFaxGroup4MsbFirst = 0x10;
constexpr FaxMode kFaxGroup4LsbFirst = 0x90;
constexpr const char* kChannelExtensions[3] = {".r", ".g", ".b"};

struct FaxEncoderFree {
  void operator()(FaxEncoder* encoder) const { free_fax_encoder(nullptr, nullptr, encoder); }
};

struct BifWriteState {
  int32_t type = kBytes;
  int32_t width = 0;
  bool grey = false;
  uint8_t greyMap[256] = {};  // grey level of each palette index
  OwnedStream data[3];        // the data file, or red, green and blue files
  int32_t dataCount = 1;
  std::unique_ptr<FaxEncoder, FaxEncoderFree> fax;
  std::vector<uint8_t> packed;  // one row of bits
  std::vector<char> text;       // one row of decimal text
};

ModuleState<BifWriteState> writer;

int write_error() { return set_io_error(kFormat, IoWriteError); }

bool bilevel_type(int32_t type) { return type == kGroup3 || type == kGroup4 || type == kPackedBits; }


// The output itself, or a companion beside it (refused when it exists
// without -o).
FILE* open_data_output(const std::string& name, const char* outputName) {
  if (name == outputName) return open_output_stream(name.c_str(), "wb", nullptr);
  return open_companion_output(name, kFormat);
}

void write_description(FILE* out, const BifWriteState& w, int32_t height, const std::vector<std::string>& dataNames) {
  std::fputs("BIF\n", out);
  for (const std::string& name : dataNames) std::fprintf(out, "filename %s\n", base_name(name.c_str()));
  std::fprintf(out, "width     %4d\n", w.width);
  std::fprintf(out, "height    %4d\n", height);
  std::fputs("header       0\n", out);
  if (w.grey) {
    std::fputs(w.type == kPackedBits ? "channels     0\n" : "channels     1\n", out);
    std::fputs("order        g\n", out);
  } else {
    std::fputs("channels     3\n", out);
    std::fputs("order      rgb\n", out);
  }
  std::fputs("leftpadding  0\n", out);
  std::fputs("rightpadding 0\n", out);
  if (w.type == kAscii) std::fputs("format   ascii\n", out);
  if (w.type == kGroup3) std::fputs("format   group3\n", out);
  if (w.type == kGroup4) std::fputs("format   group4\n", out);
  if (w.fax && bifOutputType == kGroup4MsbFirst) std::fputs("faxoptions bitreversal\n", out);
}

// The data files' names: the output's, or the channel files beside it, or
// the ".raw" file when the output is named like its description.
std::vector<std::string> data_names(const BifWriteState& w, const char* name, const std::string& description) {
  std::vector<std::string> names;
  if (w.type == kChannelFiles) {
    for (const char* extension : kChannelExtensions) names.push_back(companion_name(name, extension));
  } else {
    names.push_back(description == name ? companion_name(name, ".raw") : std::string(name));
  }
  return names;
}

int make_fax_encoder(BifWriteState& w) {
  FaxMode mode = kFaxGroup3EolEveryRow;
  if (w.type == kGroup4) mode = bifOutputType == kGroup4MsbFirst ? kFaxGroup4MsbFirst : kFaxGroup4LsbFirst;
  w.fax.reset(new_fax_encoder(mode, w.width));
  return w.fax != nullptr;
}

// A bilevel row of indices 0 and 1 packed, first pixel in the most
// significant bit.  Index 1 is a 1 bit unless palette entry 0 is the grey
// level `ones` stand for (black for fax data, white for packed bits); the
// bits past the width stay 0.
void pack_row(BifWriteState& w, const uint8_t* row, uint8_t ones) {
  pack_pixels(row, w.packed.data(), uint32_t(w.width), 1);
  if (w.greyMap[0] != ones) return;
  for (uint8_t& byte : w.packed) byte = uint8_t(~byte);
  if (w.width % 8 != 0) w.packed.back() &= uint8_t(0xFF << (8 - w.width % 8));
}

bool write_grey_row(BifWriteState& w, const uint8_t* row) {
  FILE* out = w.data[0];
  switch (w.type) {
    case kAscii:
      for (int32_t x = 0; x < w.width; ++x) std::fprintf(out, "%3d%c", w.greyMap[row[x]], x + 1 < w.width ? ',' : '\n');
      break;
    case kGroup3:
    case kGroup4:
      pack_row(w, row, 0);
      if (!fax_encode_rows(w.packed.data(), w.width, 1, int32_t(w.packed.size()), out, nullptr, w.fax.get())) return false;
      break;
    case kPackedBits:
      pack_row(w, row, 255);
      std::fwrite(w.packed.data(), 1, w.packed.size(), out);
      break;
    default:
      w.text.resize(size_t(w.width));
      for (int32_t x = 0; x < w.width; ++x) w.text[size_t(x)] = char(w.greyMap[row[x]]);
      std::fwrite(w.text.data(), 1, w.text.size(), out);
      break;
  }
  return !std::ferror(out) || write_error();
}

bool write_rgb_row(BifWriteState& w, const uint8_t* row) {
  const size_t width = size_t(w.width);
  if (w.type == kChannelFiles) {
    w.text.resize(width);
    for (int c = 0; c < 3; ++c) {
      for (size_t x = 0; x < width; ++x) w.text[x] = char(row[3 * x + size_t(c)]);
      std::fwrite(w.text.data(), 1, width, w.data[c]);
    }
    return !std::ferror(w.data[2]) || write_error();
  }
  if (w.type == kAscii) {
    // Blue first.
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* p = row + 3 * x;
      std::fprintf(w.data[0], "%3d,%3d,%3d%s", p[2], p[1], p[0], x + 1 < width ? ", " : "\n");
    }
    return !std::ferror(w.data[0]) || write_error();
  }
  return std::fwrite(row, 1, 3 * width, w.data[0]) == 3 * width || write_error();
}

}  // namespace

int bif_open_write(const OpenWriteArgs& args) {
  writer.close();
  auto state = std::make_unique<BifWriteState>();
  BifWriteState& w = *state;
  w.type = bifOutputType == kGroup4MsbFirst ? kGroup4 : bifOutputType;
  if (w.type < kBytes || w.type > kPackedBits) return set_io_error(kFormat, IoUnknownOutputType);
  if (args.width < 1 || args.height < 1 || (args.colours > 0 && args.palette == nullptr)) {
    return set_io_error(kFormat, IoInternalError);
  }
  w.width = args.width;
  w.grey = palette_is_grey(args.colours, args.palette);
  if (args.sendRgbRows != nullptr) *args.sendRgbRows = w.grey ? 0 : 1;
  // The bilevel layouts are given two grey entries.
  if (bilevel_type(w.type) && (!w.grey || args.colours > 2)) return set_io_error(kFormat, IoInternalError);
  if (w.grey) {
    for (int32_t i = 0; i < args.colours; ++i) w.greyMap[i] = args.palette[3 * i];
    if (w.type == kChannelFiles) w.type = kBytes;
  }
  const std::string description = companion_name(args.name, ".bif");
  if (description.empty()) return 0;
  const std::vector<std::string> names = data_names(w, args.name, description);
  for (const std::string& name : names) {
    if (name.empty()) return 0;
  }
  if (w.type == kGroup3 || w.type == kGroup4) {
    if (!make_fax_encoder(w)) return 0;
  }
  if (bilevel_type(w.type)) w.packed.resize((size_t(w.width) + 7) / 8);

  OwnedStream text(open_data_output(description, args.name));
  if (text == nullptr) return pendingState != PendingNone ? 0 : write_error();
  write_description(text, w, args.height, names);
  if (!text.close_output(kFormat)) return 0;
  w.dataCount = int32_t(names.size());
  for (int k = 0; k < w.dataCount; ++k) {
    w.data[k] = OwnedStream(open_data_output(names[size_t(k)], args.name));
    if (w.data[k] == nullptr) return pendingState != PendingNone ? 0 : write_error();
  }
  writer.adopt(std::move(state));
  return 1;
}

int bif_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  BifWriteState* state = writer.require(kFormat, IoInternalError);
  if (state == nullptr) return 0;
  BifWriteState& w = *state;
  if (width != w.width || count < 0 || stride < width) return set_io_error(kFormat, IoInternalError);
  const int64_t rowStride = int64_t{stride} * (w.grey ? 1 : 3);
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* row = rows + k * rowStride;
    if (!(w.grey ? write_grey_row(w, row) : write_rgb_row(w, row))) return 0;
  }
  return 1;
}

int bif_close_write() {
  const std::unique_ptr<BifWriteState> state = writer.take();
  if (!state) return 1;
  BifWriteState& w = *state;
  bool ok = true;
  if (w.fax) {
    ok = fax_finish_encoder(w.data[0], nullptr, w.fax.get()) != 0;
    free_fax_encoder(w.data[0], nullptr, w.fax.release());
  }
  int result = 1;
  for (int k = 0; k < w.dataCount; ++k) {
    if (!w.data[k].close_output(kFormat, ok)) result = 0;
  }
  return result;
}

const FormatModule bifModule = {
    bif_identify,        bif_open_read,   bif_read_rows,   bif_close_read,
    bif_set_output_type, bif_open_write,  bif_write_rows,  bif_close_write,
    ReadPosition,
};
