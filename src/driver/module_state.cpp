#include "module_state.h"

#include "module_io.h"

bool OwnedStream::open(const char* name, const char* mode, bool buffered) {
  reset();
  if (name == nullptr) return false;
  stream_ = buffered ? open_buffered(name, mode, buffer_) : std::fopen(name, mode);
  return stream_ != nullptr;
}

bool OwnedStream::open_output(const char* name, const char* mode, bool buffered) {
  reset();
  output_ = true;
  if (name == nullptr) return false;
  stream_ = buffered ? open_buffered_output(name, mode, buffer_) : open_output_stream(name, mode, nullptr);
  return stream_ != nullptr;
}

void OwnedStream::reset() {
  if (stream_ != nullptr && output_) discard_output_stream(stream_);
  if (stream_ != nullptr && !output_) std::fclose(stream_);
  stream_ = nullptr;
}

bool OwnedStream::close() {
  if (stream_ == nullptr) return true;
  if (output_) return close_output_stream(std::exchange(stream_, nullptr), nullptr) != 0;
  const bool failed = std::ferror(stream_) != 0;
  return std::fclose(std::exchange(stream_, nullptr)) == 0 && !failed;
}

int OwnedStream::close_output(int format, bool written) {
  return close_output_file(std::exchange(stream_, nullptr), format, written);
}
