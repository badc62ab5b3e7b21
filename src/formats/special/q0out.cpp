// Q0 writer: the ".fal" header file first, its lines ended with carriage
// return and line feed as the format has them, then the rows.
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "legacy_io.h"
#include "module_io.h"
#include "pending.h"
#include "q0.h"

using namespace q0;
using legacy_io::RowOutput;

namespace {

ModuleState<RowOutput> writer;

int write_header(const std::string& name, int32_t width, int32_t height) {
  if (name.empty()) return 0;
  FILE* out = open_companion_output(name, kFormat);
  if (out == nullptr) return 0;
  std::fprintf(out, "F_ALL(V1.00)\r\n%5d %5d %5d %5d\r\n   1.00   255   255   255   0\r\n", width, height, 0, 0);
  return close_output_file(out, kFormat);
}

}  // namespace

int q0_open_write(const OpenWriteArgs& args) {
  writer.close();
  std::unique_ptr<RowOutput> state = legacy_io::open_plain_output(args, kFormat, INT32_MAX, 3);
  if (!state || !write_header(companion_name(args.name, kHeaderExtension), args.width, args.height)) return 0;
  writer.adopt(std::move(state));
  return 1;
}

int q0_write_rows(const uint8_t* rows, const uint8_t*, int32_t, int32_t width, int32_t count, int32_t stride) {
  return legacy_io::write_plain_rows(writer, kFormat, rows, width, count, stride);
}

int q0_close_write() { return legacy_io::close_output_state(writer, kFormat); }
