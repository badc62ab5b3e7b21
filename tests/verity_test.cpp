// Verity: the fixed-width header as written and as read, the output types
// and sizes the writer refuses before it makes a file, and the compression
// the reader refuses.  (Our Group 4 data against libtiff's and fax2tiff is
// in fax_pages_test.)
#include <gtest/gtest.h>

#include <string>

#include "docfax_test_support.h"
#include "formats/print/verity.h"
#include "services.h"

using namespace docfax_test;

namespace {

class Verity : public DocFaxTest {
 protected:
  void TearDown() override {
    verity_set_output_type(1, nullptr);
    DocFaxTest::TearDown();
  }
  std::string header(const std::string& name) const {
    const Bytes file = read_file(this->file(name));
    return std::string(file.begin(), file.begin() + std::min<size_t>(file.size(), 25));
  }
};

TEST_F(Verity, HeaderFieldsAsWritten) {
  const struct {
    int32_t width, height, dpi;
    const char* header;
  } cases[] = {
      {640, 480, 200, "3145100640004800200020000"},
      {99999, 1, 0, "3145199999000010000000000"},
      {3, 2, 9999, "3145100003000029999999900"},
      {3, 2, -999, "314510000300002-999-99900"},
      // Resolutions that do not fit four characters are written as not stated.
      {3, 2, 10000, "3145100003000020000000000"},
      {3, 2, -1000, "3145100003000020000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const Bytes white(size_t(c.width) * c.height, 0);
    std::string message;
    ASSERT_TRUE(write_with(verityModule, file("out.vif"), c.width, c.height, kWhiteFirst, white, c.dpi, &message))
        << message;
    EXPECT_EQ(header("out.vif"), c.header);
    const ModulePage page = read_with(verityModule, file("out.vif"));
    ASSERT_TRUE(page.ok) << page.message;
    EXPECT_EQ(page.width, c.width);
    EXPECT_EQ(page.height, c.height);
    const int32_t stated = c.dpi >= -999 && c.dpi <= 9999 ? c.dpi : 0;
    EXPECT_EQ(page.xres, stated);
  }
}

TEST_F(Verity, FieldsAreReadFromTheirOwnCharacters) {
  const Bytes white(size_t(12) * 3, 0);
  ASSERT_TRUE(write_with(verityModule, file("ok.vif"), 12, 3, kWhiteFirst, white));
  const Bytes coded = read_file(file("ok.vif"));
  const Bytes data(coded.begin() + 25, coded.end());
  const struct {
    const char* header;
    int32_t width, xres, yres;
  } cases[] = {
      {"31451   12000030300 200x0", 12, 300, 200},   // leading blanks, a letter ends the field
      {"3145100012000030300-05000", 12, 300, -50},  // a signed field
      {"314510001200003  7200x000", 12, 72, 0},      // digits stop at the first other character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string h = c.header;
    write_file(file("in.vif"), Bytes(h.begin(), h.end()) + data);
    const ModulePage page = read_with(verityModule, file("in.vif"));
    ASSERT_TRUE(page.ok) << page.message;
    EXPECT_EQ(page.width, c.width);
    EXPECT_EQ(page.height, 3);
    EXPECT_EQ(page.xres, c.xres);
    EXPECT_EQ(page.yres, c.yres);
    EXPECT_EQ(page.ink, std::vector<int>(36, 0));
  }
}

TEST_F(Verity, RefusedBeforeTheFileIsMade) {
  REQUIRE_TOOLS("pbmmake");
  ASSERT_EQ(sh("pbmmake -gray 30 10 > in.pbm"), 0);
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"--E 0 in.pbm out.vif", "Unknown Verity Image Format compression type."},
      {"--E 2 in.pbm out.vif", "Unknown Verity Image Format compression type."},
      {"--E 3 in.pbm out.vif", "Unknown Verity Image Format compression type."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(korvos2(c.arguments), 255);
    EXPECT_NE(log().find(c.message), std::string::npos) << log();
    EXPECT_FALSE(exists("out.vif"));
  }
  EXPECT_EQ(korvos2("--E 1 in.pbm out.vif"), 0) << log();
  // Sizes beyond five digits (the program reads no image so wide, but
  // scaling can make one).
  for (const auto& [width, height] : {std::pair{100000, 1}, std::pair{1, 100000}}) {
    SCOPED_TRACE(width);
    std::string message;
    EXPECT_FALSE(write_with(verityModule, file("big.vif"), width, height, kWhiteFirst,
                            Bytes(size_t(width) * height, 0), 0, &message));
    EXPECT_EQ(message, "Verity Image Format files hold at most 99999 pixels a side.\n");
    EXPECT_FALSE(exists("big.vif"));
  }
}

TEST_F(Verity, OnlyGroup4IsRead) {
  const Bytes white(size_t(12) * 3, 0);
  ASSERT_TRUE(write_with(verityModule, file("in.vif"), 12, 3, kWhiteFirst, white));
  Bytes other = read_file(file("in.vif"));
  other[4] = '2';
  write_file(file("other.vif"), other);
  EXPECT_EQ(korvos2("-k other.vif out.pbm"), 255);
  EXPECT_NE(log().find("Unsupported compression type."), std::string::npos) << log();
  EXPECT_FALSE(exists("out.pbm"));
  EXPECT_TRUE(tmp_empty());
}

}  // namespace
