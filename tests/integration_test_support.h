// The registered format modules as the end-to-end tests walk them, and the
// option that selects a format as output.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "format.h"

namespace integration_test {

// Formats with a reader, in number order.
inline std::vector<int> registered_readers() {
  std::vector<int> list;
  for (int f = 1; f < kFormatCount; ++f)
    if (formatModules[f] != nullptr && formatModules[f]->open_read != nullptr) list.push_back(f);
  return list;
}

// A writer reachable from the command line.
inline bool has_writer(int f) {
  return f > 0 && f < kFormatCount && formatModules[f] != nullptr &&
         formatModules[f]->open_write != nullptr && formatTable[f].optionLetter != ' ';
}

inline std::string output_option(int format) {
  const int dashes = std::abs(formatTable[format].optionDashes);
  return std::string(static_cast<size_t>(dashes), '-') + formatTable[format].optionLetter;
}

// Options that make a reader deliver the picture itself (an OS/2 icon
// starts with its mask of twice the height; page 2 is the colour bitmap).
struct ReaderOptions {
  const char* prefix;
  const char* options;
};

constexpr ReaderOptions kReaderOptions[] = {{"os2icon", "-Z2 "}};

inline std::string reader_options(int format) {
  for (const ReaderOptions& r : kReaderOptions)
    if (std::string(r.prefix) == formatTable[format].prefix) return r.options;
  return "";
}

}  // namespace integration_test
