// PostScript and PDF input: recognised by their first bytes (hand-made heads
// and files Ghostscript writes) and refused with their own messages, a PDF
// as a file that a batch run skips.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "eps_test_support.h"
#include "temp_files.h"

using namespace eps_test;

using test_support::text_bytes;

namespace {

TEST(EpsRecognition, HeadsOfHandMadeFiles) {
  struct Case {
    const char* name;
    Bytes head;
    bool postScript, pdf;
  };
  // Contains no marker, so only what a case appends can be recognised.
  const std::string filler(100, 'x');
  // The two %%BoundingBox: cases fix the limit: a comment that starts at offset 79 still counts,
  // one at 80 does not. %%Title: must also be complete, and at offset 75 + 25 = 100 it is out of
  // reach.
  const Case cases[] = {
      {"%!PS-Adobe-3.0", text_bytes("%!PS-Adobe-3.0\n"), true, false},
      {"%! alone", text_bytes("%!"), true, false},
      {"DOS binary header", Bytes{0xC5, 0xD0, 0xD3, 0xC6, 0, 0, 0, 0}, true, false},
      {"%%Title: at 61", text_bytes(filler.substr(0, 61) + "%%Title: picture\n"), true, false},
      {"%%BoundingBox: at 79", text_bytes(filler.substr(0, 79) + "%%BoundingBox: 0 0 1 1\n"), true, false},
      {"%%BoundingBox: at 80", text_bytes(filler.substr(0, 80) + "%%BoundingBox: 0 0 1 1\n"), false, false},
      {"%!PS at 10", text_bytes(filler.substr(0, 10) + "%!PS\n"), true, false},
      {"%%Title: cut by the end of the file", text_bytes(filler.substr(0, 70) + "%%Tit"), false, false},
      {"%%Title: past the bytes read", text_bytes(filler.substr(0, 75) + std::string(25, ' ') + "%%Title:"), false,
       false},
      {"%PDF-1.0", text_bytes("%PDF-1.0\n%\xE2\xE3\n"), false, true},
      {"%PD", text_bytes("%PD"), false, false},
      {"text", text_bytes("hello, world\n"), false, false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("head");
    write_file(path, c.head);
    // The pending state is global and is checked after each call below, so every case has to start
    // with it empty.
    clear_pending_message();
    EXPECT_EQ(eps_identify(path.c_str()), c.postScript ? 1 : 0);
    // Recognising PostScript leaves nothing pending, as its refusal comes only at open. This has
    // to be checked before pdf_identify runs, which does leave a message for a PDF.
    EXPECT_FALSE(take_pending());
    EXPECT_EQ(pdf_identify(path.c_str()), c.pdf ? 1 : 0);
    // A PDF is refused at once, as recognised but not convertible.
    EXPECT_EQ(pendingState, c.pdf ? PendingNotConvertible : PendingNone);
    EXPECT_STREQ(pendingText, c.pdf ? message_text(MsgPdfUnsupported) : "");
    clear_pending_message();
  }
  // A file that cannot be opened is simply not recognised by either function.
  EXPECT_EQ(eps_identify(dir.file("missing").c_str()), 0);
  EXPECT_EQ(pdf_identify(dir.file("missing").c_str()), 0);
}

TEST(EpsRecognition, OpenRefusesWithTheFormatsMessage) {
  ScratchDir dir;
  struct Case {
    const char* head;
    MessageId message;
  };
  // Both formats go through the same open function, which has to choose the message by the content
  // of the file.
  for (const Case& c : {Case{"%!PS-Adobe-3.0\n", MsgPostScriptUnsupported}, Case{"%PDF-1.4\n", MsgPdfUnsupported}}) {
    SCOPED_TRACE(c.head);
    const std::string path = dir.file("in");
    write_text(path, c.head);
    int32_t width = 0, height = 0, colours = 0, xres = 0, yres = 0, gamma = 0;
    uint8_t palette[768];
    OpenReadArgs args = read_args(path, &width, &height, &colours, palette, &xres, &yres, &gamma);
    EXPECT_EQ(eps_open_read(args), 0);
    EXPECT_STREQ(pendingText, message_text(c.message));
    // Even a refused open sets the size, to 1 x 1 from the zeros above.
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
    clear_pending_message();
    // Closing after a refused open must not raise a message. The open's own message is cleared
    // first, so that the check sees only what the close leaves.
    eps_close_read(1);
    EXPECT_EQ(pendingState, PendingNone);
  }
}

// Files of Ghostscript's PostScript, EPS and PDF writers.
class GhostscriptFiles : public ::testing::Test {
 protected:
  // Makes one small EPS file with the writer under test and has Ghostscript turn it into
  // PostScript, EPS and PDF. A failed assertion here keeps the test body from running on missing
  // files.
  void SetUp() override {
    REQUIRE_TOOLS(kGs);
    ASSERT_EQ(write_eps(dir.file("source.eps"), 0, noisy(12, 7, 3)), "");
    for (const char* device : {"ps2write", "eps2write", "pdfwrite"}) {
      const std::string command = std::string(kGs) + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=" + device + " -o " +
                                  file_of(device) + " " + dir.file("source.eps") + " >/dev/null 2>&1";
      ASSERT_EQ(run(command), 0) << device;
    }
  }

  // Any device other than pdfwrite and eps2write gets the PostScript name.
  std::string file_of(const std::string& device) {
    return dir.file(device == "pdfwrite" ? "gs.pdf" : device == "eps2write" ? "gs.eps" : "gs.ps");
  }

  // True when the PDF row of the format table holds a module that recognises files with
  // pdf_identify. The null check comes first because the row may be empty.
  bool pdf_wired() const {
    return formatModules[FormatPdf] != nullptr && formatModules[FormatPdf]->identify == pdf_identify;
  }

  struct Outcome {
    // Stays -1 until the program has run.
    int status = -1;
    std::string errors, listing;
  };

  // Runs the program inside the scratch folder, so file names in `arguments` are relative to it.
  // The arguments go through the shell as they stand, so a pattern meant for the program needs
  // quotes. Standard input is empty, and each run overwrites the two captured outputs.
  Outcome korvos2(const std::string& arguments) {
    Outcome o;
    o.status = run("cd " + dir.path() + " && " + KORVOS2_BIN + " " + arguments + " </dev/null >listing 2>errors");
    o.errors = read_text(dir.file("errors"));
    o.listing = read_text(dir.file("listing"));
    return o;
  }

  ScratchDir dir;
};

TEST_F(GhostscriptFiles, AreNamedForWhatTheyAre) {
  for (const char* device : {"ps2write", "eps2write"}) {
    SCOPED_TRACE(device);
    char name[kNameSize];
    std::snprintf(name, sizeof name, "%s", file_of(device).c_str());
    EXPECT_EQ(detect_input_format(name, 0), FormatEps);
    EXPECT_EQ(pdf_identify(name), 0);
    clear_pending_message();
  }
  // Until the PDF module is registered the shared read operations stand
  // in its row.
  const FormatModule standIn = {pdf_identify, eps_open_read, eps_read_rows, eps_close_read,
                                nullptr,      nullptr,       nullptr,       nullptr,
                                ReadCmyk | WriteGranularity | KeepOpenAcrossPages | CloseAfterPageLoop};
  // Saved to be put back at the end: `standIn` is local, and the global table must not point to it
  // after the test. The checks in between are EXPECT, not ASSERT, so that a failure cannot return
  // before the row is restored.
  const FormatModule* registered = formatModules[FormatPdf];
  if (!pdf_wired()) formatModules[FormatPdf] = &standIn;
  char name[kNameSize];
  std::snprintf(name, sizeof name, "%s", file_of("pdfwrite").c_str());
  EXPECT_EQ(eps_identify(name), 0);
  EXPECT_EQ(detect_input_format(name, 0), FormatPdf);
  // Detection itself leaves the refusal pending, before any attempt to open the file.
  EXPECT_EQ(pendingState, PendingNotConvertible);
  EXPECT_STREQ(pendingText, message_text(MsgPdfUnsupported));
  clear_pending_message();
  formatModules[FormatPdf] = registered;
}

TEST_F(GhostscriptFiles, PostScriptIsRefusedAtOpen) {
  for (const char* input : {"gs.ps", "gs.eps"}) {
    SCOPED_TRACE(input);
    const Outcome o = korvos2(std::string("-o -k ") + input + " out.pnm");
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.errors.find(message_text(MsgPostScriptUnsupported)), std::string::npos) << o.errors;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pnm")));
  }
}

TEST_F(GhostscriptFiles, PdfIsRefusedAndSkippedInABatch) {
  if (!pdf_wired()) GTEST_SKIP() << "the PDF module is not registered with its read operations yet";
  const Outcome single = korvos2("-o -k gs.pdf out.pnm");
  EXPECT_EQ(single.status, 255);
  EXPECT_NE(single.errors.find(message_text(MsgPdfUnsupported)), std::string::npos) << single.errors;
  // PDF and PostScript are refused by shared code, so the wrong message has to be ruled out too.
  EXPECT_EQ(single.errors.find(message_text(MsgPostScriptUnsupported)), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.pnm")));

  std::filesystem::create_directories(dir.file("in"));
  std::filesystem::create_directories(dir.file("out"));
  std::filesystem::copy_file(file_of("pdfwrite"), dir.file("in/a.pdf"));
  // A valid picture of 2 x 1 pixels, 2 * 3 = 6 sample bytes, to show that the batch goes on to
  // convert other files.
  write_text(dir.file("in/b.ppm"), "P6\n2 1\n255\n" + std::string(6, 'z'));
  // The single quotes keep the shell from expanding the pattern, so the program does it.
  const Outcome batch = korvos2("-o --W -k 'in/*' out/");
  // A batch with a skipped file ends with 1, unlike the 255 of the single refused file above.
  EXPECT_EQ(batch.status, 1);
  EXPECT_NE(batch.errors.find("Cannot convert file in/a.pdf  -- skipping."), std::string::npos) << batch.errors;
  EXPECT_NE(batch.listing.find("in/a.pdf"), std::string::npos) << batch.listing;
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/b.pnm")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/a.pnm")));
}

}  // namespace
