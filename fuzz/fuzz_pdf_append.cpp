// A page added to a PDF file of any content: a file the writer refuses must
// be left exactly as it was, and after a page is added the document must
// take yet another one, with one page more.  The size chooses the page.
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/print/pdf.h"
#include "fuzz_module_input.h"
#include "module_settings.h"
#include "pending.h"
#include "services.h"

namespace {

struct Page {
  int32_t type, width, height, colours;
};

constexpr Page kPages[] = {
    {0, 3, 2, 0},    // RGB, ASCII85
    {12, 5, 3, 3},   // indexed, raw LZW
    {4, 9, 2, 2},    // bilevel, Group 4
    {15, 8, 9, 16},  // grey, raw DCT
};

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// The page count of the document, or -1 when it would not take a page.
int pages_in(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  pdf::PdfDocument document;
  const int pages = pdf::read_document(f, path.c_str(), document) ? static_cast<int>(document.kids.size()) : -1;
  std::fclose(f);
  clear_pending_message();
  return pages;
}

bool add_page(const std::string& path, const Page& page) {
  uint8_t palette[768] = {};
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(page.colours == 3 ? i * 37 : i / 3 * 17);
  if (page.colours == 2) palette[3] = palette[4] = palette[5] = 255;
  std::vector<uint8_t> pixels(static_cast<size_t>(page.width) * page.height * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(page.colours > 0 ? i % page.colours : i * 29);
  pdfOutputType = page.type;
  OpenWriteArgs args = fuzz_write_args(path, page.width, page.height, page.colours, palette);
  args.page = -1;
  const int granularity = pdf_open_write(args);
  if (granularity < 1) return false;
  const int32_t pixelBytes = page.colours > 0 ? 1 : 3;
  for (int32_t row = 0; row < page.height; row += granularity) {
    const int32_t count = std::min(granularity, page.height - row);
    pdf_write_rows(pixels.data() + int64_t{row} * page.width * pixelBytes, nullptr, row, page.width, count,
                   page.width);
  }
  return pdf_close_write() != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet = 1;
  const std::string path = write_fuzz_input(".pdf", data, size);
  if (path.empty()) return 0;
  const Page& page = kPages[size % 4];
  const int before = pages_in(path);
  if (add_page(path, page)) {
    if (before < 1 || pages_in(path) != before + 1) std::abort();
  } else if (file_bytes(path) != std::vector<uint8_t>(data, data + size)) {
    std::abort();  // refused, yet changed
  }
  clear_pending_message();
  return 0;
}
