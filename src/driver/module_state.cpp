#include "module_state.h"

#include "module_io.h"

bool OwnedStream::open(const char* name, const char* mode, bool buffered) {
  reset();
  if (name == nullptr) return false;
  stream_ = buffered ? open_buffered(name, mode, buffer_) : std::fopen(name, mode);
  return stream_ != nullptr;
}

void OwnedStream::reset() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
}

bool OwnedStream::close() {
  if (stream_ == nullptr) return true;
  const bool failed = std::ferror(stream_) != 0;
  return std::fclose(std::exchange(stream_, nullptr)) == 0 && !failed;
}

int OwnedStream::close_output(int format) {
  return close_output_file(std::exchange(stream_, nullptr), format);
}
