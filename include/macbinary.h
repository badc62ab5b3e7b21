// MacBinary input: files copied from a Macintosh with a 128-byte header in
// front of their data.  The driver asks is_macbinary before identifying an
// input and reads a copy of the data without the header instead.
#pragma once

#include <cstdio>

// 1 when the named file carries a MacBinary header, else 0 (also when it
// cannot be opened).
int is_macbinary(const char* name);

// Copies `source` from byte `offset` to its end into `destination`; 1, or 0
// after recording a failure.
int macbinary_copy_data_fork(const char* destination, const char* source, long offset);
