// US Patent: multi-page files built from libtiff strips read page by page
// (-Z n, -U), the page past the end, tables and headers that point past the
// file, and what the writer refuses before it makes a file.
#include <gtest/gtest.h>

#include <string>

#include "docfax_test_support.h"
#include "formats/print/uspatent.h"
#include "services.h"

using namespace docfax_test;

namespace {

// Builds US Patent files byte by byte in little-endian order and checks how the module reads and
// refuses them. patent_file joins Group 4 strips under a page table, and the fixture uses it to
// write two.pat before each test. The tests then read pages through korvos2 or directly with
// read_with, spoil copies of the file, or write pages with write_with and look at the stored
// bytes.
void put_le16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put_le32(Bytes& out, uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

struct PatentPage {
  int width, height, dpi;
  Bytes data;
  // Valid pages use 1, the default, so that a page can be listed without it.
  int compression = 1;
};

// A file with `pages`, whose page table claims `count` entries.
Bytes patent_file(const std::vector<PatentPage>& pages, int count) {
  // The signature is padded to 18 bytes; the page count then fills bytes 18 and 19, and the table
  // of 32-bit offsets starts at 20.
  Bytes out = {'U', 'S', ' ', 'P', 'T', 'O', ' '};
  out.resize(18, 0);
  put_le16(out, uint32_t(count));
  // The table is sized by the real pages and not by count, so a false count leaves the offsets
  // right. With two pages the first header is at 20 + 8 = 28.
  uint32_t at = 20 + 4 * uint32_t(pages.size());
  for (const PatentPage& p : pages) {
    put_le32(out, at);
    at += 12 + uint32_t(p.data.size());
  }
  for (const PatentPage& p : pages) {
    // Six 16-bit fields make the 12 bytes that the offsets above allow for each header.
    for (int v : {p.compression, p.dpi, p.dpi, p.width, p.height, 0}) put_le16(out, uint32_t(v));
    out.insert(out.end(), p.data.begin(), p.data.end());
  }
  return out;
}

class UsPatent : public DocFaxTest {
 protected:
  void SetUp() override {
    DocFaxTest::SetUp();
    REQUIRE_TOOLS(kTools);
    // Fixed seeds keep the pages the same in every run. The pages differ in size and resolution,
    // so reading the wrong one shows.
    ASSERT_EQ(sh("pgmnoise 120 50 -randomseed=1 | pgmtopbm -fs > a.pbm && "
                 "pgmnoise 77 33 -randomseed=2 | pgmtopbm -threshold > b.pbm"), 0);
    first = {120, 50, 200, g4_strip("a.pbm")};
    second = {77, 33, 300, g4_strip("b.pbm")};
    ASSERT_FALSE(first.data.empty() || second.data.empty());
    write_file(file("two.pat"), patent_file({first, second}, 2));
  }
  void TearDown() override {
    // Puts the output type back to 1, so that a test that changes it does not affect the next.
    uspatent_set_output_type(1, nullptr);
    DocFaxTest::TearDown();
  }
  PatentPage first, second;
};

TEST_F(UsPatent, PagesOfATwoPageFile) {
  ASSERT_EQ(korvos2("-Z 2 -k two.pat p2.pbm"), 0) << log();
  EXPECT_EQ(pnm("p2.pbm").samples, pnm("b.pbm").samples);

  ASSERT_EQ(korvos2("-U -k two.pat page.pbm"), 0) << log();
  EXPECT_EQ(pnm("page.001").samples, pnm("a.pbm").samples);
  EXPECT_EQ(pnm("page.002").samples, pnm("b.pbm").samples);
  EXPECT_FALSE(exists("page.003"));

  EXPECT_EQ(korvos2("-Z 3 -k two.pat p3.pbm"), 255);
  EXPECT_NE(log().find("The US Patent Image file you are reading only contains 2 page(s)."), std::string::npos)
      << log();
  EXPECT_FALSE(exists("p3.pbm"));

  // Page 0 and page 1 both mean the first page.
  for (int page : {0, 1}) {
    SCOPED_TRACE(page);
    const ModulePage read = read_with(uspatentModule, file("two.pat"), page);
    ASSERT_TRUE(read.ok) << read.message;
    EXPECT_EQ(read.xres, 200);
    EXPECT_EQ(read.ink, pnm("a.pbm").samples);
  }
  const ModulePage past = read_with(uspatentModule, file("two.pat"), 3);
  EXPECT_EQ(past.state, PendingPagePastEnd);
}

TEST_F(UsPatent, TablesAndHeadersMustLieInTheFile) {
  const Bytes two = read_file(file("two.pat"));
  Bytes pageBeyond = two;
  // Byte 26 is the third byte of the second table entry, so 0x7F there adds 0x7F0000, over 8
  // million, to the offset.
  pageBeyond[26] = 0x7F;  // the second page header far past the end
  PatentPage unknown = first;
  unknown.compression = 0;
  // Page 3000 is within the claimed 4000, so only the file's length can rule it out. The cut at 32
  // bytes leaves 4 of the first header's 12, and the cut at 19 leaves half the count.
  const struct {
    const char* what;
    Bytes file;
    int page;
    const char* message;
  } cases[] = {
      {"a page table longer than the file", patent_file({first}, 4000), 3000, "Error reading US Patent Image file."},
      {"a page header past the end", pageBeyond, 2, "Error reading US Patent Image file."},
      {"a page header cut short", Bytes(two.begin(), two.begin() + 32), 1, "Error reading US Patent Image file."},
      {"no page count", Bytes(two.begin(), two.begin() + 19), 1, "Error reading US Patent Image file."},
      {"a compression other than Group 4", patent_file({unknown}, 1), 1, "Unsupported compression type.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("bad.pat"), c.file);
    const ModulePage page = read_with(uspatentModule, file("bad.pat"), c.page);
    EXPECT_FALSE(page.ok);
    EXPECT_NE(page.message.find(c.message), std::string::npos) << page.message;
  }
}

TEST_F(UsPatent, RefusedBeforeTheFileIsMade) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"---P 0 a.pbm out.pat", "Unknown US Patent Image compression type."},
      {"---P 2 a.pbm out.pat", "Unknown US Patent Image compression type."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(korvos2(c.arguments), 255);
    EXPECT_NE(log().find(c.message), std::string::npos) << log();
    EXPECT_FALSE(exists("out.pat"));
  }
  // Each side in turn is one above the 16-bit limit, with the other at 1 to keep the buffer small.
  for (const auto& [width, height] : {std::pair{65536, 1}, std::pair{1, 65536}}) {
    SCOPED_TRACE(width);
    std::string message;
    EXPECT_FALSE(write_with(uspatentModule, file("big.pat"), width, height, kWhiteFirst,
                            Bytes(size_t(width) * height, 0), 0, &message));
    EXPECT_EQ(message, "US Patent Image files hold at most 65535 pixels a side.\n");
    EXPECT_FALSE(exists("big.pat"));
  }
}

TEST_F(UsPatent, ResolutionsOutsideTheFieldAreNotStated) {
  const Bytes white(size_t(16) * 2, 0);
  // A value that does not fit 16 bits is stored as 0. The -3 case shows that it is not merely cut
  // off, which would give 65533.
  for (const auto& [dpi, stored] : {std::pair{600, 600}, std::pair{65535, 65535}, std::pair{65536, 0},
                                    std::pair{-3, 0}}) {
    SCOPED_TRACE(dpi);
    ASSERT_TRUE(write_with(uspatentModule, file("r.pat"), 16, 2, kWhiteFirst, white, dpi));
    const Bytes out = read_file(file("r.pat"));
    ASSERT_GE(out.size(), 36u);
    // With one page the header starts at 24, so after the compression the two resolutions are at
    // 26 and 28.
    EXPECT_EQ(out[26] | out[27] << 8, stored);
    EXPECT_EQ(out[28] | out[29] << 8, stored);
  }
}

}  // namespace
