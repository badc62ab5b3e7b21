// The dispatch: the flags every registered module must carry, input
// identification with fake modules in table rows, the buffers and results
// of the row operations, error tolerance and the internal errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format.h"
#include "pending.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

// What each format's module departs from the common form by; a module that
// claims other flags would be handed the wrong buffers.
struct Contract {
  // Index into both formatTable and formatModules.
  int format;
  // The complete set, compared for equality, so an extra flag fails as surely as a lacking one.
  uint32_t flags;
};
// One row for each slot from 1 to 80, including the slots that hold no module. Slot 0 is "none"
// and has no row.
const Contract kContract[] = {
    {1, ReadPosition | ReadOneByteOnly | KeepOpenAcrossPages},  // GIF
    {2, ReadRowsResult | ReadCmyk | WriteGranularity},  // JPEG
    {3, ReadOneByteOnly},  // Palette
    {4, ReadRowsResult | ReadCmyk | ReadAlpha | WriteGranularity | WriteAlpha | KeepOpenAcrossPages},  // TIFF
    {5, ReadCmyk | ReadAlpha | WriteAlpha},  // Raw
    {6, ReadPosition | ReadAlpha | WriteAlpha},  // Targa
    {7, 0},  // IFF/ILBM
    {8, ReadAlpha | WriteAlpha},  // Sun Raster
    {9, KeepOpenAcrossPages},  // PCX
    {10, ReadAlpha | WriteAlpha},  // Macintosh PICT
    {11, ReadAlpha | WriteAlpha},  // SGI Image
    {12, ReadPosition},  // Windows BitMaP
    {13, ReadPosition},  // Portable BitMap (PBM)
    {14, ReadCmyk | WriteGranularity | KeepOpenAcrossPages | CloseAfterPageLoop},  // Enc. PostScript
    {15, KeepOpenAcrossPages},  // HP PCL
    {16, ReadRgbOnly | WriteRgbByDispatcher},  // Alias PIX / Vivid IMG
    {17, ReadRgbOnly | WriteRgbByDispatcher},  // MTV
    {18, ReadOneByteOnly},  // QDV
    {19, 0},  // Erdas LAN/GIS/IMG
    {20, ReadRgbOnly | WriteRgbByDispatcher},  // QRT Raw
    {21, ReadRgbOnly | WriteRgbByDispatcher},  // Q0
    {22, 0},  // Gem VDI Image
    {23, ReadPosition | ReadAlpha | WriteAlpha},  // Utah RLE
    {24, ReadPosition},  // ADEX
    {25, ReadOneByteOnly},  // Freedom of Press
    {26, 0},  // HP RTL
    {27, ReadOneByteOnly},  // Word Perfect Graphic
    {28, ReadOneByteOnly},  // Autologic
    {29, ReadPosition | ReadOneByteOnly},  // PCPaint/Pictor
    {30, ReadRowsResult | WriteGranularity},  // ZOV JPEG
    {31, ReadPosition},  // Binary (BIF)
    {32, ReadCmykOneRow},  // Stork
    {33, 0},  // XWD
    {34, 0},  // Scodl
    {35, 0},  // X BitMap (XBM)
    {36, 0},  // Jovian VI
    {37, ReadOneByteOnly},  // PDS
    {38, ReadOneByteOnly},  // RIX
    {39, 0},  // Spot Image
    {40, ReadOneByteOnly},  // GOES
    {41, ReadOneByteOnly},  // CALS
    {42, 0},  // Alpha Microsystems BMP
    {43, ReadOneByteOnly},  // AVHRR
    {44, ReadRgbOnly | ReadAlpha | WriteRgbByDispatcher | WriteAlpha},  // Cubicomp PictureMaker
    {45, ReadOneByteOnly},  // Dr. Halo CUT
    {46, ReadOneByteOnly},  // First Publisher Art
    {47, ReadOneByteOnly},  // X PixMap (XPM)
    {48, ReadOneByteOnly},  // IBM Picture Maker
    {49, ReadOneByteOnly},  // MacPaint
    {50, ReadOneByteOnly},  // Calcomp
    {51, ReadOneByteOnly},  // Puzzle
    {52, ReadOneByteOnly},  // Sun Icon
    {53, ReadCmykOneRow | WriteRgbByDispatcher},  // (empty)
    {54, ReadCmykOneRow | WriteRgbByDispatcher},  // (empty)
    {55, ReadPosition},  // OS/2 BitMaP
    {56, 0},  // PhotoCD
    {57, 0},  // Multi-Image Palette
    {58, ReadPosition},  // OS/2 Icon
    {59, 0},  // ER Mapper Raster
    {60, ReadOneByteOnly},  // HP-48sx Graphic Object
    {61, 0},  // Img Software Set
    {62, ReadPosition | ReadRgbOnly | ReadAlpha | WriteRgbByDispatcher | WriteAlpha},  // Lumena CEL
    {63, KeepOpenAcrossPages},  // Hitachi Raster
    {64, 0},  // VITec
    {65, ReadCmyk | WriteGranularity | KeepOpenAcrossPages | CloseAfterPageLoop},  // Adobe PDF
    {66, 0},  // Core IDC
    {67, 0},  // Histogram
    {68, 0},  // (empty)
    {69, 0},  // Fargo Primera
    {70, ReadOneByteOnly},  // Verity Image Format
    {71, ReadRgbOnly | ReadAlpha | WriteRgbByDispatcher | WriteAlpha},  // (empty)
    {72, 0},  // Epson Stylus
    {73, ReadOneByteOnly | KeepOpenAcrossPages},  // US Patent Image
    {74, ReadCmyk | ReadAlpha | WriteAlpha},  // Adobe Photoshop
    {75, ReadAlpha | WriteAlpha},  // PNG
    {76, ReadAlpha | WriteAlpha},  // Spaceward Graphics
    {77, 0},  // Intergraph
    {78, 0},  // Sharp GPB
    {79, ReadOneByteOnly | KeepOpenAcrossPages},  // JEDMICS CCITT4
    {80, ReadOneByteOnly},  // Imaging Technology
};

TEST(DispatchContract, RegisteredModulesCarryTheirFormatsFlags) {
  ASSERT_EQ(std::size(kContract), 80u);
  for (const Contract& c : kContract) {
    const FormatModule* m = formatModules[c.format];
    // A slot without a module has no flags to compare, so its row is passed over.
    if (m == nullptr) continue;
    EXPECT_EQ(m->flags, c.flags) << "format " << c.format << " (" << formatTable[c.format].longName << ")";
  }
  // These slots must stay empty; a module registered in one of them would fail here even with the
  // flags listed above.
  for (int slot : {53, 54, 68, 71, 57}) EXPECT_EQ(formatModules[slot], nullptr) << slot;
}

TEST(DispatchContract, TableEntries) {
  EXPECT_STREQ(formatTable[0].longName, "none");
  EXPECT_STREQ(formatTable[4].defaultExtension, ".tiff");
  EXPECT_STREQ(formatTable[4].extensionsTried[0], ".tif");
  // The list of extensions ends with a null pointer, so TIFF has just one to try besides its
  // default.
  EXPECT_EQ(formatTable[4].extensionsTried[1], nullptr);
  EXPECT_EQ(formatTable[1].optionDashes, -1);  // -g: the parser's own
  EXPECT_EQ(formatTable[74].optionLetter, 'p');
  EXPECT_EQ(formatTable[74].optionDashes, 3);
  EXPECT_EQ(formatTable[77].defaultOutputType, 24);
  // A format may have no list at all, so code that walks the list has to check the pointer first.
  EXPECT_EQ(formatTable[26].extensionsTried, nullptr);
  // The unused slots have an empty name and a blank option letter.
  for (int slot : {53, 54, 68, 71}) {
    EXPECT_STREQ(formatTable[slot].longName, "") << slot;
    EXPECT_EQ(formatTable[slot].optionLetter, ' ') << slot;
  }
}

// ---- A fake module ----------------------------------------------------------

struct FakeCalls {
  std::string lastIdentified;
  // Names in the order they were tried, which is how the tests see the search sequence.
  std::vector<std::string> identified;
  // What the open function returns. The dispatcher hands it on only for readers flagged
  // ReadRowsResult.
  int openResult = 1;
  int32_t width = 4, height = 3, colours = 0;
  int32_t xres = 0, yres = 0;
  bool failOpen = false, failRead = false;
  int readCalls = 0;
  int32_t lastCount = 0;
  // Addresses, not contents: the tests compare them with the fixture's buffers to see which one
  // the dispatcher chose.
  uint8_t* lastRows = nullptr;
  uint8_t* lastAlpha = nullptr;
  const uint8_t* lastWriteAlpha = nullptr;
  int readResult = 0;
  // One pixel's bytes, repeated over the rows asked for. Its length must suit the buffer in use: 1
  // for indexes, 3 for RGB, 4 for CMYK.
  std::vector<uint8_t> fill;  // bytes a pixel given back by read_rows
  // Starts at -1 so that a 0 or 1 passed by the dispatcher can be told from no call at all.
  int32_t firstOpen = -1;
  int closeReads = 0;
  int writeResult = 1;
  int typeSet = -1;
};
// The module's functions are plain functions without a context argument, so their settings and
// records have to be global. SetUp replaces the whole object before each test.
FakeCalls fake;

// Files whose contents start with "FAKE" are of the fake format.
int fake_identify(const char* name) {
  // Recorded before the file is opened, so names that do not exist are counted as tries too.
  fake.identified.emplace_back(name);
  std::ifstream in(name);
  std::string head(4, 0);
  // A file shorter than four bytes fails the read and is not recognised.
  return in.read(head.data(), 4) && head == "FAKE";
}

int fake_open_read(OpenReadArgs& a) {
  fake.firstOpen = a.firstOpen;
  // The tests that make the fake fail install it at 7, the number passed here.
  if (fake.failOpen) return set_io_error(7, IoReadError);
  *a.width = fake.width;
  *a.height = fake.height;
  *a.colours = fake.colours;
  *a.xres = fake.xres;
  *a.yres = fake.yres;
  return fake.openResult;
}

int fake_read_rows(uint8_t* rows, uint8_t* alpha, int32_t width, int32_t count, int32_t) {
  ++fake.readCalls;
  fake.lastCount = count;
  fake.lastRows = rows;
  fake.lastAlpha = alpha;
  if (fake.failRead) return set_io_error(7, IoReadError);
  // Fills width * count pixels in one run without row padding: 4 pixels by 2 rows of 3 bytes fill
  // 24 bytes.
  for (int32_t i = 0; i < width * count; ++i)
    std::memcpy(rows + i * fake.fill.size(), fake.fill.data(), fake.fill.size());
  // Returned whatever the flags say, so a test can check that the dispatcher ignores it for
  // readers without ReadPosition.
  return fake.readResult;
}

void fake_close_read(int) { ++fake.closeReads; }
int fake_set_type(int32_t type, int32_t*) {
  fake.typeSet = type;
  return 1;
}
int fake_open_write(const OpenWriteArgs& a) {
  // Cleared on purpose: a 1 seen by the caller afterwards must have been put there by the
  // dispatcher.
  if (a.sendRgbRows) *a.sendRgbRows = 0;
  return fake.writeResult;
}
int fake_write_rows(const uint8_t*, const uint8_t* alpha, int32_t, int32_t, int32_t, int32_t) {
  fake.lastWriteAlpha = alpha;
  return 1;
}
int fake_close_write() { return 1; }

// The values are given by position, so their order has to follow the members of FormatModule.
FormatModule fake_module(uint32_t flags) {
  return {fake_identify,   fake_open_read,  fake_read_rows,  fake_close_read, fake_set_type,
          fake_open_write, fake_write_rows, fake_close_write, flags};
}

// The dispatcher works on global tables, buffers and flags. The fixture saves the module table,
// points the buffers at its own storage and puts everything back to a neutral state, so that tests
// do not depend on their order.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies the pointers only; the registered modules themselves are left alone.
    std::memcpy(saved_, formatModules, sizeof saved_);
    fake = FakeCalls{};
    clear_pending_message();
    // The process number keeps test programs that run at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("korvos2_dispatch_" + std::to_string(getpid()));
    fs::create_directories(folder_ / "dir.v2");
    // The globals borrow the vectors' storage, so the vectors must not grow during a test.
    // Assigning the same size, as some tests do, keeps the storage.
    inputRowBuffer = one_.data();
    rgbRowBuffer = rgb_.data();
    cmykRowBuffer = cmyk_.data();
    alphaRowBuffer = alpha_.data();
    errorTolerance = 0;
    blankInput = 0;
    rowsRead = 0;
    inputTrueColour = 0;
    cmykInput = 0;
    pageLoopDone = 0;
  }
  void TearDown() override {
    // The table still points into modules_, which dies with the fixture, so the real pointers must
    // be back before then.
    std::memcpy(formatModules, saved_, sizeof saved_);
    fs::remove_all(folder_);
    clear_pending_message();
    // Cleared for the same reason: the storage behind them is about to be freed.
    inputRowBuffer = rgbRowBuffer = cmykRowBuffer = alphaRowBuffer = nullptr;
    errorTolerance = blankInput = rowsRead = inputTrueColour = cmykInput = pageLoopDone = 0;
    inputFormat = outputFormat = 0;
  }

  // Puts a fake into a slot. Growing modules_ can move its elements, so the pointers of all slots
  // installed so far are set again and not just the new one. A slot that a test has changed by
  // hand is therefore filled again by the next install.
  void install(int format, uint32_t flags) {
    modules_.push_back(fake_module(flags));
    formatModules[format] = nullptr;  // rows point into modules_, refreshed below
    formats_.push_back(format);
    // Goes from oldest to newest, so when one slot is installed several times the last flags win.
    for (size_t i = 0; i < formats_.size(); ++i) formatModules[formats_[i]] = &modules_[i];
  }

  std::string file(const std::string& relative, const std::string& content) {
    fs::path p = folder_ / relative;
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is used.
    std::ofstream(p) << content;
    return p.string();
  }

  // Opens through the dispatcher much as a caller would, with the results going to the global
  // input description and to xDpi and yDpi.
  int open(int format, std::string name = "x") {
    inputFormat = format;
    // Copies at most 79 characters. The last byte of name_ is zero from the start and is not
    // touched, so a longer name is cut but still ended.
    std::strncpy(name_, name.c_str(), sizeof name_ - 1);
    OpenReadArgs args;
    args.name = name_;
    args.bifDescriptionName = "";
    args.programPath = "korvos2";
    point_at_input_description(args);
    return format_open_read(format, args, &xDpi, &yDpi);
  }

  const FormatModule* saved_[kFormatCount];
  // Owns the fakes that formatModules points to.
  std::vector<FormatModule> modules_;
  // Runs parallel to modules_: entry i is the slot of module i.
  std::vector<int> formats_;
  fs::path folder_;
  char name_[80] = {};
  std::vector<uint8_t> one_ = std::vector<uint8_t>(4096), rgb_ = std::vector<uint8_t>(4096);
  std::vector<uint8_t> cmyk_ = std::vector<uint8_t>(4096), alpha_ = std::vector<uint8_t>(4096);
};

TEST_F(DispatchTest, NamesWithoutExtensionAreTriedWithTheFormatsExtensions) {
  install(7, 0);  // ".lbm", ".iff"
  std::string base = (folder_ / "dir.v2" / "pic").string();
  // Only the second extension exists, so the search has to get past both the bare name and ".lbm".
  file("dir.v2/pic.iff", "FAKE");
  char name[80];
  std::strcpy(name, base.c_str());
  EXPECT_EQ(identify_as_format(name, 7), 1);
  // The name is changed in the caller's buffer, so that the later open uses the file that was
  // found.
  EXPECT_EQ(std::string(name), base + ".iff");
  // The dot in "dir.v2" must not count as an extension, or the bare name would have been the only
  // try.
  EXPECT_EQ(fake.identified, (std::vector<std::string>{base, base + ".lbm", base + ".iff"}));

  // A name with an extension is taken as it is.
  fake.identified.clear();
  std::string other = file("pic.dat", "nope");
  std::strcpy(name, other.c_str());
  EXPECT_EQ(identify_as_format(name, 7), 0);
  // One try alone: the name already has an extension, so none is added even though the file was
  // not recognised.
  EXPECT_EQ(fake.identified.size(), 1u);
}

TEST_F(DispatchTest, LongNamesNeverOverflowTheWorkArea) {
  install(8, 0);  // extensions up to four characters
  char name[kNameSize];
  // The name fills the buffer up to its ending zero, leaving no room for even one more character.
  std::memset(name, 'n', kNameSize - 1);
  name[kNameSize - 1] = 0;
  EXPECT_EQ(identify_as_format(name, 8), 0);
  // A failed search must leave the caller's name as it was.
  EXPECT_EQ(std::strlen(name), size_t(kNameSize - 1));
  for (const std::string& tried : fake.identified) EXPECT_LT(tried.size(), size_t(kNameSize));
}

TEST_F(DispatchTest, DetectionOrder) {
  // All five fakes accept the same file, so the result depends on the order of the search and
  // nothing else.
  for (int f : {5, 7, 9, 53, 26}) install(f, 0);
  std::string fakeFile = file("a.fake", "FAKE");
  char name[80];
  std::strcpy(name, fakeFile.c_str());
  // Format 9 comes after 5 and 7 in the table, so it can win here only by being the previous
  // format.
  EXPECT_EQ(detect_input_format(name, 9), 9) << "the previous format first";
  EXPECT_EQ(detect_input_format(name, 0), 5) << "then raw";
  // Takes the fake out of the raw slot, which lets the next fake in the table be reached.
  formatModules[5] = saved_[5];
  EXPECT_EQ(detect_input_format(name, 0), 7) << "then table order";
  // Slots 53 and 26 hold fakes that would accept the file, yet the dispatcher answers no for them,
  // as it does for slot 0.
  for (int f : {53, 26, 0}) EXPECT_EQ(identify_as_format(name, f), 0) << f;
  std::string other = file("b.fake", "none of them");
  std::strcpy(name, other.c_str());
  // The result is -1 when no format accepts the file, as 0 would be the number of the "none"
  // entry.
  EXPECT_EQ(detect_input_format(name, 7), -1);
}

TEST_F(DispatchTest, OpenReadFillsTheDescription) {
  install(7, 0);
  install(2, ReadRowsResult);
  fake.xres = -3;
  fake.yres = -4;
  // Both readers return 8. Format 7 lacks ReadRowsResult and so yields 1, while format 2 hands the
  // 8 on.
  fake.openResult = 8;
  firstPageOfFile = 1;
  alphaInInput = 1;
  EXPECT_EQ(open(7), 1) << "only rows-result readers say how many rows";
  // The first-page mark reaches the module as firstOpen and is then cleared, so a later page would
  // be opened as a continuation.
  EXPECT_EQ(fake.firstOpen, 1);
  EXPECT_EQ(firstPageOfFile, 0);
  // Cleared by the open, so alpha found in an earlier input does not carry over.
  EXPECT_EQ(alphaInInput, 0);
  EXPECT_EQ(inputWidth, 4);
  // Negative values stand for an aspect ratio and must pass through with their sign.
  EXPECT_DOUBLE_EQ(xDpi, -3.0);
  EXPECT_DOUBLE_EQ(yDpi, -4.0);
  EXPECT_EQ(open(2), 8);
  EXPECT_EQ(pendingState, 0);
}

TEST_F(DispatchTest, ReaderWithoutAnImageIsAReadError) {
  install(7, 0);
  // The fake reports success but leaves a width of 0. The dispatcher has to turn that into an
  // error itself.
  fake.width = 0;
  open(7);
  EXPECT_STREQ(pendingText, "Error reading IFF/ILBM file.\n");
}

TEST_F(DispatchTest, ErrorToleranceGivesABlankImage) {
  install(7, 0);
  fake.failOpen = true;
  open(7);
  EXPECT_EQ(pendingState, 1) << "without tolerance the failure stands";
  clear_pending_message();
  errorTolerance = 1;
  // Left set as if from an earlier input. The blank image is not CMYK, so the dispatcher must
  // clear it.
  cmykInput = 1;
  EXPECT_EQ(open(7), 1);
  EXPECT_EQ(pendingState, 0);
  EXPECT_EQ(blankInput, 1);
  // The blank image is 100 by 100, put in place of the description that could not be read.
  EXPECT_EQ(inputWidth, 100);
  EXPECT_EQ(inputHeight, 100);
  EXPECT_EQ(inputColours, 0);
  EXPECT_EQ(cmykInput, 0);
  // The width is cut to 4 so that two rows take 4 * 3 * 2 = 24 bytes, and byte 24 shows whether
  // the fill went too far.
  inputWidth = 4;
  inputTrueColour = 1;
  rgb_.assign(rgb_.size(), 0xAA);
  // The result is the number of rows read before the call, so two calls for two rows give 0 and
  // then 2.
  EXPECT_EQ(format_read_rows(2), 0);
  EXPECT_EQ(format_read_rows(2), 2);
  EXPECT_EQ(rgb_[0], 0);
  EXPECT_EQ(rgb_[4 * 3 * 2 - 1], 0);
  EXPECT_EQ(rgb_[4 * 3 * 2], 0xAA) << "only the requested rows are filled";
  // The module failed to open, so it must not be asked for rows.
  EXPECT_EQ(fake.readCalls, 0);
  format_close_write(0);
  // The blank state lasts until the output is closed, so the next input starts afresh.
  EXPECT_EQ(blankInput, 0);
}

TEST_F(DispatchTest, MissingFileUnderToleranceWithARealReader) {
  // The fakes are not used here, so the test depends on the real reader being registered.
  if (formatModules[FormatPnm] == nullptr) GTEST_SKIP() << "no PNM reader";
  errorTolerance = 1;
  open(FormatPnm, (folder_ / "missing.pnm").string());
  EXPECT_EQ(pendingState, 0);
  EXPECT_EQ(blankInput, 1);
  EXPECT_EQ(inputWidth, 100);
  format_close_read(FormatPnm);
}

TEST_F(DispatchTest, ReadFailureUnderToleranceBlanksTheRest) {
  install(7, 0);
  open(7);
  // Set only after the open has succeeded, so the tolerance applies to the reading alone.
  errorTolerance = 1;
  fake.fill = {9};
  EXPECT_EQ(format_read_rows(1), 0);
  EXPECT_EQ(one_[0], 9);
  fake.failRead = true;
  // The failing call still returns its starting row, 1, and leaves no pending error.
  EXPECT_EQ(format_read_rows(1), 1);
  EXPECT_EQ(pendingState, 0);
  EXPECT_EQ(blankInput, 1);
  format_read_rows(1);
  // The two calls are the good one and the failing one; the third request is filled with zeros by
  // the dispatcher.
  EXPECT_EQ(fake.readCalls, 2) << "a blanked input is not read again";
  EXPECT_EQ(one_[0], 0);
}

TEST_F(DispatchTest, RowBuffersAndResults) {
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t trueColour, cmyk;
    uint8_t* expectedRows;
    bool expectAlpha;
    // The row count from before the call, except for ReadPosition, where the module's own 42 is
    // handed on.
    int expectedResult;  // rowsRead was 5
  };
  const Case cases[] = {
      {"paletted", 0, 0, 0, one_.data(), false, 5},
      {"true colour", 0, 1, 0, rgb_.data(), false, 5},
      {"one byte only", ReadOneByteOnly, 1, 0, one_.data(), false, 5},
      {"RGB only", ReadRgbOnly, 0, 0, rgb_.data(), false, 5},
      {"position", ReadPosition, 0, 0, one_.data(), false, 42},
      {"alpha", ReadAlpha, 1, 0, rgb_.data(), true, 5},
      {"CMYK reader, RGB input", ReadCmyk, 1, 0, rgb_.data(), false, 5},
      {"CMYK reader, CMYK input", ReadCmyk, 1, 1, cmyk_.data(), false, 5},
  };
  int format = 7;
  for (const Case& c : cases) {
    // The same slot is installed again for each case, and the newest flags take effect.
    install(format, c.flags);
    inputFormat = format;
    inputWidth = 4;
    inputTrueColour = c.trueColour;
    cmykInput = c.cmyk;
    rowsRead = 5;
    fake.readResult = 42;
    // The pixel size follows the case: 4 bytes for CMYK input, 3 for true colour or an RGB-only
    // reader, otherwise 1.
    fake.fill = std::vector<uint8_t>(c.cmyk ? 4 : c.trueColour || (c.flags & ReadRgbOnly) ? 3 : 1, 1);
    EXPECT_EQ(format_read_rows(2), c.expectedResult) << c.what;
    EXPECT_EQ(fake.lastRows, c.expectedRows) << c.what;
    EXPECT_EQ(fake.lastAlpha != nullptr, c.expectAlpha) << c.what;
    // The count goes up by the two rows asked for, 5 + 2, even when the reader returns a position
    // of its own.
    EXPECT_EQ(rowsRead, 7) << c.what;
  }
}

TEST_F(DispatchTest, CmykRowsArriveAsRgb) {
  install(7, ReadCmyk);
  install(9, ReadCmykOneRow);
  inputWidth = 2;
  inputTrueColour = 1;
  cmykInput = 1;
  // Each colour is 255 less its ink less black, held at 0: 255 - 100 - 200 gives 0, 255 - 50 - 200
  // gives 5, and 255 - 0 - 200 gives 55.
  fake.fill = {100, 50, 0, 200};
  for (int format : {7, 9}) {
    inputFormat = format;
    rgb_.assign(rgb_.size(), 0xAA);
    fake.readCalls = 0;
    format_read_rows(3);
    // A one-row reader is called three times with a count of 1, the other once with a count of 3.
    // Both must give the same RGB rows.
    EXPECT_EQ(fake.readCalls, format == 9 ? 3 : 1) << format;
    EXPECT_EQ(fake.lastCount, format == 9 ? 1 : 3) << format;
    for (int p = 0; p < 6; ++p) {
      EXPECT_EQ(rgb_[p * 3], 0) << format;
      EXPECT_EQ(rgb_[p * 3 + 1], 5) << format;
      EXPECT_EQ(rgb_[p * 3 + 2], 55) << format;
    }
    // Two pixels by three rows of 3 bytes end at byte 17, so byte 18 must keep its marker.
    EXPECT_EQ(rgb_[18], 0xAA) << format;
  }
  cmykInput = 0;  // one-row-a-call readers read true colour as CMYK whatever cmykInput says
  inputFormat = 9;
  format_read_rows(1);
  EXPECT_EQ(fake.lastRows, cmyk_.data());
}

TEST_F(DispatchTest, OpenWriteResultsAndSendRgb) {
  install(16, WriteRgbByDispatcher);
  install(2, WriteGranularity);
  install(7, 0);
  fake.writeResult = 8;
  int32_t sendRgb = 0;
  // Passes sendRgb by address, so both the module and the dispatcher can set it.
  auto open_write = [&](int format) {
    OpenWriteArgs args;
    args.name = "out";
    args.page = 1;
    args.width = 4;
    args.height = 3;
    args.palette = outputPalette;
    args.xres = args.yres = 72;
    args.gamma = 100;
    args.sendRgbRows = &sendRgb;
    return format_open_write(format, args);
  };
  EXPECT_EQ(open_write(16), 1);
  // The fake has set this to 0, so the 1 comes from the dispatcher acting on WriteRgbByDispatcher.
  EXPECT_EQ(sendRgb, 1);
  EXPECT_EQ(open_write(2), 8);
  EXPECT_EQ(sendRgb, 0);
  // The module returned 8, but without WriteGranularity that is not taken as a band height.
  EXPECT_EQ(open_write(7), 1);
  fake.writeResult = 0;
  EXPECT_EQ(open_write(2), 1) << "granularity 0 without a failure would never end a band";
  // An empty slot opens without error, with a granularity of 1 and a request for RGB rows.
  EXPECT_EQ(open_write(53), 1);
  EXPECT_EQ(sendRgb, 1);
  EXPECT_EQ(open_write(0), 1);
  EXPECT_EQ(pendingState, 0);
}

TEST_F(DispatchTest, AlphaRowsOnlyForAlphaWriters) {
  install(7, 0);
  install(10, WriteAlpha);
  uint8_t rows[12] = {}, alpha[4] = {};
  outputFormat = 7;
  format_write_rows(0, rows, alpha, 4, 1);
  // The caller did pass alpha rows. The dispatcher withholds them because format 7 does not claim
  // WriteAlpha.
  EXPECT_EQ(fake.lastWriteAlpha, nullptr);
  outputFormat = 10;
  format_write_rows(0, rows, alpha, 4, 1);
  EXPECT_EQ(fake.lastWriteAlpha, alpha);
}

TEST_F(DispatchTest, MultiPageReadersCloseOnlyAfterTheirPageLoop) {
  install(14, CloseAfterPageLoop);
  install(7, 0);
  format_close_read(14);
  // The page loop is still running, and closing now would take the file away from the pages to
  // come.
  EXPECT_EQ(fake.closeReads, 0);
  pageLoopDone = 1;
  format_close_read(14);
  format_close_read(7);
  // One close each from format 14, now that the loop is done, and from format 7.
  EXPECT_EQ(fake.closeReads, 2);
}

TEST_F(DispatchTest, EmptySlots) {
  inputWidth = 7;
  inputHeight = 9;
  EXPECT_EQ(open(53), 1);
  // Empty slots differ: 53 keeps the size already in the description, while 68 sets it to 0 by 0.
  // Neither is an error.
  EXPECT_EQ(inputWidth, 7) << "left as it was";
  EXPECT_EQ(pendingState, 0);
  EXPECT_EQ(open(68), 1);
  EXPECT_EQ(inputWidth, 0);
  EXPECT_EQ(inputHeight, 0);
  inputFormat = 68;
  EXPECT_EQ(format_read_rows(3), 0);
  // Closing an empty slot does nothing and must not raise an internal error.
  format_close_read(71);
  EXPECT_EQ(pendingState, 0);
}

TEST_F(DispatchTest, OperationsAFormatLacks) {
  struct Case {
    const char* what;
    // Plain function pointers, so the lambdas can capture nothing and work through globals and
    // their own arguments.
    void (*call)();
    const char* text;
  };
  // Each operation has its own error number, which tells a maintainer where the wrong format
  // number arrived. Both a number past the table and a format that lacks the operation lead there.
  const Case cases[] = {
      {"open read of a write-only format", [] {
         OpenReadArgs args;
         args.name = "x";
         point_at_input_description(args);
         format_open_read(26, args, nullptr, nullptr);
       }, "Internal program error 3\n"},
      {"close read past the table", [] { format_close_read(81); }, "Internal program error 4\n"},
      {"open write of the multi-image palette", [] {
         OpenWriteArgs args;
         args.name = "x";
         args.page = args.width = args.height = 1;
         format_open_write(57, args);
       }, "Internal program error 5\n"},
      {"write rows past the table", [] {
         outputFormat = 99;
         format_write_rows(0, nullptr, nullptr, 1, 1);
       }, "Internal program error 6\n"},
      {"close write of the multi-image palette", [] { format_close_write(57); },
       "Internal program error 8\n"},
  };
  for (const Case& c : cases) {
    // Without this, the text of the case before could make a silent call look right.
    clear_pending_message();
    c.call();
    EXPECT_STREQ(pendingText, c.text) << c.what;
  }
}

TEST_F(DispatchTest, OutputTypes) {
  install(7, 0);
  EXPECT_EQ(format_set_output_type(7, 3, nullptr), 1);
  EXPECT_EQ(fake.typeSet, 3);
  EXPECT_EQ(format_set_output_type(35, 3, nullptr), 1) << "XBM takes no output type";
  // The slot is emptied to show that RTL output types are checked even when no module is
  // registered.
  formatModules[26] = nullptr;
  EXPECT_EQ(format_set_output_type(26, 17, nullptr), 0) << "the RTL hook checks its range";
  EXPECT_STREQ(pendingText, "unknown RTL output type\n");
}

TEST_F(DispatchTest, ForcedInputFormats) {
  // Covers "none", the four unused slots, the first number past the table and a negative one,
  // which must be refused before it is used as an index.
  for (int format : {0, 53, 54, 68, 71, 81, -1}) {
    clear_pending_message();
    EXPECT_EQ(forced_input_format_allowed(format), 0) << format;
    EXPECT_NE(std::strstr(pendingText, "There is no input format number"), nullptr) << format;
  }
  // The format is known but has no module, so the message names it instead of saying that there is
  // no such number.
  formatModules[7] = nullptr;
  clear_pending_message();
  EXPECT_EQ(forced_input_format_allowed(7), 0);
  EXPECT_STREQ(pendingText, "Reading IFF/ILBM files is not supported by this version.\n");
  install(7, 0);
  clear_pending_message();
  EXPECT_EQ(forced_input_format_allowed(7), 1);
  EXPECT_EQ(pendingState, 0);
  formatModules[67] = nullptr;
  EXPECT_EQ(output_format_available(67), 0);
  EXPECT_STREQ(pendingText, "Writing Histogram files is not supported by this version.\n");
  clear_pending_message();
  // The fake installed at 7 is still there, so an available format is reported as such and only 67
  // is refused.
  EXPECT_EQ(output_format_available(7), 1);
}

}  // namespace
