// Pages added to a PDF document: the new end of the file byte for byte,
// the page numbers an added page may have, documents of other layouts and
// damaged ones refused with the file unchanged, an added page shorter than
// the end it replaces, a page that fails, and pipes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_test_support.h"

using namespace module_test;
using namespace pdf_test;

namespace {

// Pages go through write_page, which gives a positive result on success and 0 with a message
// pending on refusal. Outside tools then judge the file, and their text is returned rather than
// their exit status, so that a failed check can print it.
class PdfAppend : public PdfModuleTest {
 protected:
  // A document of `pages` pages of small RGB, indexed and bilevel images.
  void make_document(int pages) {
    // The three kinds take turns, so page 1 is RGB, page 2 indexed, page 3 bilevel and page 4
    // would be RGB again.
    const Picture kinds[] = {tiny(), paletted_picture(9, 5, {200, 10, 10, 10, 200, 10, 9, 9, 9}),
                             paletted_picture(17, 3, {255, 255, 255, 0, 0, 0})};
    for (int page = 1; page <= pages; ++page) {
      // A failed ASSERT leaves only this helper and not the test that called it; the test would go
      // on with a shorter document.
      ASSERT_GT(write_page(path, kinds[(page - 1) % 3], {2, page}), 0) << pendingText;
    }
  }
  // The pixels are written out because the test of the second page compares their encoded text
  // byte for byte.
  static Picture tiny() {
    Picture p = rgb_picture(3, 2, 0);
    p.pixels = {10, 20, 30, 11, 22, 33, 0, 0, 0, 255, 255, 255, 1, 2, 3, 4, 5, 6};
    return p;
  }
  std::string tool_output(const std::string& command) {
    run(command + " > " + dir.file("tool.txt") + " 2>&1");
    return read_text(dir.file("tool.txt"));
  }
  bool qpdf_passes(const std::string& file) {
    return tool_output("qpdf --check " + file).find("No syntax or stream encoding errors found") != std::string::npos;
  }
  // Returns the line with the page count without its line end. When pdfinfo prints no such line,
  // its whole output is returned, so the failed comparison shows what went wrong.
  std::string pages_of(const std::string& file) {
    const std::string info = tool_output("pdfinfo " + file);
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? info : info.substr(at, info.find('\n', at) - at);
  }
};

// A page takes five objects here: 4 to 8 for the first, 9 to 13 for the second. The new page
// starts at byte 708, where the page tree was, and the tree follows it at 1250, still as object 3,
// so only its offset in the table changes. Lengths include the line end before endstream: the
// encoded image has 25 characters and a length of 27.
TEST_F(PdfAppend, SecondPageGoesOverTheOldPageTree) {
  ASSERT_GT(write_page(path, tiny(), {0, 1}), 0);
  const std::string first = read_text(path);
  ASSERT_GT(write_page(path, tiny(), {0, 2}), 0) << pendingText;
  const std::string both = read_text(path);
  const size_t pageTree = 708;  // object 3 of the first page
  // Checks the fixed offset first, as the comparisons below would mean nothing if the page tree
  // lay elsewhere.
  ASSERT_EQ(first.substr(pageTree, 9), "3 0 obj\r\n");
  EXPECT_EQ(both.substr(0, pageTree), first.substr(0, pageTree));
  const std::string expected = crlf(
      "9 0 obj\n<<\n/Type /Page\n/MediaBox [ 0 0 3 2 ]\n/Parent 3 0 R\n/Resources <<\n/XObject <<\n"
      "/Image1 12 0 R\n>>\n/ProcSet [ /PDF /ImageC ]\n>>\n/Contents 10 0 R\n>>\nendobj\n"
      "10 0 obj\n<<\n/Length 11 0 R\n>>\nstream\nq\n3 0 0 2 0 0 cm\n/Image1 Do\nQ\nendstream\nendobj\n"
      "11 0 obj\n34\nendobj\n"
      "12 0 obj\n<<\n/Type /XObject\n/Subtype /Image\n/Name /Image1\n/Filter [ /ASCII85Decode ]\n"
      "/Width 3\n/Height 2\n/BitsPerComponent 8\n/ColorSpace /DeviceRGB\n/Length 13 0 R\n>>\nstream\n"
      "$5=Nh(*NYX!<<*!!<N?+\"U4~>\nendstream\nendobj\n"
      "13 0 obj\n27\nendobj\n"
      "3 0 obj\n<<\n/Type /Pages\n/Kids [ 4 0 R\n        9 0 R ]\n/Count 2\n>>\nendobj\n"
      "xref\n0 14\n0000000000 65535 f\n0000000018 00000 n\n0000000119 00000 n\n0000001250 00000 n\n"
      "0000000174 00000 n\n0000000345 00000 n\n0000000438 00000 n\n0000000459 00000 n\n0000000687 00000 n\n"
      "0000000708 00000 n\n0000000881 00000 n\n0000000976 00000 n\n0000000998 00000 n\n0000001228 00000 n\n"
      "trailer\n<<\n/Size 14\n/Root 2 0 R\n/Info 1 0 R\n>>\nstartxref\n1331\n%%EOF\n");
  EXPECT_EQ(both.substr(pageTree), expected);
}

// With three pages present, number 3 is already taken and number 5 would leave a gap, so both are
// refused. The number -1 asks for the next free place and gives page 4.
TEST_F(PdfAppend, PageNumbersOfAnAddedPage) {
  REQUIRE_TOOLS("qpdf", "pdfinfo");
  make_document(3);
  const Bytes threePages = read_file(path);
  EXPECT_EQ(write_page(path, tiny(), {0, 3}), 0);
  EXPECT_NE(std::string(pendingText).find("Pages must be written sequentially when writing Adobe PDF files."),
            std::string::npos)
      << pendingText;
  EXPECT_EQ(read_file(path), threePages);
  clear_pending_message();
  EXPECT_EQ(write_page(path, tiny(), {0, 5}), 0);
  EXPECT_EQ(read_file(path), threePages);
  clear_pending_message();

  ASSERT_GT(write_page(path, tiny(), {0, -1}), 0) << pendingText;
  EXPECT_TRUE(qpdf_passes(path)) << tool_output("qpdf --check " + path);
  EXPECT_EQ(pages_of(path), "Pages:           4");
  // The line end belongs to the search, so that a count such as 40 does not match.
  EXPECT_NE(read_text(path).find("/Count 4\r\n"), std::string::npos);
}

TEST_F(PdfAppend, PageTwoWithoutADocumentIsAWriteError) {
  EXPECT_EQ(write_page(dir.file("none.pdf"), tiny(), {0, 2}), 0);
  EXPECT_NE(std::string(pendingText).find("Error writing Adobe PDF file"), std::string::npos) << pendingText;
  // The refused page must not leave a new, empty file behind.
  EXPECT_NE(access(dir.file("none.pdf").c_str(), F_OK), 0);
}

// Documents this writer did not make, or made and then damaged: the page
// is refused and not a byte of the file changes.
TEST_F(PdfAppend, OtherLayoutsAndDamagedDocumentsAreRefusedUntouched) {
  REQUIRE_TOOLS("gs", "qpdf");
  make_document(2);
  const std::string ours = read_text(path);
  const std::string gs = dir.file("gs.pdf"), streams = dir.file("streams.pdf");
  ASSERT_EQ(run("gs -dSAFER -dBATCH -dNOPAUSE -q -sDEVICE=pdfwrite -o " + gs + " " + path + " 2>/dev/null"), 0);
  ASSERT_EQ(run("qpdf " + path + " --object-streams=generate " + streams), 0);
  // Replaces the last occurrence, which is the one in the current end of the file. If the text is
  // not found the result is empty, and the check in the loop stops the test instead of letting an
  // unedited document pass for a damaged one.
  const auto edited = [&](const std::string& from, const std::string& to) {
    const size_t at = ours.rfind(from);
    return at == std::string::npos ? std::string() : ours.substr(0, at) + to + ours.substr(at + from.size());
  };
  // The 2 steps over the line end, so `table` is the offset of the word xref itself, the number
  // that startxref holds.
  const size_t table = ours.rfind("\r\nxref\r\n") + 2;
  const size_t size = ours.rfind("/Size ");
  // The digits after "/Size ", up to the line end. The same number stands in the first line of the
  // table, so its length is needed to find where the entries begin.
  const std::string entries = ours.substr(size + 6, ours.find('\r', size) - size - 6);
  // Entry k of the table, replaced.
  const auto with_entry = [&](int k, const std::string& entry) {
    // The entries follow "xref" and its line end (6 bytes) and the line with "0 ", the count and a
    // line end (4 bytes and the digits); each entry is 20 bytes. As many characters are replaced
    // as are put in, so nothing else in the file moves.
    return std::string(ours).replace(table + 6 + 4 + entries.size() + 20 * k, entry.size(), entry);
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"written by Ghostscript", read_text(gs)},
      {"a cross-reference stream", read_text(streams)},
      {"cut short", ours.substr(0, ours.size() - 12)},
      {"cut in its image data", ours.substr(0, ours.size() / 2)},
      {"cut in its table", ours.substr(0, table + 100)},
      {"a count the page list does not have", edited("/Count 2", "/Count 3")},
      {"startxref pointing elsewhere", edited("startxref\r\n" + std::to_string(table), "startxref\r\n" + std::to_string(table - 1))},
      {"an offset past the end", with_entry(5, "9999999999")},
      {"an object after the page tree", with_entry(9, std::to_string(table - 10))},
      {"a free entry among the objects", with_entry(4, "0000000000 65535 f")},
      {"a table longer than the file", edited("xref\r\n0 " + entries, "xref\r\n0 99999")},
      {"a page list naming object 3", edited("        9 0 R ]", "        3 0 R ]")},
      {"not a PDF file", "P6\n1 1\n255\nabc"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the last case may be empty; elsewhere an empty text means that an edit did not find its
    // place or a tool wrote nothing.
    ASSERT_TRUE(!c.text.empty() || std::string(c.what) == "empty") << "the case was not made";
    const std::string file = dir.file("case.pdf");
    write_text(file, c.text);
    EXPECT_EQ(write_page(file, tiny(), {0, -1}), 0);
    EXPECT_NE(std::string(pendingText).find("Cannot add a page to " + file), std::string::npos) << pendingText;
    // The message alone would not show that the writer left the file alone, so the whole text is
    // compared.
    EXPECT_EQ(read_text(file), c.text);
    clear_pending_message();
  }
}

// The page tree and table of the old end can be longer than all the new
// page writes; nothing of them may stay after the new trailer.
TEST_F(PdfAppend, ShorterNewEndCutsTheFile) {
  REQUIRE_TOOLS("qpdf");
  Picture big = rgb_picture(1, 1, 4);
  ASSERT_GT(write_page(path, big, {0, 1}), 0);
  std::string text = read_text(path);
  // The last object before the table is the page tree, so the padding goes inside its dictionary.
  // All objects start before this point and keep their offsets.
  const size_t endobj = text.rfind(">>\r\nendobj\r\n");
  const size_t table = text.rfind("\r\nxref\r\n") + 2;
  const std::string padding(1000, ' ');
  text.insert(endobj, padding);
  // Only the table itself has moved, by the 1000 bytes put in before it, and startxref has to
  // follow.
  text = replace_all(text, "startxref\r\n" + std::to_string(table), "startxref\r\n" + std::to_string(table + 1000));
  write_text(path, text);
  // The padded document must be valid before the page is added, or the last check would prove
  // nothing about the writer.
  ASSERT_TRUE(qpdf_passes(path)) << tool_output("qpdf --check " + path);

  ASSERT_GT(write_page(path, big, {0, 2}), 0) << pendingText;
  const std::string both = read_text(path);
  EXPECT_LT(both.size(), text.size());
  // Had the file not been cut, the tail of the old table and trailer would stand after this mark.
  EXPECT_EQ(both.substr(both.size() - 7), "%%EOF\r\n");
  EXPECT_TRUE(qpdf_passes(path)) << tool_output("qpdf --check " + path);
}

// A page that cannot be written (here the file may not grow) leaves the
// document as it was.
TEST_F(PdfAppend, PageThatCannotBeWrittenLeavesTheDocumentAsItWas) {
  REQUIRE_TOOLS("qpdf");
  ASSERT_GT(write_page(path, rgb_picture(150, 150, 1), {0, 1}), 0);
  const Bytes before = read_file(path);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  // Leaves 100 bytes of growth, far too few for the second page, so the write fails after it has
  // begun. Only the soft limit is lowered, as it can be raised again afterwards.
  limit.rlim_cur = before.size() + 100;
  // By default this signal ends the process when a file reaches the limit. Ignored, it lets the
  // write return an error that the writer can handle.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
  const int written = write_page(path, rgb_picture(60, 60, 2), {0, 2});
  // Both settings are put back before any check, because the limit also holds for the tools
  // started below and for the files the test writes.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(written, 0);
  EXPECT_NE(std::string(pendingText).find("Error writing Adobe PDF file"), std::string::npos) << pendingText;
  EXPECT_EQ(read_file(path), before);
  EXPECT_TRUE(qpdf_passes(path)) << tool_output("qpdf --check " + path);
}

// An added page has to read the old end and write over it, which a pipe cannot do, while a first
// page is written straight through.
TEST_F(PdfAppend, PipeTakesAFirstPageButNoAddedOne) {
  REQUIRE_TOOLS("qpdf");
  const std::string fifo = dir.file("fifo.pdf"), got = dir.file("got.pdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string image = dir.file("in.ppm");
  write_text(image, "P6\n5 4\n255\n" + std::string(60, '\x55'));
  // Opening a pipe waits for the other end, so cat runs in the background, and its time limit
  // keeps the test from hanging if the program never opens the pipe. The program's status is saved
  // before wait, which would replace it.
  ASSERT_EQ(run("timeout 20 cat " + fifo + " > " + got + " & " + KORVOS2_BIN + " -Q --d 2 " + image + " " + fifo +
                " >/dev/null 2>&1; status=$?; wait; exit $status"),
            0);
  EXPECT_TRUE(qpdf_passes(got)) << tool_output("qpdf --check " + got);

  // No reader is left by now, so a plain open for writing would wait for one; the refusal has to
  // come without that.
  EXPECT_EQ(write_page(fifo, tiny(), {0, 2}), 0);
  EXPECT_NE(std::string(pendingText).find("cannot be written to a device or pipe"), std::string::npos) << pendingText;
}

// ---- Through korvos2 ------------------------------------------------------------------

TEST_F(PdfAppend, EveryInputAPageOfOneDocument) {
  REQUIRE_TOOLS("qpdf", "pdfinfo", "pdfimages");
  write_text(dir.file("a.ppm"), "P6\n4 3\n255\n" + std::string(36, '\x31'));
  write_text(dir.file("b.pgm"), "P5\n6 2\n255\n" + std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0"));
  // The length is given because the data ends in a zero byte, which would otherwise be lost. Nine
  // pixels take two bytes a row, so two rows make 4.
  write_text(dir.file("c.pbm"), "P4\n9 2\n" + std::string("\xAA\x80\x55\x00", 4));
  const std::string pdf = dir.file("all.pdf");
  ASSERT_EQ(test_support::run_korvos2_quietly("--d 1 ---U" + pdf + " " + dir.file("a.ppm") + " " + dir.file("b.pgm") +
                                              " " + dir.file("c.pbm")),
            0);
  EXPECT_TRUE(qpdf_passes(pdf)) << tool_output("qpdf --check " + pdf);
  EXPECT_EQ(pages_of(pdf), "Pages:           3");
  std::istringstream listing(tool_output("pdfimages -list " + pdf));
  std::vector<std::string> images;
  std::string line;
  for (int i = 0; std::getline(listing, line); ++i) {
    std::istringstream words(line);
    std::string page, num, type, width, height, colour, comp, bits, encoding;
    // The first two lines of the listing are headings. Only the columns that describe the image
    // are kept; object numbers and sizes after them are not compared.
    if (i >= 2 && words >> page >> num >> type >> width >> height >> colour >> comp >> bits >> encoding)
      images.push_back(page + ": " + width + " x " + height + " " + colour + " " + bits + " " + encoding);
  }
  EXPECT_EQ(images, (std::vector<std::string>{"1: 4 x 3 rgb 8 image", "2: 6 x 2 gray 8 image", "3: 9 x 2 gray 1 image"}));
}

// A multi-page output is put in place only when the whole run succeeds: a
// page that fails leaves the document that was there before.
TEST_F(PdfAppend, RunWhosePageFailsLeavesTheOldDocument) {
  REQUIRE_TOOLS("qpdf");
  write_text(dir.file("a.ppm"), "P6\n40 30\n255\n" + std::string(3600, '\x42'));
  // Half of the 40 * 30 * 3 = 3600 bytes the header promises, so the first page succeeds and the
  // second runs out of data.
  write_text(dir.file("cut.ppm"), "P6\n40 30\n255\n" + std::string(1800, '\x42'));
  const std::string pdf = dir.file("two.pdf");
  ASSERT_EQ(test_support::run_korvos2_quietly("--d 2 " + dir.file("a.ppm") + " " + pdf), 0);
  const Bytes before = read_file(pdf);
  EXPECT_EQ(test_support::run_korvos2_quietly("--d 2 ---U" + pdf + " " + dir.file("a.ppm") + " " + dir.file("cut.ppm")),
            255);
  EXPECT_EQ(read_file(pdf), before);
  // grep gives 1 when no line matches, so 1 means that no file with korvos2 in its name is left;
  // -A also lists names that begin with a dot.
  EXPECT_EQ(run("ls -A " + dir.path() + " | grep -q korvos2"), 1) << "a temporary file is left";
}

}  // namespace
