// Fax data of any content under any mode word: the decoder must deliver
// rows or report, never read or write outside its buffers or hang.  The rows
// it delivers must survive a Group 4 round trip through our own coder.
//
// Input: mode word (2 bytes, little-endian), width (2 bytes), an options
// byte (bit 0 read from a stream, bits 1-3 the size of the source's pieces,
// bit 4 restart at a second strip), the split point of the second strip
// (1 byte), then the coded data.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fax.h"
#include "pending.h"

namespace {

struct PieceSource {
  ByteStream stream;
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  size_t piece;

  PieceSource(const uint8_t* d, size_t n, size_t p) : data(d), size(n), piece(p) {
    stream.owner = this;
    stream.callback = &PieceSource::refill;
    refill(&stream);
  }
  static void refill(ByteStream* s) {
    auto* self = static_cast<PieceSource*>(s->owner);
    size_t n = self->size - self->at < self->piece ? self->size - self->at : self->piece;
    s->next = const_cast<uint8_t*>(self->data + self->at);
    s->left = static_cast<int32_t>(n);
    self->at += n;
  }
};

struct GrowingSink {
  ByteStream stream;
  std::vector<uint8_t> out;
  uint8_t buffer[37];

  GrowingSink() {
    stream.owner = this;
    stream.callback = &GrowingSink::flush;
    stream.next = buffer;
    stream.left = sizeof buffer;
  }
  static void flush(ByteStream* s) {
    auto* self = static_cast<GrowingSink*>(s->owner);
    self->out.insert(self->out.end(), self->buffer, self->buffer + (sizeof self->buffer - s->left));
    s->next = self->buffer;
    s->left = sizeof self->buffer;
  }
};

constexpr int32_t kMaxRows = 300;

// Decodes rows of one strip until the rows run out or the data ends.
void decode_strip(FaxDecoder* d, int32_t width, FILE* file, ByteStream* source,
                  std::vector<uint8_t>& rows, int32_t& count) {
  const int32_t rowBytes = (width + 7) / 8;
  for (int32_t i = 0; i < kMaxRows / 2 && count < kMaxRows; ++i) {
    rows.resize(static_cast<size_t>(count + 1) * rowBytes);
    int ok = fax_decode_rows(rows.data() + static_cast<size_t>(count) * rowBytes, width, 1, rowBytes, file,
                             source, d);
    ++count;
    bool ended = !ok && std::strcmp(pendingText, "premature end of fax data\n") == 0;
    clear_pending_message();
    if (ended) break;
  }
}

void check_group4_round_trip(const std::vector<uint8_t>& rows, int32_t width, int32_t count) {
  const int32_t rowBytes = (width + 7) / 8;
  GrowingSink sink;
  FaxEncoder* e = new_fax_encoder(FaxGroup4, width);
  if (!e) __builtin_trap();
  if (!fax_encode_rows(rows.data(), width, count, rowBytes, nullptr, &sink.stream, e)) __builtin_trap();
  fax_finish_encoder(nullptr, &sink.stream, e);
  free_fax_encoder(nullptr, &sink.stream, e);
  GrowingSink::flush(&sink.stream);
  PieceSource source(sink.out.data(), sink.out.size(), 5);
  FaxDecoder* d = new_fax_decoder(FaxGroup4, width, nullptr, &source.stream);
  std::vector<uint8_t> back(rows.size());
  if (!d || !fax_decode_rows(back.data(), width, count, rowBytes, nullptr, &source.stream, d)) __builtin_trap();
  free_fax_decoder(d);
  if (back != rows) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static const size_t pieces[8] = {1, 2, 3, 7, 64, 1000, 10000, 1 << 20};
  const FaxMode mode = (data[0] | data[1] << 8) & 0x1FFF;
  const int32_t width = 1 + (data[2] | data[3] << 8) % 2048;
  const uint8_t options = data[4];
  const uint8_t* coded = data + 6;
  const size_t codedSize = size - 6;
  const size_t split = (options & 0x10) ? codedSize * data[5] / 256 : codedSize;

  FILE* file = (options & 1) && split > 0 ? fmemopen(const_cast<uint8_t*>(coded), split, "rb") : nullptr;
  PieceSource source(coded, split, pieces[(options >> 1) & 7]);
  ByteStream* input = file ? nullptr : &source.stream;
  FaxDecoder* d = new_fax_decoder(mode, width, file, input);
  clear_pending_message();
  if (!d) {
    if (file) std::fclose(file);
    return 0;
  }
  std::vector<uint8_t> rows;
  int32_t count = 0;
  decode_strip(d, width, file, input, rows, count);
  if (options & 0x10) {
    PieceSource second(coded + split, codedSize - split, pieces[(options >> 1) & 7]);
    fax_decoder_restart(nullptr, &second.stream, d);
    decode_strip(d, width, nullptr, &second.stream, rows, count);
  }
  free_fax_decoder(d);
  if (file) std::fclose(file);
  clear_pending_message();
  if (count > 0) check_group4_round_trip(rows, width, count);
  clear_pending_message();
  return 0;
}
