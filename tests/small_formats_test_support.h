// Shared by the tests of the small workstation, calculator and
// frame-grabber formats (ADEX, Alias PIX, HP-48sx, Img Software Set, Sharp
// GPB, Imaging Technology): little-endian bytes for hand-made files, and
// the program's runs in a scratch folder, with every file they leave.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "module_test_support.h"
#include "pending.h"
#include "raster_test_support.h"

namespace small_formats_test {

using namespace module_test;

using test_support::le16;
using test_support::text_bytes;

// What write_all writes: `pixels` of one byte a pixel for colours above
// 0, else three.
inline WriteRequest image_of(int32_t width, int32_t height, int32_t colours, const Bytes& palette,
                             const Bytes& pixels) {
  WriteRequest request;
  request.width = width;
  request.height = height;
  request.colours = colours;
  request.palette = palette;
  request.pixels = pixels;
  return request;
}

// The program refusing bad input leaves no file behind.
class SmallFormatTest : public ProgramFolderTest {
 protected:
  // The names in the scratch folder besides the log and TMP, and in TMP.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      const std::string name = std::filesystem::relative(entry.path(), dir.path()).string();
      if (name != "log" && name != "tmp" && name != "tools.log") found.insert(name);
    }
    return found;
  }
  // The program refuses `arguments` with `message` (exit 255) and leaves
  // no file besides those there before.
  void expect_refused(const std::string& arguments, const std::string& message) {
    SCOPED_TRACE(arguments);
    const std::set<std::string> before = names();
    EXPECT_EQ(korvos2(arguments), 255);
    EXPECT_NE(log().find(message), std::string::npos) << log();
    EXPECT_EQ(names(), before) << "a file was left behind";
  }
};

}  // namespace small_formats_test
