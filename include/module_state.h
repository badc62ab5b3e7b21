// The state of a module's open input or output, and the streams it holds.
//
// An open operation builds its state in a local std::unique_ptr, works on
// that, and hands it to the module's ModuleState with adopt() as its last
// step.  A failure anywhere before simply returns (with the pending message
// recorded): the local owner frees the state and its streams close with
// it, so a failed open leaves nothing behind and no helper frees a state
// that a caller still holds.  read_rows and write_rows begin with
//     if (!reader.require(kFormat, IoReadError)) return 0;
// close_read and close_write end the state with close() (or take() it to
// finish the file first), and do nothing when nothing is open.
#pragma once

#include <cstdio>
#include <memory>
#include <utility>

#include "pending.h"
#include "stream_io.h"

// A stdio stream that closes when its owner goes, with the 64 KB buffer of
// an input it opened kept alive until after the close.  It converts to FILE*,
// so the stream helpers take it as it is.
class OwnedStream {
 public:
  OwnedStream() = default;
  explicit OwnedStream(FILE* stream) : stream_(stream) {}
  OwnedStream(OwnedStream&& other) noexcept
      : stream_(std::exchange(other.stream_, nullptr)), buffer_(std::move(other.buffer_)) {}
  OwnedStream& operator=(OwnedStream&& other) noexcept {
    if (this != &other) {
      reset();
      stream_ = std::exchange(other.stream_, nullptr);
      buffer_ = std::move(other.buffer_);
    }
    return *this;
  }
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;
  ~OwnedStream() { reset(); }

  // Opens `name` with `mode` (with a 64 KB buffer unless `buffered` is
  // false); false when it cannot be opened or there is no name.  A stream
  // held before is closed first.
  bool open(const char* name, const char* mode, bool buffered = true);
  // The same for an output file, through open_output_stream (stream_io.h),
  // which buffers every output (`buffered` changes nothing).  An output
  // (opened here or by open_output_stream and handed over) is finished with
  // close_output, and thrown away when the owner goes without that (a
  // failed writer) or with reset.
  bool open_output(const char* name, const char* mode, bool buffered = true);
  operator FILE*() const { return stream_; }
  FILE* get() const { return stream_; }
  // Closes the stream now (nothing when none is held); an output is thrown
  // away.
  void reset();
  // Closes the stream now (an output as close_output_stream does); false
  // when it had an error or the close failed.
  bool close();
  // Closes an output: `written` false (a failure the writer saw), or a
  // stream error before or during the close, records a write error of
  // `format` (set_io_error) and throws the output away; 1 when all went
  // out (close_output_file in module_io.h).
  int close_output(int format, bool written = true);

 private:
  FILE* stream_ = nullptr;
  StreamBuffer buffer_;
};

// The one open state of a module direction (reader or writer).
template <typename State>
class ModuleState {
 public:
  // Makes `state` the open one: the last step of a successful open.
  void adopt(std::unique_ptr<State> state) { state_ = std::move(state); }
  // The open state; null, with `kind` of set_io_error recorded for
  // `format`, when nothing is open (a read or write without a good open).
  State* require(int format, IoErrorKind kind) const {
    if (!state_) set_io_error(format, kind);
    return state_.get();
  }
  // Frees the state, closing its streams; nothing when none is open.
  void close() { state_.reset(); }
  // Hands the state over, for a close that finishes the file from it.
  std::unique_ptr<State> take() { return std::move(state_); }
  explicit operator bool() const { return state_ != nullptr; }
  State* get() const { return state_.get(); }
  State* operator->() const { return state_.get(); }
  State& operator*() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};
