/*
 * Holds one C stream for its owner: opening first discards a stream still held, and closing swaps
 * null into the member before passing the stream on, so none is closed twice.
 */
#include "module_state.h"

#include "module_io.h"

bool OwnedStream::open(const char* name, const char* mode, bool buffered) {
  reset();
  if (name == nullptr) return false;
  stream_ = buffered ? open_buffered(name, mode, buffer_) : std::fopen(name, mode);
  return stream_ != nullptr;
}

bool OwnedStream::open_output(const char* name, const char* mode, bool /*buffered*/) {
  reset();
  if (name == nullptr) return false;
  stream_ = open_output_stream(name, mode, nullptr);
  return stream_ != nullptr;
}

// Any stream may come from open_output_stream: closing one of those
// without close_output throws it away.
void OwnedStream::reset() { discard_output_stream(std::exchange(stream_, nullptr)); }

// With nothing open this returns true, because close_output_stream answers 1 for null.
bool OwnedStream::close() { return close_output_stream(std::exchange(stream_, nullptr), nullptr) != 0; }

int OwnedStream::close_output(int format, bool written) {
  return close_output_file(std::exchange(stream_, nullptr), format, written);
}
