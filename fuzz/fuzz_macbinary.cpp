// Files of any content through the MacBinary test and the data fork copy:
// the copy holds exactly the bytes the header states, no more than the file
// has after its header.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "macbinary.h"
#include "pending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_macbinary_" + std::to_string(getpid()) + ".bin";
  static const std::string copy = "/tmp/fuzz_macbinary_" + std::to_string(getpid()) + ".data";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  if (is_macbinary(path.c_str()) && size < kMacBinaryHeaderSize) __builtin_trap();
  const int copied = macbinary_copy_data_fork(copy.c_str(), path.c_str(), kMacBinaryHeaderSize);
  if (size >= kMacBinaryHeaderSize) {
    if (!copied) __builtin_trap();
    const uint32_t stated = (uint32_t(data[83]) << 24) | (uint32_t(data[84]) << 16) | (uint32_t(data[85]) << 8) | data[86];
    struct stat info;
    if (stat(copy.c_str(), &info) != 0) __builtin_trap();
    const uint64_t expected = std::min<uint64_t>(stated, size - kMacBinaryHeaderSize);
    if (uint64_t(info.st_size) != expected) __builtin_trap();
    FILE* in = std::fopen(copy.c_str(), "rb");
    for (uint64_t i = 0; in != nullptr && i < expected; ++i) {
      if (std::getc(in) != data[kMacBinaryHeaderSize + i]) __builtin_trap();
    }
    if (in != nullptr) std::fclose(in);
  }
  clear_pending_message();
  return 0;
}
