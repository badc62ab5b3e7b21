// The fax coder against libtiff's: strips written by tiffcp, fax2tiff and
// Pillow decode to the source bitmap; our strips decode through libtiff,
// and our Group 4 strips are the very bytes libtiff writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fax.h"
#include "coder_test_support.h"
#include "pending.h"
#include "test_support.h"
#include "tiff_test_support.h"

namespace {

using test_support::kPillow;
using test_support::run;
using test_support::ScratchDir;
using coder_test::TiffStrips;
using PackedRows = std::vector<std::vector<uint8_t>>;

// Each row takes (width + 7) / 8 bytes with the leftmost pixel in the top bit, the layout of a raw
// PBM, so rows are read and written without conversion.
struct Bitmap {
  int width = 0;
  int height = 0;
  PackedRows rows;  // 1 = black
};

// Returns false for a wrong magic, a size that is missing or not positive, or too few pixel bytes.
// `out` may then be partly filled and must not be used.
bool read_pbm(const std::string& path, Bitmap& out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  auto number = [&in] {
    // Comment lines before a number are skipped. When no number can be read the result is -1 or 0,
    // and the size check refuses both.
    int value = -1;
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> value;
    return value;
  };
  out.width = number();
  out.height = number();
  // Just one whitespace byte ends the header. Skipping more would swallow pixel bytes that happen
  // to equal a blank or a newline, such as 0x20 or 0x0A.
  in.get();
  if (magic != "P4" || out.width <= 0 || out.height <= 0) return false;
  out.rows.assign(out.height, std::vector<uint8_t>((out.width + 7) / 8));
  for (auto& row : out.rows) in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()));
  // A read that comes up short sets the stream's fail state, so a truncated file is reported here
  // without a check per row.
  return static_cast<bool>(in);
}

bool write_pbm(const std::string& path, const Bitmap& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << image.width << " " << image.height << "\n";
  for (const auto& row : image.rows) out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  return static_cast<bool>(out);
}

// Runs of every length class: single pixels, short runs, make-up runs and
// runs past 2560, whole black and white rows.
Bitmap long_run_bitmap() {
  Bitmap b;
  // Wide enough for runs past 2560, and 5003 = 625 * 8 + 3, so the last byte of a row holds three
  // pixels.
  b.width = 5003;
  b.height = 36;
  // The seed is fixed and the generator's sequence is set by the C++ standard. Taking a remainder
  // instead of using a library distribution keeps the bitmap the same with every standard library.
  std::mt19937 random(7);
  for (int y = 0; y < b.height; ++y) {
    std::vector<uint8_t> row((b.width + 7) / 8, 0);
    // The row number picks the longest run: row 0 has runs of 1 or 2 pixels, row 3 of up to 700,
    // row 5 of up to the whole width, and row 6 starts over.
    int limits[] = {2, 9, 70, 700, 3000, 5003};
    int limit = limits[y % 6];
    // Rows 1, 5, 9 and so on start with black, the others with white.
    int colour = y % 4 == 1;
    for (int x = 0; x < b.width;) {
      int run = 1 + static_cast<int>(random() % limit);
      // Rows 4, 13, 22 and 31 become a single run. Of these only row 13 starts black (13 % 4 is
      // 1), so it is the solid black row and the other three are white.
      if (y % 9 == 4) run = b.width;
      for (int i = x; i < std::min(x + run, b.width); ++i) {
        // Pixel 10 is bit 0x80 >> 2 = 0x20 of byte 1. White pixels and the bits past the width
        // keep the zero the row began with.
        if (colour) row[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
      }
      x += run;
      colour ^= 1;
    }
    b.rows.push_back(row);
  }
  return b;
}

// The source bitmaps, made by netpbm and written by us.
std::vector<std::string> make_sources(const ScratchDir& folder) {
  std::vector<std::string> names;
  // A command that fails only leaves its name out of the list. The fixture's SetUp notices by
  // counting the names.
  auto add = [&](const std::string& name, const std::string& command) {
    if (run(command + " > " + folder.file(name)) == 0) names.push_back(name);
  };
  add("text.pbm", "pbmtext 'Group 3 and 4: fax text, 0123456789 AaBbQq'");
  add("dither.pbm", "pgmramp -diag 213 77 | pgmtopbm -fs");
  // libtiff's 1-D decoder overflows on rows of 64 or more single-pixel runs.
  add("grey.pbm", "pbmmake -gray 63 19");
  add("black.pbm", "pbmmake -black 41 5");
  if (write_pbm(folder.file("runs.pbm"), long_run_bitmap())) names.push_back("runs.pbm");
  return names;
}

// The mode follows from the tags of the file alone. Any compression that is not one of the three
// named is decoded as Group 4.
FaxMode decode_mode(const TiffStrips& t) {
  FaxMode mode = 0;
  switch (t.compression) {
    case COMPRESSION_CCITTRLE: mode = 0x20; break;
    case COMPRESSION_CCITTRLEW: mode = 0x40; break;
    // Only the two-dimensional bit matters here: strips with and without fill bits are decoded
    // with the same mode.
    case COMPRESSION_CCITTFAX3: mode = (t.group3Options & GROUP3OPT_2DENCODING) ? 0x30E : 0x302; break;
    default: mode = 0x10; break;
  }
  return t.fillOrder == FILLORDER_LSB2MSB ? mode | FaxLsbFirst : mode;
}

// The source rows as the TIFF holds them: inverted for min-is-black.
PackedRows stored_rows(const Bitmap& source, uint16_t photometric) {
  PackedRows rows = source.rows;
  if (photometric == PHOTOMETRIC_MINISBLACK) {
    for (auto& row : rows) {
      for (uint8_t& b : row) b = static_cast<uint8_t>(~b);
      // The inversion also turned the padding bits into ones. For a width of 213 five bits of the
      // last byte are pixels, and the mask 0xF8 clears the other three.
      if (source.width % 8) row.back() &= static_cast<uint8_t>(0xFF << (8 - source.width % 8));
    }
  }
  return rows;
}

// The last strip holds what is left: 77 rows at 5 per strip make fifteen full strips and one of 2.
// `strip` must lie inside the image, since the unsigned subtraction would wrap.
int strip_rows(const TiffStrips& t, size_t strip) {
  return static_cast<int>(std::min<uint32_t>(t.rowsPerStrip, t.height - strip * t.rowsPerStrip));
}

// One decoder serves all strips: it is made for the first and restarted for each later one, so
// files with several strips test the restart too. `failure` is not touched unless a row fails.
PackedRows decode_strips(const TiffStrips& t, std::string& failure) {
  // Drops a message left by earlier work, so that the text copied below comes from this decoding.
  clear_pending_message();
  PackedRows rows;
  FaxDecoder* d = nullptr;
  int width = static_cast<int>(t.width);
  for (size_t s = 0; s < t.strips.size(); ++s) {
    // Each strip gets a stream of its own that covers just its bytes.
    ByteStream source;
    source.next = const_cast<uint8_t*>(t.strips[s].data());
    source.left = static_cast<int32_t>(t.strips[s].size());
    // The decoder is created inside the loop because it needs the first strip's stream.
    if (!d) {
      d = new_fax_decoder(decode_mode(t), width, nullptr, &source);
    } else {
      fax_decoder_restart(nullptr, &source, d);
    }
    for (int y = 0; y < strip_rows(t, s); ++y) {
      std::vector<uint8_t> row((width + 7) / 8);
      if (!fax_decode_rows(row.data(), width, 1, static_cast<int32_t>(row.size()), nullptr, &source, d)) {
        // The text is copied before the pending message is cleared at the end. The loop goes on
        // after a failure, so the last failing row's message is the one returned.
        failure = pendingText;
      }
      // A failed row is kept as well, so the row count still matches and the comparison can name
      // the row that differs.
      rows.push_back(row);
    }
  }
  free_fax_decoder(d);
  clear_pending_message();
  return rows;
}

// The same encoder is used for all strips, with fax_finish_encoder between them. The test thus
// relies on finishing to leave the encoder ready for a new, independent strip.
std::vector<std::vector<uint8_t>> encode_strips(const PackedRows& rows, int width, FaxMode mode, int rowsPerStrip) {
  std::vector<std::vector<uint8_t>> strips;
  FaxEncoder* e = new_fax_encoder(mode, width);
  for (size_t y = 0; y < rows.size(); y += rowsPerStrip) {
    coder_test::MemorySink sink(100);
    // The last strip may be short: 19 rows at 9 per strip are coded as 9, 9 and 1.
    for (size_t r = y; r < std::min(rows.size(), y + rowsPerStrip); ++r) {
      EXPECT_EQ(fax_encode_rows(rows[r].data(), width, 1, static_cast<int32_t>(rows[r].size()), nullptr,
                                &sink.stream, e), 1);
    }
    // Finishing comes before the bytes are collected, so that whatever it writes still belongs to
    // this strip.
    EXPECT_EQ(fax_finish_encoder(nullptr, &sink.stream, e), 1);
    strips.push_back(sink.bytes());
  }
  free_fax_encoder(nullptr, nullptr, e);
  return strips;
}

// Compares the pixels of each row; the bits past the width do not count.
std::string first_difference(PackedRows got, PackedRows want, int width) {
  if (got.size() != want.size()) return "row count " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  // For a width of 41 one pixel is left in the last byte and the mask is 0x80. The rows are the
  // function's own copies, so the caller's data keeps its padding.
  auto clear_padding = [width](std::vector<uint8_t>& row) {
    if (width % 8 && !row.empty()) row.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
  };
  for (size_t y = 0; y < got.size(); ++y) {
    clear_padding(got[y]);
    clear_padding(want[y]);
    if (got[y] != want[y]) return "first differing row " + std::to_string(y);
  }
  return "";
}

class FaxAgainstLibtiff : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("tiffcp", "pnmtotiff", "pbmtext", "pbmmake", "pgmramp", "pgmtopbm");
    sources = make_sources(folder);
    // Without this count a source whose command failed would silently drop out of every test.
    ASSERT_EQ(sources.size(), 5u);
    for (const std::string& name : sources) {
      Bitmap b;
      ASSERT_TRUE(read_pbm(folder.file(name), b)) << name;
      bitmaps.push_back(b);
    }
  }

  // Decodes `tiff` with our decoder and compares it with the source.
  void expect_decodes_to_source(const std::string& tiff, const Bitmap& source) {
    // The assertions here end only this helper, not the calling test, which goes on with its next
    // file.
    TiffStrips t;
    ASSERT_TRUE(coder_test::read_raw_strips(tiff, t)) << tiff;
    ASSERT_EQ(t.width, static_cast<uint32_t>(source.width));
    ASSERT_EQ(t.height, static_cast<uint32_t>(source.height));
    std::string failure;
    PackedRows rows = decode_strips(t, failure);
    EXPECT_EQ(failure, "");
    // Which colour is stored as 1 is read from the file's own tag, so callers need not know what
    // the writing tool chose.
    EXPECT_EQ(first_difference(rows, stored_rows(source, t.photometric), source.width), "");
  }

  ScratchDir folder;
  std::vector<std::string> sources;
  // bitmaps[i] is the picture in the file sources[i]; the tests index both lists with the same i,
  // so they must stay in step.
  std::vector<Bitmap> bitmaps;
};

TEST_F(FaxAgainstLibtiff, DecodesTiffcpStrips) {
  // The options with -r split the page into short strips, which makes the decoder restart many
  // times within one file.
  const char* options[] = {"-c g3", "-c g3:2d", "-c g3:2d:fill", "-c g4", "-c g3 -f lsb2msb",
                           "-c g3:2d:fill -f lsb2msb", "-c g4 -f lsb2msb", "-c g3:fill -r 7",
                           "-c g3:2d -r 5", "-c g4 -r 3"};
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string plain = folder.file("plain.tif");
    // Sources at odd positions are forced to min-is-white and the others take pnmtotiff's default.
    std::string photometric = i % 2 ? "-miniswhite " : "";
    ASSERT_EQ(run("pnmtotiff " + photometric + folder.file(sources[i]) + " > " + plain), 0);
    for (const char* option : options) {
      SCOPED_TRACE(sources[i] + " tiffcp " + option);
      std::string coded = folder.file("coded.tif");
      ASSERT_EQ(run("tiffcp " + std::string(option) + " " + plain + " " + coded), 0);
      expect_decodes_to_source(coded, bitmaps[i]);
    }
  }
}

TEST_F(FaxAgainstLibtiff, DecodesFax2tiffOutput) {
  REQUIRE_TOOLS("fax2tiff");
  const char* outputs[] = {"", "-5", "-5 -p", "-6 -p", "-8", "-m", "-8 -m", "-r 4"};
  for (size_t i = 0; i < sources.size(); ++i) {
    // fax2tiff loops on rows of single-pixel runs; the other sources serve.
    if (sources[i] == "grey.pbm") continue;
    // fax2tiff's input: the one-dimensional strip tiffcp writes, as raw data.
    std::string plain = folder.file("plain.tif");
    std::string coded = folder.file("g3.tif");
    // The raw strip taken out below carries no photometric tag, so the rows are stored with 1 as
    // black, as in the source bitmap.
    ASSERT_EQ(run("pnmtotiff -miniswhite " + folder.file(sources[i]) + " > " + plain), 0);
    // The rows per strip exceed the height of every source, which puts the whole page into one
    // strip; the assertion below confirms it.
    ASSERT_EQ(run("tiffcp -c g3 -s -r 100000 " + plain + " " + coded), 0);
    TiffStrips g3;
    ASSERT_TRUE(coder_test::read_raw_strips(coded, g3));
    ASSERT_EQ(g3.strips.size(), 1u);
    std::string raw = folder.file("page.g3");
    // The stream is a temporary and closes at the end of the statement, so the data is on disk
    // before fax2tiff starts.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(g3.strips[0].data()),
                                               static_cast<std::streamsize>(g3.strips[0].size()));
    for (const char* output : outputs) {
      SCOPED_TRACE(sources[i] + " fax2tiff " + output);
      std::string fax = folder.file("fax.tif");
      // The time limit turns an endless loop into a failed command. Raw fax data does not state
      // its width, so it is passed with -X.
      ASSERT_EQ(run("timeout 60 fax2tiff -M -1 -X " + std::to_string(bitmaps[i].width) + " " + output + " -o " + fax +
                      " " + raw), 0);
      expect_decodes_to_source(fax, bitmaps[i]);
    }
  }
}

TEST_F(FaxAgainstLibtiff, DecodesPillowStrips) {
  REQUIRE_TOOLS(kPillow);
  for (size_t i = 0; i < sources.size(); ++i) {
    for (const char* compression : {"tiff_ccitt", "group3", "group4"}) {
      SCOPED_TRACE(sources[i] + " Pillow " + compression);
      std::string coded = folder.file("pillow.tif");
      // Double quotes enclose the script for the shell and single quotes the strings for Python,
      // so the folder's path must contain neither.
      ASSERT_EQ(run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + folder.file(sources[i]) +
                      "').save('" + coded + "', compression='" + compression + "')\""), 0);
      expect_decodes_to_source(coded, bitmaps[i]);
    }
  }
}

TEST_F(FaxAgainstLibtiff, OurGroup4StripsAreLibtiffs) {
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string plain = folder.file("plain.tif");
    ASSERT_EQ(run("pnmtotiff -miniswhite " + folder.file(sources[i]) + " > " + plain), 0);
    for (const char* option : {"-c g4", "-c g4 -r 4", "-c g4 -f lsb2msb"}) {
      SCOPED_TRACE(sources[i] + " tiffcp " + option);
      std::string coded = folder.file("g4.tif");
      ASSERT_EQ(run("tiffcp " + std::string(option) + " " + plain + " " + coded), 0);
      TiffStrips t;
      ASSERT_TRUE(coder_test::read_raw_strips(coded, t));
      FaxMode mode = t.fillOrder == FILLORDER_LSB2MSB ? 0x90 : 0x10;
      // The rows per strip come from tiffcp's file. Group 4 codes each row against the one above
      // and starts afresh with each strip, so other boundaries would give other bytes.
      auto ours = encode_strips(stored_rows(bitmaps[i], t.photometric), bitmaps[i].width, mode,
                                static_cast<int>(t.rowsPerStrip));
      ASSERT_EQ(ours.size(), t.strips.size());
      // Comparing inside EXPECT_TRUE reports only the strip number, not the contents of both
      // strips.
      for (size_t s = 0; s < ours.size(); ++s) EXPECT_TRUE(ours[s] == t.strips[s]) << "strip " << s;
    }
  }
}

TEST_F(FaxAgainstLibtiff, LibtiffDecodesOurStrips) {
  struct Case {
    const char* what;
    FaxMode mode;
    uint16_t compression;
    // These flags go into the file's tags and must agree with what `mode` makes the encoder write,
    // since libtiff decodes by the tags.
    uint32_t group3Options;
  } cases[] = {
      {"Group 3 1-D", 0x23, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
      {"Group 3 2-D", 0x40F, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING},
      {"Group 3 2-D, K = 4", 0x140F, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING},
      {"run length", 0x20, COMPRESSION_CCITTRLE, 0},
      {"Group 4", 0x10, COMPRESSION_CCITTFAX4, 0},
  };
  for (size_t i = 0; i < sources.size(); ++i) {
    for (const Case& c : cases) {
      for (bool lsbFirst : {false, true}) {
        SCOPED_TRACE(sources[i] + " " + c.what + (lsbFirst ? ", least significant bit first" : ""));
        TiffStrips t;
        t.width = bitmaps[i].width;
        t.height = bitmaps[i].height;
        // Must equal the count given to encode_strips below. The 77 rows of dither.pbm become
        // eight strips of 9 and one of 5.
        t.rowsPerStrip = 9;
        t.compression = c.compression;
        t.group3Options = c.group3Options;
        t.fillOrder = lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB;
        t.strips = encode_strips(bitmaps[i].rows, bitmaps[i].width, c.mode | (lsbFirst ? FaxLsbFirst : 0u), 9);
        std::string ours = folder.file("ours.tif");
        std::string plain = folder.file("plain.tif");
        ASSERT_TRUE(coder_test::write_raw_strips(ours, t, 1));
        // Copying to an uncompressed file makes libtiff do the decoding, and its result is then
        // read back as plain rows.
        ASSERT_EQ(run("tiffcp -c none " + ours + " " + plain), 0);
        PackedRows rows = coder_test::read_scanlines(plain);
        EXPECT_EQ(first_difference(rows, bitmaps[i].rows, bitmaps[i].width), "");
      }
    }
  }
}

// libtiff 4.5 cannot read back its own word-aligned run-length strips, so
// that scheme is checked against the strips its encoder writes, both ways.
TEST_F(FaxAgainstLibtiff, OurRunLengthStripsAreLibtiffs) {
  for (size_t i = 0; i < sources.size(); ++i) {
    for (uint16_t compression : {COMPRESSION_CCITTRLE, COMPRESSION_CCITTRLEW}) {
      for (uint16_t fillOrder : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB}) {
        SCOPED_TRACE(sources[i] + " compression " + std::to_string(compression) + " fill order " +
                     std::to_string(fillOrder));
        // Only the layout is filled in: the strips come from libtiff's encoder, which gets the
        // rows as they stand in the bitmap.
        TiffStrips layout;
        layout.width = bitmaps[i].width;
        layout.height = bitmaps[i].height;
        layout.rowsPerStrip = 6;
        layout.compression = compression;
        layout.fillOrder = fillOrder;
        std::string path = folder.file("rle.tif");
        ASSERT_TRUE(coder_test::write_scanlines(path, layout, bitmaps[i].rows));
        TiffStrips theirs;
        ASSERT_TRUE(coder_test::read_raw_strips(path, theirs));
        FaxMode mode = (compression == COMPRESSION_CCITTRLE ? 0x20 : 0x40) |
                       (fillOrder == FILLORDER_LSB2MSB ? FaxLsbFirst : 0u);
        auto ours = encode_strips(bitmaps[i].rows, bitmaps[i].width, mode, 6);
        ASSERT_EQ(ours.size(), theirs.strips.size());
        for (size_t s = 0; s < ours.size(); ++s) {
          // libtiff also pads the last row of a word-aligned strip to a word.
          std::vector<uint8_t> padded = ours[s];
          // A strip of 7 bytes is compared as 8, one of 8 bytes as it is. The byte-aligned scheme
          // is compared without padding.
          if (compression == COMPRESSION_CCITTRLEW && padded.size() % 2) padded.push_back(0);
          EXPECT_TRUE(padded == theirs.strips[s]) << "strip " << s;
        }
        // The other direction: the file libtiff has just written must also decode to the source
        // with our decoder.
        expect_decodes_to_source(path, bitmaps[i]);
      }
    }
  }
}

}  // namespace
