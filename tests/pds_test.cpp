// PDS: hand-made labels that GDAL reads too (attached and detached), the
// record kinds, 1- and 4-bit rows, colour tables, first-difference rows
// from a small encoder of known codes, the label faults refused, and the
// writer's files through GDAL's reader.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>

#include "formats/special/pds.h"
#include "formats/special/pds_label.h"
#include "raster_test_support.h"

using namespace module_test;
using test_support::text_bytes;

namespace {

// Builds PDS files byte by byte, decodes them through the module and compares pixels, palettes and
// messages with values known beforehand. Free functions compose a file from label lines, blank
// padding or length-prefixed records; the fixture stores it in a scratch folder and reads it back.
// GDAL serves as a second reader both for labels made here and for files the module's writer made.
// The tables of faults compare just the start of a message, so this text covers read errors that
// go on with further detail.
constexpr const char* kBadRead = "Error reading PDS file";

// The last line gets its CR LF too, so a label's length is the sum of its lines plus two for each.
std::string label(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A fixed-length file: the label padded with blanks to whole records.
Bytes fixed_file(const std::string& text, size_t recordBytes, const Bytes& data) {
  Bytes file(text.begin(), text.end());
  // Rounding up puts the data on a record boundary: 95 bytes with records of 118 are padded to
  // 118, while a length that is already a multiple gets no blanks.
  file.resize((file.size() + recordBytes - 1) / recordBytes * recordBytes, ' ');
  return file + data;
}

// The same where the label's "^IMAGE = @" points at the record after it.
Bytes attached_file(std::string text, size_t recordBytes, const Bytes& data) {
  // Four digits replace the "@" before the length is measured, because the record number depends
  // on the length of the text that holds it. A label of 100 bytes in records of 23 fills five, so
  // the image is at record 6, written "0006". The text must contain an "@", and the number must
  // fit in four digits.
  const size_t at = text.find('@');
  text.replace(at, 1, "0000");
  const std::string record = std::to_string((text.size() + recordBytes - 1) / recordBytes + 1);
  text.replace(at, 4, std::string(4 - record.size(), '0') + record);
  return fixed_file(text, recordBytes, data);
}

// Variable-length records: a 16-bit little-endian length, the bytes and a
// pad byte after an odd length.
Bytes record(const Bytes& bytes) {
  // The length leaves out the pad byte: 17 bytes are stored as 11 00, the bytes and a zero, 20 in
  // all. Sixteen bits limit a record to 65535 bytes.
  Bytes out = {uint8_t(bytes.size()), uint8_t(bytes.size() >> 8)};
  out.insert(out.end(), bytes.begin(), bytes.end());
  if (bytes.size() % 2 != 0) out.push_back(0);
  return out;
}
Bytes record(const std::string& text) { return record(Bytes(text.begin(), text.end())); }

// Steps of 7 along a row and 31 down a column make neighbours differ, so a shift by one pixel or
// one row shows. Values wrap at 256.
Bytes ramp(int width, int height) {
  Bytes out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.push_back(uint8_t(x * 7 + y * 31));
  return out;
}

class Pds : public ::testing::Test {
 protected:
  // Each call overwrites the file of the one before. A test that wants the file itself, as the
  // variable-length one does for pds_identify, has to use it before the next read.
  Decoded read(const Bytes& file) {
    write_file(dir.file("p.img"), file);
    return read_all(pdsModule, dir.file("p.img"));
  }
  // What GDAL makes of `path`.
  RgbImage gdal_image(const std::string& path) {
    const std::string pnm = dir.file("gdal.pnm");
    // Without this, a conversion that wrote nothing could pass off the picture of an earlier call
    // as its own.
    std::filesystem::remove(pnm);
    if (run("gdal_translate -q -of PNM " + path + " " + pnm + " >/dev/null 2>&1") != 0) return RgbImage{};
    return rgb_from_command("cat " + pnm, dir.file("ref.ppm"));
  }
  ScratchDir dir;
};

// ---- What GDAL reads alike -------------------------------------------------

// The first line is ours ("FILE_TYPE"), the second GDAL's (PDS_VERSION_ID).
std::string gdal_label(int width, int height, const std::string& pointer) {
  // RECORD_BYTES equals the width, so a row is one record and the pointer's record number counts
  // rows of the data file.
  return label({"FILE_TYPE = IMAGE", "PDS_VERSION_ID = PDS3", "RECORD_TYPE = FIXED_LENGTH",
                "RECORD_BYTES = " + std::to_string(width), "^IMAGE = " + pointer, "OBJECT = IMAGE",
                "  LINES = " + std::to_string(height), "  LINE_SAMPLES = " + std::to_string(width),
                "  SAMPLE_TYPE = UNSIGNED_INTEGER", "  SAMPLE_BITS = 8", "END_OBJECT = IMAGE", "END"});
}

// In the detached form record 3 lies behind 2 x 23 bytes of 0xEE, so an ignored offset would show
// as pixels of 238. The extra folder makes sure that the data file is looked for beside its label
// and not in the current folder.
TEST_F(Pds, AttachedAndDetachedLabelsReadAsGdalReadsThem) {
  REQUIRE_TOOLS("gdal_translate", kNormaliserTools);
  const int width = 23, height = 9;
  const Bytes image = ramp(width, height);
  write_file(dir.file("attached.img"), attached_file(gdal_label(width, height, "@"), width, image));
  // Detached, in another folder: the data file's third record.
  std::filesystem::create_directories(dir.file("sub"));
  write_text(dir.file("sub/label.lbl"), gdal_label(width, height, "(\"IMAGE.DAT\", 3)"));
  write_file(dir.file("sub/IMAGE.DAT"), Bytes(2 * width, 0xEE) + image);
  for (const std::string& path : {dir.file("attached.img"), dir.file("sub/label.lbl")}) {
    SCOPED_TRACE(path);
    const RgbImage gdal = gdal_image(path);
    ASSERT_TRUE(gdal.ok);
    const Decoded d = read_all(pdsModule, path);
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.colours, 256);
    EXPECT_EQ(d.pixels, image);
    EXPECT_TRUE(rgb_of(d) == gdal.rgb);
  }
}

// A relative name counts from the label's folder, an absolute one stands as it is, and backslashes
// act as slashes in both. Either kind of quote is accepted, and a pointer without a record number
// means the start of the file.
TEST_F(Pds, DataFileNamesUseSlashesAndStandAloneWhenAbsolute) {
  const Bytes image = ramp(4, 2);
  std::filesystem::create_directories(dir.file("lbl/data"));
  write_file(dir.file("lbl/data/IMG.DAT"), image);
  std::string absolute = dir.file("lbl/data/IMG.DAT");
  for (char& c : absolute) c = c == '/' ? '\\' : c;
  const std::string rest = "OBJECT = IMAGE\r\nLINES = 2\r\nLINE_SAMPLES = 4\r\nEND_OBJECT\r\nEND\r\n";
  struct Case {
    const char* what;
    std::string pointer;
  };
  const Case cases[] = {
      {"relative, backslashes", "^IMAGE = (\"data\\IMG.DAT\", 1)"},
      {"absolute, backslashes", "^IMAGE = ('" + absolute + "', 1)"},
      {"IMAGE_POINTER", "IMAGE_POINTER = 'data/IMG.DAT'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(dir.file("lbl/x.lbl"), "FILE_TYPE = IMAGE\r\nRECORD_BYTES = 4\r\n" + c.pointer + "\r\n" + rest);
    const Decoded d = read_all(pdsModule, dir.file("lbl/x.lbl"));
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.pixels, image);
  }
  // The other lines are those that were just read with success, so the missing data file is the
  // one cause left for the refusal.
  write_text(dir.file("lbl/x.lbl"), "FILE_TYPE = IMAGE\r\n^IMAGE = (\"NONE.DAT\", 1)\r\n" + rest);
  const Decoded d = read_all(pdsModule, dir.file("lbl/x.lbl"));
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.message, "can't open image data file\n");
}

// ---- Keywords, record kinds, sample widths, tables -----------------------------

TEST(PdsKeywords, MatchingAndNumbers) {
  // A match gives the text after "=" and its blanks, with trailing blanks kept; a keyword without
  // a value gives an empty string, and no match gives null. The whole word has to agree, or
  // END_OBJECT would end the label.
  EXPECT_STREQ(pds_match_keyword("  lines   =  5 ", "LINES"), "5 ");
  EXPECT_STREQ(pds_match_keyword("END", "END"), "");
  EXPECT_EQ(pds_match_keyword("END_OBJECT = IMAGE", "END"), nullptr);
  EXPECT_EQ(pds_match_keyword("LINE_SAMPLES = 5", "LINES"), nullptr);
  // Letter case and a trailing CR don't count, but a longer word is no match.
  EXPECT_TRUE(pds_match_value("image\r", "IMAGE"));
  EXPECT_FALSE(pds_match_value("IMAGE_HEADER", "IMAGE"));
  struct Case {
    const char* text;
    int32_t value;
  };
  // Digits between "#" signs are read in the base before them, and a unit after the number is
  // skipped. A minus sign, quotes or base 1 give 0, and a number too large for 32 bits stops at
  // INT32_MAX instead of wrapping.
  const Case cases[] = {{"2#11111111#", 255}, {"16#FF#", 255}, {"800 <BYTES>", 800}, {"800<BYTES>", 800},
                        {"-5", 0},           {"\"7\"", 0},     {"99999999999", INT32_MAX}, {"1#5#", 0}};
  for (const Case& c : cases) EXPECT_EQ(pds_parse_number(c.text), c.value) << c.text;
}

// ^IMAGE counts records: eight belong to the label, so the first row is record 9. LINES = 77
// stands outside the object and must not replace the 3. The last record has four bytes for a row
// of three, and the surplus byte is dropped.
TEST_F(Pds, VariableLengthLabelsAndRows) {
  // The first record has the odd length 17 (its pad byte belongs to the
  // line); lower-case END_OBJECT ends the object, not the label.  Rows of
  // a variable-length file are records: their length words are not pixels.
  const Bytes file = record("FILE_TYPE = IMAGE") + record("^IMAGE = 9") + record("OBJECT = IMAGE") +
                     record(" LINES = 3") + record(" LINE_SAMPLES = 3") + record("end_object") +
                     record("LINES = 77") + record("END") + record(Bytes{1, 2, 3}) + record(Bytes{4, 5, 6}) +
                     record(Bytes{7, 8, 9, 10});
  // These two checks guard the layout the case depends on: 2 + 17 + 1 bytes put the next length
  // word at offset 20.
  ASSERT_EQ(file[0], 17);
  ASSERT_EQ(file[20], 10);  // the second record's length
  const Decoded d = read(file);
  ASSERT_EQ(d.result, 1) << d.message;
  EXPECT_EQ(pds_identify(dir.file("p.img").c_str()), 1);
  EXPECT_EQ(d.height, 3);
  EXPECT_EQ(d.pixels, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // A record shorter than a row is a read error.
  const Decoded cut = read(record("FILE_TYPE = IMAGE") + record("^IMAGE = 7") + record("OBJECT = IMAGE") +
                           record("LINES = 2") + record("LINE_SAMPLES = 3") + record("END") +
                           record(Bytes{1, 2, 3}) + record(Bytes{4, 5}));
  EXPECT_EQ(cut.result, 0);
  // rfind from position 0 asks whether the message starts with the text.
  EXPECT_EQ(cut.message.rfind(kBadRead, 0), 0u) << cut.message;
}

// Pixels come from the high end of a byte and a row starts on a new one: A5 C0 is 10100101 11 for
// ten pixels, its low six bits unused, and 12 34 50 is 1 2 3 4 5 with a spare half byte. The 0xEE
// bytes are the suffix to skip. Two header records of 512 put the image at 1024, where ^IMAGE = 3
// with records of 2 would mean offset 4.
TEST_F(Pds, SampleWidthsTablesAndPositions) {
  struct Case {
    const char* what;
    Bytes file;
    int32_t colours;
    Bytes palette;  // the first entries
    Bytes pixels;
  };
  // The colour table is text after the END line, an index and three samples a row. Without a table
  // the palette is a grey ramp, in steps of 17 for 16 levels. In the label without END, record 60
  // of 2 bytes starts at 59 x 2 = 118, so the 95 bytes of text are padded to that size.
  const Case cases[] = {
      {"1 bit, width 10",
       attached_file(label({"SFDU_LABEL", "RECORD_BYTES = 2", "^IMAGE = @", "OBJECT = IMAGE", "LINES = 2",
                            "LINE_SAMPLES = 10", "SAMPLE_BITS = 1", "END_OBJECT", "END"}),
                     2, {0xA5, 0xC0, 0x0F, 0x40}),
       2, {0, 0, 0, 255, 255, 255}, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1}},
      {"4 bits, a suffix after each line",
       attached_file(label({"FILE_TYPE = IMAGE", "RECORD_BYTES = 5", "^IMAGE = @", "OBJECT = IMAGE", "LINES = 2",
                            "LINE_SAMPLES = 5", "LINE_SUFFIX_BYTES = 2", "SAMPLE_BITS = 4", "END_OBJECT", "END"}),
                     5, {0x12, 0x34, 0x50, 0xEE, 0xEE, 0x6F, 0x01, 0x20, 0xEE, 0xEE}),
       16, {0, 0, 0, 17, 17, 17}, {1, 2, 3, 4, 5, 6, 15, 0, 1, 2}},
      {"header records win over ^IMAGE",
       fixed_file(label({"FILE_TYPE = IMAGE", "HEADER_RECORDS = 2", "HEADER_RECORD_BYTES = 512", "RECORD_BYTES = 2",
                         "^IMAGE = 3", "OBJECT = IMAGE", "LINES = 1", "LINE_SAMPLES = 2", "END_OBJECT", "END"}),
                  1024, {9, 8}),
       256, {0, 0, 0, 1, 1, 1}, {9, 8}},
      {"a colour table; indices past it become 0",
       attached_file(label({"FILE_TYPE = IMAGE", "RECORD_BYTES = 4", "^IMAGE = @", "OBJECT = TABLE",
                            "TABLE_ROWS = 3", "TABLE_COLUMNS = 4", "END_OBJECT", "OBJECT = IMAGE", "LINES = 1",
                            "LINE_SAMPLES = 4", "END_OBJECT", "END", "0 0 0 0", "1 255 0 0", "2 0 255 0"}),
                     4, {0, 1, 2, 200}),
       3, {0, 0, 0, 255, 0, 0, 0, 255, 0}, {0, 1, 2, 0}},
      {"a label without END",
       fixed_file(label({"FILE_TYPE = IMAGE", "RECORD_BYTES = 2", "^IMAGE = 60", "OBJECT = IMAGE", "LINES = 1",
                         "LINE_SAMPLES = 2"}),
                  118, {3, 4}),
       256, {0, 0, 0, 1, 1, 1}, {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = read(c.file);
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.colours, c.colours);
    EXPECT_EQ(Bytes(d.palette, d.palette + c.palette.size()), c.palette);
    EXPECT_EQ(d.pixels, c.pixels);
  }
}

TEST_F(Pds, LabelFaultsAreRefused) {
  // Record 30 of 4 bytes starts at 29 x 4 = 116. The fixed lines take 83 bytes, so the padding
  // ends there while `middle` adds no more than 33, line ends included. "Rows cut" adds 29, and
  // its five rows of four ask for 20 bytes where 16 follow.
  auto with = [](std::initializer_list<std::string> middle) {
    std::string text = "FILE_TYPE = IMAGE\r\nRECORD_BYTES = 4\r\n^IMAGE = 30\r\nOBJECT = IMAGE\r\n";
    for (const std::string& line : middle) text += line + "\r\n";
    return fixed_file(text + "END_OBJECT\r\nEND\r\n", 116, Bytes(16, 1));
  };
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  // The table bounds are tried one past the edge: 257 rows for 256 entries, 5 columns for an index
  // and three samples, and index 256 where 255 is the last. The 257-row case closes the image
  // object itself; the END_OBJECT that `with` adds then ends the table. A sample width or encoding
  // that is well formed but unsupported has a message of its own.
  const Case cases[] = {
      {"another record type", with({"RECORD_TYPE = UNDEFINED", "LINES = 2", "LINE_SAMPLES = 4"}), kBadRead},
      {"variable length in a fixed file", with({"RECORD_TYPE = VARIABLE_LENGTH", "LINES = 2", "LINE_SAMPLES = 4"}),
       kBadRead},
      {"no lines", with({"LINES = 0", "LINE_SAMPLES = 4"}), kBadRead},
      {"negative samples", with({"LINES = 2", "LINE_SAMPLES = -4"}), kBadRead},
      {"lines beyond the limit", with({"LINES = 2000000", "LINE_SAMPLES = 4"}), kBadRead},
      {"table of 257 rows", with({"LINES = 2", "LINE_SAMPLES = 4", "END_OBJECT", "OBJECT = TABLE", "TABLE_ROWS = 257"}),
       kBadRead},
      {"table of 5 columns", with({"LINES = 2", "LINE_SAMPLES = 4", "TABLE_COLUMNS = 5"}), kBadRead},
      {"table index 256",
       fixed_file(label({"FILE_TYPE = TABLE", "TABLE_ROWS = 1", "OBJECT = IMAGE", "LINES = 1", "LINE_SAMPLES = 1",
                         "END_OBJECT", "END", "256 1 2 3"}),
                  40, {0}),
       kBadRead},
      {"16-bit samples", with({"LINES = 2", "LINE_SAMPLES = 4", "SAMPLE_BITS = 16"}),
       "can't handle PDS images with bits per sample not 1, 4, or 8\n"},
      {"another encoding", with({"LINES = 2", "LINE_SAMPLES = 4", "ENCODING_TYPE = RICE"}),
       "Unknown compression type in PDS file\n"},
      {"rows cut", with({"LINES = 5", "LINE_SAMPLES = 4"}), kBadRead},
      {"no image at all", fixed_file(label({"FILE_TYPE = IMAGE", "END"}), 40, {}),
       "no image pointer found in PDS labels\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = read(c.file);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.message.rfind(c.message, 0), 0u) << d.message;
  }
}

// ---- First differences -------------------------------------------------------------

// Codes of histogram indices, written by hand from the tree the counts
// make; an index v turns the previous pixel p into p - (v + 1).
using Codes = std::map<int, std::string>;

// The first pixel is a whole byte; the rest are codes packed from the high bit, with zeros filling
// the last byte. With the five-symbol codes 100, 100, 99, 100, 98, 100, 100 gives 1 01 001 0001
// 0000 1, 15 bits, so the row is stored as 64 A4 42 in hex. `pixels` must not be empty.
Bytes encode_row(const Codes& codes, const Bytes& pixels) {
  Bytes out = {pixels[0]};
  std::string bits;
  for (size_t i = 1; i < pixels.size(); ++i) {
    // Pixels wrap at 256, so index 255 means no change (p - 256), 256 one less and 254 one more.
    // Two indices 256 apart would fit the same step and the lower would be taken; the code tables
    // here have no such pair.
    auto code = std::find_if(codes.begin(), codes.end(), [&](const auto& c) {
      return uint8_t(pixels[i - 1] - (c.first + 1)) == pixels[i];
    });
    // This check doesn't end the test, hence the guard before the iterator is used.
    EXPECT_NE(code, codes.end()) << "no code for pixel " << i;
    if (code != codes.end()) bits += code->second;
  }
  while (bits.size() % 8 != 0) bits += '0';
  for (size_t i = 0; i < bits.size(); i += 8) out.push_back(uint8_t(std::stoi(bits.substr(i, 8), nullptr, 2)));
  return out;
}

// A variable-length file: the label, the histogram of 16-bit counts
// split over two records, one record a row.
Bytes coded_file(const std::map<int, uint32_t>& counts, int width, const std::vector<Bytes>& rows,
                 const char* items = "ITEMS = 511", const char* type = "ITEM_TYPE = VAX_INTEGER") {
  // Index v stands for a drop of v - 255, so 511 counts cover -255 to 255. At two bytes each, low
  // byte first, they make 1022 bytes.
  Bytes histogram;
  for (int i = 0; i < 511; ++i) {
    // An index missing from `counts` has the count zero; `at` would throw for it.
    const uint32_t n = counts.count(i) ? counts.at(i) : 0;
    histogram.push_back(uint8_t(n));
    histogram.push_back(uint8_t(n >> 8));
  }
  // The pointers are fixed: 14 label records come first, so the histogram is in records 15 and 16
  // and the rows start at 17. A label line added or removed here means changing both pointers. The
  // cut at 600 bytes falls between counts 299 and 300, so reading has to carry on in the next
  // record.
  Bytes file = record("FILE_TYPE = IMAGE") + record("^ENCODING_HISTOGRAM = 15") + record("^IMAGE = 17") +
               record("OBJECT = ENCODING_HISTOGRAM") + record(items) + record(type) + record("ITEM_BITS = 16") +
               record("END_OBJECT") + record("OBJECT = IMAGE") + record("ENCODING_TYPE = HUFFMAN_FIRST_DIFFERENCE") +
               record("LINES = " + std::to_string(rows.size())) + record("LINE_SAMPLES = " + std::to_string(width)) +
               record("END_OBJECT") + record("END") + record(Bytes(histogram.begin(), histogram.begin() + 600)) +
               record(Bytes(histogram.begin() + 600, histogram.end()));
  for (const Bytes& row : rows) file = file + record(row);
  return file;
}

// The file holds counts, not codes: the reader has to rebuild the tree, and the order of equal
// counts decides which child gets which bit. Another rule for ties would turn the same bits into
// other pixels. The step from 0 to 255 in the first case is index 256 wrapping below zero.
TEST_F(Pds, FirstDifferenceRowsDecodeThroughTheHistogramsTree) {
  struct Case {
    const char* what;
    std::map<int, uint32_t> counts;
    Codes codes;
    std::vector<Bytes> rows;
  };
  const Case cases[] = {
      // Largest count first, equal leaves in descending index order, the
      // last node the zero child: a = 1, b = 01, c = 001, 257 = 0001, 253 = 0000.
      {"five symbols", {{255, 8}, {256, 4}, {254, 2}, {257, 1}, {253, 1}},
       {{255, "1"}, {256, "01"}, {254, "001"}, {257, "0001"}, {253, "0000"}},
       {{100, 100, 99, 100, 98, 100, 100}, {0, 1, 3, 2, 0, 255, 254}}},
      // Equal counts: index 20 stands first, so index 10 is the zero child.
      {"two equal counts", {{10, 5}, {20, 5}}, {{10, "0"}, {20, "1"}}, {{200, 189, 168, 157, 136}}},
      // One count: the root is a leaf and takes no bits.
      {"one count", {{10, 3}}, {{10, ""}}, {{50, 39, 28, 17}, {7, 252, 241, 230}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> records;
    Bytes expected;
    for (const Bytes& row : c.rows) {
      // With a single count the code is empty and the record shrinks to its first byte: 50, 39,
      // 28, 17 is stored as 50 alone, and each further pixel takes 11 off.
      records.push_back(encode_row(c.codes, row));
      expected.insert(expected.end(), row.begin(), row.end());
    }
    // The first row gives the width, so the rows of a case must be equally long.
    const Decoded d = read(coded_file(c.counts, int(c.rows[0].size()), records));
    ASSERT_EQ(d.result, 1) << d.message;
    EXPECT_EQ(d.pixels, expected);
  }
}

// Two symbols give codes of one bit, so {5, 0x80} is a complete row of width 2. The first case
// lacks that bit; the others carry a complete row, so it is the histogram that gets refused.
TEST_F(Pds, FirstDifferenceFaults) {
  const std::map<int, uint32_t> counts = {{255, 8}, {256, 4}};
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  const Case cases[] = {
      {"a row of only its first byte, width 2", coded_file(counts, 2, {{5}}), kBadRead},
      {"510 items", coded_file(counts, 2, {{5, 0x80}}, "ITEMS = 510"),
       "unexpected # of entries in encoding histogram\n"},
      {"items not VAX integers", coded_file(counts, 2, {{5, 0x80}}, "ITEMS = 511", "ITEM_TYPE = INTEGER"),
       "unknown encoding histogram data type\n"},
      {"every count zero", coded_file({}, 2, {{5, 0x80}}), "ack! every single encoding histogram entry was zero!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = read(c.file);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.message.rfind(c.message, 0), 0u) << d.message;
  }
  // Width 1 needs no bits.
  const Decoded one = read(coded_file(counts, 1, {{5}}));
  ASSERT_EQ(one.result, 1) << one.message;
  EXPECT_EQ(one.pixels, Bytes{5});
}

// FILE_TYPE counts on the first line alone, so a PDS_VERSION_ID before it makes the file unknown;
// gdal_label keeps to that order. In the variable-length case two length bytes come before the
// text.
TEST_F(Pds, IdentifiedByTheFirstLine) {
  struct Case {
    const char* what;
    Bytes file;
    int expected;
  };
  const Case cases[] = {
      {"SFDU label", fixed_file(label({"CCSD3ZF0000100000001NJPL3IF0PDS200000001 = SFDU_LABEL"}), 10, {}), 1},
      {"FILE_TYPE in a variable-length record", record("FILE_TYPE = IMAGE"), 1},
      {"FILE_TYPE on the second line", text_bytes(label({"PDS_VERSION_ID = PDS3", "FILE_TYPE = IMAGE"})), 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("id.img"), c.file);
    EXPECT_EQ(pds_identify(dir.file("id.img").c_str()), c.expected);
  }
}

// ---- Writing ------------------------------------------------------------------------

std::string written_label(int width, int height, int records) {
  // The label takes `records` records and each row one more, so the file has height + records and
  // the image starts at records + 1. The comment lines are opened but not closed, which is why the
  // GDAL test below blanks them.
  return label({"IMAGEIDENTIFIER                  = SFDU_LABEL",
                "/* IDENTIFIER ABOVE SHOULD BE REPLACED WITH GOOD SFDU LABEL",
                "/*               FILE FORMAT AND LENGTH",
                "RECORD_TYPE                      = FIXED_LENGTH",
                "RECORD_BYTES                     = " + std::to_string(width),
                "FILE_RECORDS                     = " + std::to_string(height + records),
                "LABEL_RECORDS                    = " + std::to_string(records),
                "/*               RECORD POINTERS OF MAJOR OBJECTS",
                "^IMAGE                           = " + std::to_string(records + 1),
                "/*               DESCRIPTION OF OBJECTS IN FILE",
                "OBJECT                           = IMAGE",
                " LINES                           = " + std::to_string(height),
                " LINE_SAMPLES                    = " + std::to_string(width),
                " SAMPLE_TYPE                     = UNSIGNED_INTEGER",
                " SAMPLE_BITS                     = 8",
                " SAMPLE_BIT_MASK                 = 2#11111111#",
                "END_OBJECT",
                "END"});
}

// A record is one row, and 800 bytes are rounded up to whole records: width 100 takes 8, width 7
// takes 115 (805 bytes), and width 1000 a single one.
TEST_F(Pds, WriterLabelTakesTheFewestRecordsThatHold800Bytes) {
  struct Case {
    int width, records;
  };
  for (const Case c : {Case{100, 8}, Case{800, 1}, Case{1000, 1}, Case{7, 115}}) {
    SCOPED_TRACE(c.width);
    // White and blue, with index 1 in each pixel but the first, which is set to 0 below; the file
    // has to hold grey samples, not these indices.
    WriteRequest w{c.width, 3, 2, {255, 255, 255, 0, 0, 255}, Bytes(size_t(c.width) * 3, 1), {}, 0};
    w.pixels[0] = 0;
    const std::string path = dir.file("w.ibg");
    ASSERT_EQ(write_all(pdsModule, path, w), 1) << pendingText;
    const Bytes file = read_file(path);
    const std::string text = written_label(c.width, 3, c.records);
    ASSERT_EQ(file.size(), size_t(c.records + 3) * size_t(c.width));
    EXPECT_EQ(std::string(file.begin(), file.begin() + long(text.size())), text);
    const size_t image = size_t(c.records) * size_t(c.width);
    // The rest of the label area up to the first pixel has to be blank; the range is valid as long
    // as the text is no longer than that area.
    EXPECT_TRUE(std::all_of(file.begin() + long(text.size()), file.begin() + long(image), [](uint8_t b) { return b == ' '; }));
    EXPECT_EQ(file[image], 255);      // white
    EXPECT_EQ(file[image + 1], 28);   // (0, 0, 255) as grey
  }
}

TEST_F(Pds, GdalReadsOurFilesWithItsVersionLine) {
  REQUIRE_TOOLS("gdal_translate", "gdalinfo", "pgmnoise", kNormaliserTools);
  for (int width : {100, 800, 1000}) {
    SCOPED_TRACE(width);
    const std::string source = dir.file("in.pgm"), ours = dir.file("ours.ibg");
    // Noise makes a misplaced row or offset visible, and the width as seed makes a failing run
    // repeatable.
    ASSERT_EQ(run("pgmnoise -randomseed=" + std::to_string(width) + " " + std::to_string(width) + " 5 > " + source), 0);
    ASSERT_EQ(test_support::run_korvos2_quietly("--p " + source + " " + ours), 0);
    // GDAL wants a version line and closed comments: same lengths, so the
    // records stay where they were.
    std::string text = read_text(ours);
    const size_t firstEnd = text.find("\r\n");
    // The new text has 21 characters and blanks fill up the old line, so its CR LF stays in place.
    // The old line must be at least that long, or the unsigned count would wrap.
    text.replace(0, firstEnd, std::string("PDS_VERSION_ID = PDS3").append(firstEnd - 21, ' '));
    for (size_t at = text.find("/*"); at != std::string::npos && at < 800; at = text.find("/*", at)) {
      const size_t end = text.find("\r\n", at);
      text.replace(at, end - at, std::string(end - at, ' '));
    }
    write_text(dir.file("gdal.img"), text);
    ASSERT_EQ(run("gdalinfo " + dir.file("gdal.img") + " > " + dir.file("info") + " 2>/dev/null"), 0);
    EXPECT_NE(read_text(dir.file("info")).find("Size is " + std::to_string(width) + ", 5"), std::string::npos);
    const RgbImage gdal = gdal_image(dir.file("gdal.img"));
    // The source is grey with 8-bit samples, so it has to come back from GDAL with nothing lost.
    EXPECT_TRUE(gdal.ok && gdal.rgb == rgb_from_command("cat " + source, dir.file("src.ppm")).rgb);
  }
}

}  // namespace
