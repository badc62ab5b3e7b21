// Scodl reader: the header is read, so that a file is recognised and -x
// shows its size; its rows are refused.
#include <cerrno>
#include <memory>

#include "module_io.h"
#include "module_state.h"
#include "pending.h"
#include "scodl.h"
#include "services.h"
#include "stream_io.h"

using namespace scodl;

namespace {

struct ScodlReadState {
  OwnedStream stream;
  int64_t dataAt = 0;
};

ModuleState<ScodlReadState> reader;

// The end of the file inside the header says nothing in errno.
int read_error(FILE* in) {
  if (in == nullptr || std::feof(in)) errno = 0;
  return set_io_error(kFormat, IoReadError);
}

// The palette after its mark: 256 red, 256 green and 256 blue bytes.
bool read_palette(FILE* in, uint8_t* palette) {
  uint8_t planes[768];
  if (!read_exactly(in, planes, sizeof planes)) return false;
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) palette[3 * i + c] = planes[256 * c + i];
  }
  return true;
}

}  // namespace

int scodl_identify(const char* name) {
  OwnedStream in;
  uint8_t h[4];
  if (!in.open(name, "rb") || !read_exactly(in, h, sizeof h)) return 0;
  return h[0] == kStart[0] && h[1] == kStart[1] && (h[2] == kPaletteMark || h[2] == kSizeMark) && h[3] == 0 ? 1
                                                                                                           : 0;
}

int scodl_open_read(OpenReadArgs& args) {
  reader.close();
  auto state = std::make_unique<ScodlReadState>();
  ScodlReadState& r = *state;
  uint8_t h[3];
  uint8_t palette[768] = {};
  if (!r.stream.open(args.name, "rb")) return set_io_error(kFormat, IoReadError);
  if (!read_exactly(r.stream, h, sizeof h)) return read_error(r.stream);
  const bool paletted = h[2] == kPaletteMark;
  uint8_t mark[2];  // the byte after the palette mark; the size mark after the palette
  if (paletted && (!read_exactly(r.stream, mark, 1) || !read_palette(r.stream, palette) ||
                   !read_exactly(r.stream, mark, 1))) {
    return read_error(r.stream);
  }
  const int form = std::getc(r.stream);
  uint8_t size[8];
  if (form == EOF || !read_exactly(r.stream, size, form == 1 ? 4 : 8)) return read_error(r.stream);
  int32_t width = 0, height = 0;
  if (form == 1) {
    width = static_cast<int32_t>(load_be16(size));
    height = static_cast<int32_t>(load_be16(size + 2));
  } else {
    const auto corner = [&](int i) { return static_cast<int32_t>(static_cast<int16_t>(load_be16(size + 2 * i))); };
    width = corner(1) - corner(0) + 1;
    height = corner(2) - corner(3) + 1;
  }
  if (width < 1 || height < 1) return read_error(nullptr);
  r.dataAt = ftello(r.stream);
  describe_input(args, width, height, paletted ? 256 : -24, palette);
  reader.adopt(std::move(state));
  return 1;
}

int scodl_read_rows(uint8_t*, uint8_t*, int32_t, int32_t, int32_t) {
  return set_error("Reading SCODL files is not supported\n");
}

void scodl_close_read(int) { reader.close(); }

const FormatModule scodlModule = {
    scodl_identify,   scodl_open_read,  scodl_read_rows,   scodl_close_read, scodl_set_output_type,
    scodl_open_write, scodl_write_rows, scodl_close_write, 0,
};
