// Shared steps of the small legacy formats (small_formats.h).
#include "small_formats.h"

#include <cstdio>
#include <string>

#include "pending.h"
#include "stream_io.h"

namespace small_formats {

bool bytes_are_there(FILE* stream, int64_t bytes) {
  // A negative count means the length is unknown. The answer is then true, and a shortage shows
  // only when the reads fail.
  const int64_t left = stream_bytes_left(stream);
  return left < 0 || left >= bytes;
}

bool skip_bytes(FILE* stream, int64_t count) {
  if (count < 0) return false;
  // The length is compared first because seeking past the end of a regular file succeeds. Without
  // a known length the bytes are passed over by skip_stream_bytes instead.
  const int64_t left = stream_bytes_left(stream);
  if (left < 0) return skip_stream_bytes(stream, count);
  return left >= count && fseeko(stream, count, SEEK_CUR) == 0;
}

// Both limits are inclusive: with a most of 65535, a side of 65535 passes and 65536 is refused.
int check_sides(const OpenWriteArgs& args, int format, int64_t most) {
  if (args.width >= 1 && args.height >= 1 && args.width <= most && args.height <= most) return 1;
  const std::string text = std::string(formatTable[format].longName) + " files hold at most %d pixels a side.\n";
  return set_error_fmt(text.c_str(), static_cast<int>(most));
}

}  // namespace small_formats
