// Every registered reader against every registered writer, end to end
// through the program: a colour, a grey and a bilevel sample are written in
// the reader's format, converted from it to the writer's format and read
// back as PNM.  The list of formats comes from the module registry, so a
// module added later is covered without touching this file.
#include <gtest/gtest.h>

#include <cstddef>
#include <cmath>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "format.h"
#include "integration_test_support.h"
#include "module_test_support.h"

using namespace module_test;
using namespace integration_test;

namespace {

// ---- Images as the tests see them: RGB bytes from any PNM ----------------

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// False when the bytes are not a whole PNM image of maxval up to 255.
bool parse_pnm(const Bytes& bytes, Picture* out) {
  const test_support::Pnm pnm = test_support::parse_pnm(bytes);
  if (!pnm.ok || pnm.form > 6 || pnm.maxval > 255) return false;
  out->width = pnm.width;
  out->height = pnm.height;
  out->rgb.clear();
  for (uint8_t v : test_support::pnm_bytes(pnm)) out->rgb.insert(out->rgb.end(), pnm.depth == 3 ? 1 : 3, v);
  return true;
}

bool only_black_and_white(const Picture& p) {
  for (uint8_t v : p.rgb)
    if (v != 0 && v != 255) return false;
  return true;
}

bool only_grey(const Picture& p) {
  for (size_t i = 0; i < p.rgb.size(); i += 3)
    if (p.rgb[i] != p.rgb[i + 1] || p.rgb[i] != p.rgb[i + 2]) return false;
  return true;
}

// P4 for a bilevel picture, P5 for a grey one, else P6.
std::string pnm_of(const Picture& p) {
  const bool bilevel = only_black_and_white(p), grey = only_grey(p);
  const std::string size = std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
  std::string text = bilevel ? "P4\n" + size : (grey ? "P5\n" : "P6\n") + size + "255\n";
  for (int y = 0; y < p.height; ++y) {
    uint8_t bits = 0;
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* pixel = &p.rgb[static_cast<size_t>((y * p.width + x) * 3)];
      if (!bilevel) {
        text.append(reinterpret_cast<const char*>(pixel), grey ? 1 : 3);
        continue;
      }
      bits = static_cast<uint8_t>(bits | (pixel[0] == 0 ? 0x80 >> (x % 8) : 0));
      if (x % 8 == 7 || x == p.width - 1) {
        text.push_back(static_cast<char>(bits));
        bits = 0;
      }
    }
  }
  return text;
}

double psnr(const Picture& a, const Picture& b) { return test_support::psnr(a.rgb, b.rgb); }

// Odd sizes, so that row padding and partial bytes are exercised; at most
// 231 pixels, so that a 256-colour writer can keep every colour.
constexpr int kWidth = 21, kHeight = 11;

Picture sample_picture(int kind) {
  Picture p{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight * 3)};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* pixel = &p.rgb[static_cast<size_t>((y * kWidth + x) * 3)];
      if (kind == 0) {  // smooth colour, so that JPEG stays close
        pixel[0] = static_cast<uint8_t>(20 + x * 10);
        pixel[1] = static_cast<uint8_t>(30 + y * 18);
        pixel[2] = static_cast<uint8_t>(200 - x * 4 - y * 6);
      } else if (kind == 1) {
        pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>(10 + x * 8 + y * 4);
      } else {
        pixel[0] = pixel[1] = pixel[2] = ((x / 3 + y / 2) % 2 != 0 || x == y) ? 255 : 0;
      }
    }
  }
  return p;
}

const char* const kSampleNames[] = {"colour", "grey", "bilevel"};

// ---- What each writer keeps (traits in integration_test_support.h) -------

constexpr double kMinimumPsnr = 30.0, kMinimumPalettePsnr = 35.0, kMinimumDitheredPsnr = 16.0;

// Pairs whose writer cannot keep what the reader gives: the test names
// the reason and skips.
struct KnownFailure {
  const char* reader;  // prefix, or "*" for any
  const char* writer;
  const char* fault;
};

constexpr KnownFailure kKnownFailures[] = {
    {"rix", "eps",
     "EPS stores a two-entry grey palette in one bit, so the 6-bit white of RIX (252) comes back as 255"},
};

const char* known_failure(int reader, int writer) {
  for (const KnownFailure& k : kKnownFailures) {
    if (k.fault[0] == '\0') continue;
    const bool r = std::string(k.reader) == "*" || k.reader == std::string(formatTable[reader].prefix);
    const bool w = std::string(k.writer) == "*" || k.writer == std::string(formatTable[writer].prefix);
    if (r && w) return k.fault;
  }
  return nullptr;
}

// ---- The registry --------------------------------------------------------

struct Pair {
  int reader, writer;
};

std::vector<Pair> all_pairs() {
  std::vector<Pair> pairs;
  for (int r : registered_readers()) {
    if (!reads_images(r)) continue;
    for (int w = 1; w < kFormatCount; ++w)
      if (has_writer(w)) pairs.push_back({r, w});
  }
  return pairs;
}

std::string pair_name(const ::testing::TestParamInfo<Pair>& info) {
  return std::string(formatTable[info.param.reader].prefix) + "_to_" +
         formatTable[info.param.writer].prefix;
}

// ---- One conversion chain ------------------------------------------------

struct Step {
  int status = -1;
  std::string errors;
};

// Runs the program in `folder` with TMP set to its own empty folder.
Step korvos2(const std::string& folder, const std::string& arguments) {
  const std::string log = folder + "/log";
  Step step;
  step.status = run("cd " + folder + " && TMP=" + folder + "/tmp TMPDIR=" + folder + "/tmp " +
                    KORVOS2_BIN + " -Q -o " + arguments + " </dev/null >/dev/null 2>" + log);
  const Bytes text = read_file(log);
  step.errors.assign(text.begin(), text.end());
  return step;
}

// The writer's file as back.pnm, through our reader or an outside tool.
Step read_back(const std::string& folder, int writer, const std::string& target) {
  const OutsideReader* outside = outside_reader(writer);
  if (outside == nullptr)
    return korvos2(folder, reader_options(writer) + "-k " + readable_name(writer, target) + " back.pnm");
  Step step;
  step.status = run("cd " + folder + " && " + outside->command + " back.pnm " + target +
                    " </dev/null >/dev/null 2>log");
  const Bytes text = read_file(folder + "/log");
  step.errors.assign(text.begin(), text.end());
  return step;
}

struct Chain {
  std::string failure;   // empty when every step ran and checked out
  std::string leftovers;  // names left in TMP
  Picture asRead;        // the reader's file as PNM
  Picture final;         // the writer's file as PNM
  bool readerHasImage = false;
};

std::string leftovers_in(const std::string& folder) {
  std::string names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names += entry.path().filename().string() + " ";
  return names;
}

std::string step_failure(const std::string& what, const Step& step) {
  return what + " exited " + std::to_string(step.status) + ": " + step.errors;
}

Chain run_chain(const std::string& folder, const Picture& sample, int reader, int writer) {
  Chain chain;
  std::filesystem::create_directories(folder + "/tmp");
  write_text(folder + "/sample.pnm", pnm_of(sample));
  const std::string source = std::string("source") + formatTable[reader].defaultExtension;
  const std::string target = std::string("target") + formatTable[writer].defaultExtension;
  const Step written = korvos2(folder, output_option(reader) + " sample.pnm " + source);
  if (written.status != 0) chain.failure = step_failure("writing the reader's file", written);
  Step asRead;
  const std::string input = readable_name(reader, source);
  if (chain.failure.empty()) asRead = korvos2(folder, reader_options(reader) + "-k " + input + " as_read.pnm");
  if (chain.failure.empty() && asRead.status != 0)
    chain.failure = step_failure("reading the reader's file", asRead);
  if (chain.failure.empty() && !parse_pnm(read_file(folder + "/as_read.pnm"), &chain.asRead))
    chain.failure = "the reader's file did not read back as PNM";
  Step converted;
  const OutsideReader* outside = outside_reader(writer);
  const std::string writerOptions = outside != nullptr ? outside->writerOptions : "";
  if (chain.failure.empty())
    converted = korvos2(folder, reader_options(reader) + writerOptions + output_option(writer) + " " + input + " " + target);
  if (chain.failure.empty() && converted.status != 0)
    chain.failure = step_failure("the conversion", converted);
  if (traits_of(writer).keeps == Keeps::Unread) {
    chain.leftovers = leftovers_in(folder + "/tmp");
    return chain;
  }
  Step back;
  if (chain.failure.empty()) back = read_back(folder, writer, target);
  if (chain.failure.empty() && back.status != 0) chain.failure = step_failure("reading the writer's file", back);
  if (chain.failure.empty() && !parse_pnm(read_file(folder + "/back.pnm"), &chain.final))
    chain.failure = "the writer's file did not read back as PNM";
  chain.leftovers = leftovers_in(folder + "/tmp");
  return chain;
}

// The top left `width` x `height` pixels; the rest must be white.
bool crop_white_margin(Picture* p, int width, int height) {
  Picture kept{width, height, {}};
  for (int y = 0; y < p->height; ++y) {
    const auto row = p->rgb.begin() + static_cast<ptrdiff_t>(y) * p->width * 3;
    if (y < height) kept.rgb.insert(kept.rgb.end(), row, row + width * 3);
    for (auto at = row + (y < height ? width * 3 : 0); at != row + p->width * 3; ++at)
      if (*at != 255) return false;
  }
  *p = kept;
  return true;
}

// The middle `width` x `height` pixels (the margins rounded down on the
// left and at the top).
void cut_centre(Picture* p, int width, int height) {
  Picture kept{width, height, {}};
  const int left = (p->width - width) / 2, top = (p->height - height) / 2;
  for (int y = top; y < top + height; ++y) {
    const auto row = p->rgb.begin() + (static_cast<ptrdiff_t>(y) * p->width + left) * 3;
    kept.rgb.insert(kept.rgb.end(), row, row + width * 3);
  }
  *p = kept;
}

// `p` widened to `width` with white columns.
void widen_white(Picture* p, int width) {
  Picture wide{width, p->height, {}};
  for (int y = 0; y < p->height; ++y) {
    const auto row = p->rgb.begin() + static_cast<ptrdiff_t>(y) * p->width * 3;
    wide.rgb.insert(wide.rgb.end(), row, row + p->width * 3);
    wide.rgb.insert(wide.rgb.end(), static_cast<size_t>(width - p->width) * 3, 255);
  }
  *p = wide;
}

// What `got` must be, given the image `given` to the writer of `format`;
// `givenExact` tells that `given` came through lossless steps only.
void expect_kept(int format, const Picture& given, bool givenExact, Picture got, const std::string& what) {
  SCOPED_TRACE(what);
  const WriterTraits traits = traits_of(format);
  if (traits.keeps == Keeps::NoImage || traits.keeps == Keeps::Unread) return;
  int width = 0, height = 0;
  stored_size(format, given.width, given.height, &width, &height);
  if (traits.dropsWhiteRight && got.width < width && got.width % traits.widthMultiple == 0) widen_white(&got, width);
  ASSERT_EQ(got.width, width);
  ASSERT_EQ(got.height, height);
  if (traits.centred) {
    cut_centre(&got, given.width, given.height);
  } else if (got.width != given.width || got.height != given.height) {
    ASSERT_TRUE(crop_white_margin(&got, given.width, given.height)) << "margin not white";
  }
  // Full and empty channels make a bilevel image when grey, else one of
  // dithered inks, whose pattern a lossy coder cannot keep as closely.
  const bool bilevel = only_black_and_white(given) && only_grey(given);
  const bool dithered = only_black_and_white(given) && !bilevel;
  switch (traits.keeps) {
    case Keeps::Everything:
      EXPECT_TRUE(got.rgb == given.rgb) << "pixels differ, PSNR " << psnr(given, got);
      break;
    case Keeps::Palette:
      if (bilevel || (givenExact && only_grey(given))) {
        EXPECT_TRUE(got.rgb == given.rgb) << "pixels differ, PSNR " << psnr(given, got);
      } else {
        EXPECT_GE(psnr(given, got), kMinimumPalettePsnr);
      }
      break;
    case Keeps::Approximately:
      EXPECT_GE(psnr(given, got), dithered ? kMinimumDitheredPsnr : kMinimumPsnr);
      break;
    case Keeps::BlackAndWhite:
    case Keeps::Inks:  // every channel full or empty, as for black and white
      if (bilevel) {
        EXPECT_TRUE(got.rgb == given.rgb) << "bilevel pixels differ";
      } else {
        EXPECT_TRUE(only_black_and_white(got));
      }
      break;
    case Keeps::Grey:
      if (bilevel || (givenExact && only_grey(given))) {
        EXPECT_TRUE(got.rgb == given.rgb) << "pixels differ, PSNR " << psnr(given, got);
      } else {
        EXPECT_TRUE(only_grey(got));
      }
      break;
    case Keeps::NoImage:
    case Keeps::Unread:
      break;
  }
}

// A writer of fixed frames refuses pictures larger than its largest one.
bool too_large_for(int writer, int reader) {
  const WriterTraits traits = traits_of(writer);
  int width = 0, height = 0;
  stored_size(reader, kWidth, kHeight, &width, &height);
  return traits.largeWidth != 0 && (width > traits.largeWidth || height > traits.largeHeight);
}

class ConversionMatrix : public ::testing::TestWithParam<Pair> {
 protected:
  ScratchDir dir;
};

TEST_P(ConversionMatrix, EverySampleArrivesIntact) {
  const Pair pair = GetParam();
  if (const char* fault = known_failure(pair.reader, pair.writer)) GTEST_SKIP() << fault;
  if (!has_writer(pair.reader)) GTEST_SKIP() << "no writer to make a file the reader takes";
  if (too_large_for(pair.writer, pair.reader)) GTEST_SKIP() << "the reader's pictures are larger than the writer holds";
  if (const OutsideReader* outside = outside_reader(pair.writer)) REQUIRE_TOOLS(outside->tool);
  std::vector<std::future<Chain>> chains;
  for (int kind = 0; kind < 3; ++kind) {
    const std::string folder = dir.file(kSampleNames[kind]);
    chains.push_back(std::async(std::launch::async, run_chain, folder, sample_picture(kind),
                                pair.reader, pair.writer));
  }
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kSampleNames[kind]);
    const Chain chain = chains[static_cast<size_t>(kind)].get();
    EXPECT_EQ(chain.leftovers, "") << "temporary files left";
    ASSERT_EQ(chain.failure, "");
    expect_kept(pair.reader, sample_picture(kind), true, chain.asRead, "the reader's file");
    const bool asReadExact = traits_of(pair.reader).keeps == Keeps::Everything && !delivers_true_colour(pair.reader);
    expect_kept(pair.writer, chain.asRead, asReadExact, chain.final, "the writer's file");
  }
}

INSTANTIATE_TEST_SUITE_P(Registered, ConversionMatrix, ::testing::ValuesIn(all_pairs()), pair_name);

}  // namespace

namespace {

// A raw file of CMYK rows, uncompressed (version 4).
Bytes cmyk_raw(int width, int height) {
  Bytes file = {'k', 'o', 'b', 'r', 'e', 't', 0, 4, 0, 0, 0, 0, 0xFF, 0xE0, 0, 0,
                0,   0,   0,   100, 0,   0,   0, 0, 0, 0, 0, 0, 0,    0,    0, 0};
  file[8] = static_cast<uint8_t>(width >> 8), file[9] = static_cast<uint8_t>(width);
  file[10] = static_cast<uint8_t>(height >> 8), file[11] = static_cast<uint8_t>(height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int v : {x * 12, y * 30, 200 - x * 9, (x + y) % 3 * 20}) file.push_back(static_cast<uint8_t>(v));
  return file;
}

// A conversion that chooses a palette reads its input twice; a CMYK raw file
// (or a CMYK pre-pass copy) must be read as CMYK the second time too.
TEST(TwoPassConversion, CmykInputIsReadAgainAsCmyk) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("tmp"));
  write_file(dir.file("cmyk.raw"), cmyk_raw(17, 9));
  const std::string folder = dir.file("");
  ASSERT_EQ(korvos2(folder, "-k cmyk.raw once.pnm").status, 0);
  Picture once;
  ASSERT_TRUE(parse_pnm(read_file(dir.file("once.pnm")), &once));
  for (const char* twice : {"-g", "--x", "-8 -k", "-S0 -8 -k"}) {
    SCOPED_TRACE(twice);
    const Step converted = korvos2(folder, std::string(twice) + " cmyk.raw twice.out");
    ASSERT_EQ(converted.status, 0) << converted.errors;
    ASSERT_EQ(korvos2(folder, "-k twice.out back.pnm").status, 0);
    Picture back;
    ASSERT_TRUE(parse_pnm(read_file(dir.file("back.pnm")), &back));
    ASSERT_EQ(back.width, once.width);
    ASSERT_EQ(back.height, once.height);
    EXPECT_GE(psnr(once, back), kMinimumPalettePsnr);
  }
}

}  // namespace
