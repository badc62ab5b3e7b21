// Set-up decisions that an output format forces before its writer opens:
// the EPS encodings that only carry black and white.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format.h"
#include "pending.h"
#include "pipeline.h"
#include "settings.h"

namespace {

class OutputKindSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_settings();
    clear_pending_message();
  }
  void TearDown() override {
    release_conversion_objects();
    reset_settings();
    clear_pending_message();
  }

  // A true-colour input of 8 x 8 pixels settled for `format` and `type`;
  // what set-up printed on standard error.
  std::string settle_true_colour_for(int format, int32_t type) {
    inputWidth = inputHeight = 8;
    inputColours = -24;
    inputTrueColour = 1;
    std::memset(inputPalette, 0, sizeof inputPalette);
    outputFormat = format;
    outputType = type;
    ::testing::internal::CaptureStderr();
    settle_output_kind();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(OutputKindSetup, EpsCcittEncodingForcesBlackAndWhiteAlsoAsBinaryData) {
  const std::string bilevelNotice = "Options -8, -c2, and -b assumed (the output file format only allows b&w)\n";
  const struct {
    int32_t type;
    bool bilevel;
  } cases[] = {
      {2000, true},   // CCITT, text
      {12000, true},  // CCITT, binary data
      {12402, true},  // with CMYK and a preview digit
      {1000, false},  // LZW
      {11000, false},
      {10002, false},
      {2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    reset_settings();
    const std::string printed = settle_true_colour_for(FormatEps, c.type);
    EXPECT_EQ(printed.find(bilevelNotice) != std::string::npos, c.bilevel) << printed;
    if (c.bilevel) {
      EXPECT_EQ(outputColours, 2);
      EXPECT_EQ(blackAndWhite, 1);
      EXPECT_EQ(outputTrueColour, 0);
    }
    EXPECT_EQ(pendingState, 0) << pendingText;
    release_conversion_objects();
  }
}

}  // namespace
