// MTV writer: the sizes as "%d %d\n", then the rows as they come.
#include <climits>
#include <cstdio>
#include <memory>

#include "legacy_io.h"
#include "mtv.h"
#include "pending.h"

using namespace mtv;
using legacy_io::RowOutput;

namespace {

// The size line is written during opening, before `writer` takes the state, so the row calls can
// append plain bytes through the shared code until closing.
ModuleState<RowOutput> writer;

}  // namespace

int mtv_open_write(const OpenWriteArgs& args) {
  writer.close();
  std::unique_ptr<RowOutput> state = legacy_io::open_plain_output(args, kFormat, INT32_MAX, 3);
  if (!state) return 0;
  // A 640 by 480 picture starts with the 8 bytes "640 480" and a line feed.
  std::fprintf(state->stream, "%d %d\n", args.width, args.height);
  writer.adopt(std::move(state));
  return 1;
}

int mtv_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::write_plain_rows(writer, kFormat, rows, width, count, stride);
}

int mtv_close_write() { return legacy_io::close_output_state(writer, kFormat); }
