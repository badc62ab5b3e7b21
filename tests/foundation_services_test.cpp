// The output-type hooks of the printer and specialist formats, and the
// CMYK-to-RGB conversion of CMYK readers' rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmyk.h"
#include "pending.h"
#include "services.h"

namespace {

// Only the message is reset here. The output settings are globals too and keep what the last call
// stored, so a test must set or check them itself.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_pending_message(); }
  void TearDown() override { clear_pending_message(); }
};

TEST_F(ServicesTest, EpsOutputTypeDigits) {
  struct Case {
    int32_t type;
    EpsOutputSettings expected;
    const char* message;  // empty when accepted
  };
  const char* const preview = "unsupported EPS preview type\n";
  const char* const unknown = "Unknown Enc. PostScript output type.\n";
  // Each decimal digit is one setting. 12421 reads from the right as preview 1, line end 2,
  // hundreds 4 (CMYK with showpage), encoding 2 and binary 1. The expected values are listed in
  // the order of the struct's fields, which puts the ten-thousands digit first and the preview
  // last.
  const Case cases[] = {
      {2, {0, 0, 0, 1, 0, 2}, ""},          // the default: hex, RGB, showpage, LF, TIFF preview
      {12421, {1, 2, 1, 1, 2, 1}, ""},      // binary, CCITT, CMYK with showpage, CR LF, EPSI
      {3510, {0, 3, 1, 0, 1, 0}, ""},       // hundreds 5: CMYK without showpage
      {900, {0, 0, 0, 0, 0, 0}, ""},        // hundreds 9 acts as 1
      {800, {0, 0, 0, 1, 0, 0}, ""},        // hundreds 8 acts as 0
      {7, {0, 0, 0, 1, 0, 7}, preview},     // stored, but no such preview
      {30, {0, 0, 0, 1, 3, 0}, unknown},    // no such line end
      {6000, {0, 6, 0, 1, 0, 0}, unknown},  // no such encoding
      {19000, {1, 9, 0, 1, 0, 0}, unknown},
  };
  for (const Case& c : cases) {
    clear_pending_message();
    EXPECT_EQ(eps_set_output_type(c.type, nullptr), *c.message ? 0 : 1) << c.type;
    // The fields are compared for refused types as well, because the digits are stored before the
    // type is turned down: 19000 still leaves binary 1 and encoding 9.
    const EpsOutputSettings& s = epsOutput;
    EXPECT_EQ(s.binaryData, c.expected.binaryData) << c.type;
    EXPECT_EQ(s.encoding, c.expected.encoding) << c.type;
    EXPECT_EQ(s.cmyk, c.expected.cmyk) << c.type;
    EXPECT_EQ(s.showPage, c.expected.showPage) << c.type;
    EXPECT_EQ(s.lineEnd, c.expected.lineEnd) << c.type;
    EXPECT_EQ(s.previewType, c.expected.previewType) << c.type;
    EXPECT_EQ(std::string(pendingText), c.message) << c.type;
  }
}

TEST_F(ServicesTest, PictorVideoModeAndFlags) {
  struct Case {
    int32_t type;
    int32_t compressed, sixBit;
    char mode;
    bool accepted;
  };
  // The last two digits count up from 'A': 18 gives 'S' and 5 gives 'F'. The hundreds digit holds
  // the flags, where 1 turns compression off and 2 selects the six-bit palette. The mode letter is
  // stored even when refused, so 24 leaves 'Y', and -1 leaves '@', the character before 'A'.
  const Case cases[] = {
      {18, 1, 0, 'S', true}, {118, 0, 0, 'S', true}, {205, 1, 1, 'F', true},
      {23, 1, 0, 'X', true}, {24, 1, 0, 'Y', false}, {-1, 1, 0, '@', false},
  };
  for (const Case& c : cases) {
    clear_pending_message();
    EXPECT_EQ(pictor_set_output_type(c.type, nullptr), c.accepted ? 1 : 0) << c.type;
    EXPECT_EQ(pictorOutput.compressed, c.compressed) << c.type;
    EXPECT_EQ(pictorOutput.sixBitPalette, c.sixBit) << c.type;
    EXPECT_EQ(pictorOutput.videoMode, c.mode) << c.type;
    if (!c.accepted) {
      EXPECT_STREQ(pendingText, "unknown Grasp/Pictor video mode\n");
    }
  }
}

TEST_F(ServicesTest, CheckedSetters) {
  // Each row pairs a setter with the global it writes, so that one loop can preset the global and
  // then see whether the call changed it.
  struct Case {
    const char* what;
    OutputTypeSetter set;
    int32_t* setting;
    int32_t type;
    int32_t stored;  // value of the setting afterwards (it starts at -99)
    const char* message;
  };
  const Case cases[] = {
      {"RTL in range", rtl_set_output_type, &rtlOutputType, 16, 16, ""},
      {"RTL out of range", rtl_set_output_type, &rtlOutputType, 17, -99, "unknown RTL output type\n"},
      {"ADEX bad, stored anyway", adex_set_output_type, &adexOutputType, 2, 2, "unknown compression type\n"},
      {"ADEX run-length", adex_set_output_type, &adexOutputType, 1, 1, ""},
      {"Stork bad, not stored", stork_set_output_type, &storkOutputType, 5, -99,
       "unknown Stork compression type\n"},
      {"Stork compressed", stork_set_output_type, &storkOutputType, 1, 1, ""},
      {"Intergraph unchecked", intergraph_set_output_type, &intergraphOutputType, 999, 999, ""},
  };
  for (const Case& c : cases) {
    clear_pending_message();
    *c.setting = -99;
    EXPECT_EQ(c.set(c.type, nullptr), c.message[0] ? 0 : 1) << c.what;
    // The hooks differ on refusal. ADEX keeps the bad value 2, while RTL and Stork leave the
    // setting as it was, seen here as -99.
    EXPECT_EQ(*c.setting, c.stored) << c.what;
    EXPECT_STREQ(pendingText, c.message) << c.what;
  }
  // This hook also reads the second argument, which the other calls in these tests pass as null:
  // the first value is the page size, the second the paper source.
  int32_t extra[2] = {3, 4};
  EXPECT_EQ(pcl_set_output_type(1102, extra), 1);
  EXPECT_EQ(pclOutput.modeWord, 1102);
  EXPECT_EQ(pclOutput.pageSize, 3);
  EXPECT_EQ(pclOutput.paperSource, 4);
}

TEST_F(ServicesTest, EveryHookIsFoundByFormat) {
  for (int format : {14, 15, 19, 24, 26, 29, 31, 32, 34, 39, 40, 42, 43, 44, 50, 60, 65, 67, 69, 70, 72,
                     73, 76, 77})
    EXPECT_NE(service_output_type_setter(format), nullptr) << format;
  // Formats without a hook return null, so a caller has to test the result before calling through
  // it.
  for (int format : {0, 1, 5, 35, 53, 81}) EXPECT_EQ(service_output_type_setter(format), nullptr) << format;
}

TEST(Cmyk, ToRgb) {
  // Black is taken from 255 first, then each ink from the rest, stopping at 0. For 100, 50, 0, 200
  // the rest is 55, giving 0 (55 - 100 is below zero), 5 and 55. The last pixel misses by just
  // one, 55 - 56, and must give 0 and not wrap to 255.
  const std::vector<uint8_t> cmyk = {100, 50, 0, 200,  0, 0, 0, 0,  255, 0, 0, 0,
                                     0, 0, 0, 255,     56, 0, 0, 200};
  const std::vector<uint8_t> rgb = {0, 5, 55,  255, 255, 255,  0, 255, 255,  0, 0, 0,  0, 55, 55};
  // The filler value does not occur in the expected row, so a byte the conversion fails to write
  // shows up.
  std::vector<uint8_t> out(rgb.size(), 0xAA);
  cmyk_to_rgb_line(cmyk.data(), out.data(), 5);
  EXPECT_EQ(out, rgb);
  std::vector<uint8_t> inPlace = cmyk;
  // Source and target may be the same row. Pixel i is read at 4i and written at 3i, so output
  // never reaches input still to be read, as long as the row runs forwards and a pixel is read
  // whole before it is written. Only the first 15 of the 20 bytes are result.
  cmyk_to_rgb_line(inPlace.data(), inPlace.data(), 5);
  EXPECT_EQ(std::vector<uint8_t>(inPlace.begin(), inPlace.begin() + 15), rgb);
}

}  // namespace
