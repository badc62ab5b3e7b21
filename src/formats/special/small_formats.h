// What the small workstation, calculator and frame-grabber formats (ADEX,
// Alias PIX, HP-48sx, Img Software Set, Sharp GPB, Imaging Technology)
// share: the checks of a header against its file and the refusal of
// images their narrow header fields cannot hold.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format_module.h"

namespace small_formats {

// Whether `bytes` more bytes can be read from the stream's position: true
// when they are there, or when the stream is not a regular file and its
// length cannot be known.
bool bytes_are_there(FILE* stream, int64_t bytes);

// Passes over `count` bytes: false when the count is negative or runs past
// the end of a regular file (which is never sought beyond), or when a pipe
// ends first.
bool skip_bytes(FILE* stream, int64_t count);

// 1 when both sides of the image lie within 1 and `most`; else 0 with the
// message that `format`'s files hold at most `most` pixels a side.
int check_sides(const OpenWriteArgs& args, int format, int64_t most);

}  // namespace small_formats
