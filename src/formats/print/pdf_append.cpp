// The document a later page goes into.  The page is written over the old
// end of the file (from the page tree on), so the file must be one of this
// writer's documents, whole: a cross-reference table at the "startxref"
// offset with every entry inside the file, every object but the page tree
// before it, and a page tree whose /Count matches its /Kids.  Anything else
// is refused before a byte is written.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pdf.h"
#include "pending.h"
#include "stream_io.h"

namespace pdf {

namespace {

constexpr int64_t kEndWindow = 1024;      // the trailer is looked for this near the end
constexpr int64_t kEntryBytes = 20;       // one cross-reference entry with its line end
constexpr int64_t kSmallestTable = 9;     // objects 0 to 8 of a one-page document
constexpr int64_t kLargestTable = 1 << 28;
constexpr int64_t kTableChunk = 4096;     // entries read at a time

int refuse(const char* name, const char* reason) {
  const std::string text = std::string("Cannot add a page to ") + name + ": " + reason +
                           ".\nPages are only added to PDF files that Image Korvane wrote.\n";
  return set_error(text.c_str());
}

bool read_at(FILE* file, int64_t offset, void* out, size_t size) {
  return fseeko(file, offset, SEEK_SET) == 0 && read_exactly(file, out, size);
}

bool is_space(char c) { return c == ' ' || c == '\r' || c == '\n'; }
bool is_regular(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The words and numbers of this writer's text, white space between them.
class Scanner {
 public:
  Scanner(const char* begin, const char* end) : p_(begin), end_(end) {}
  explicit Scanner(std::string_view text) : Scanner(text.data(), text.data() + text.size()) {}

  bool word(std::string_view w) {
    skip_space();
    if (static_cast<size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    if (is_regular(w.back()) && p_ + w.size() < end_ && is_regular(p_[w.size()])) return false;
    p_ += w.size();
    return true;
  }
  bool number(int64_t& value) {
    skip_space();
    const char* start = p_;
    value = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9' && p_ - start < 18) value = value * 10 + (*p_++ - '0');
    return p_ > start && (p_ == end_ || !is_regular(*p_));
  }
  bool number_is(int64_t expected) {
    int64_t value = 0;
    return number(value) && value == expected;
  }
  // Blanks, then one line end.
  bool line_end() {
    while (p_ < end_ && *p_ == ' ') ++p_;
    if (p_ < end_ && *p_ == '\r') {
      ++p_;
      if (p_ < end_ && *p_ == '\n') ++p_;
      return true;
    }
    if (p_ < end_ && *p_ == '\n') {
      ++p_;
      return true;
    }
    return false;
  }
  bool at_end() {
    skip_space();
    return p_ == end_;
  }
  int64_t consumed(const char* begin) const { return p_ - begin; }

 private:
  void skip_space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }
  const char* p_;
  const char* end_;
};

// The offset after the last "startxref", from the file's last bytes.
bool find_table_offset(FILE* file, int64_t size, int64_t& table) {
  const int64_t start = size > kEndWindow ? size - kEndWindow : 0;
  std::string window(static_cast<size_t>(size - start), '\0');
  if (!read_at(file, start, window.data(), window.size())) return false;
  const size_t at = window.rfind("startxref");
  if (at == std::string::npos) return false;
  Scanner s(std::string_view(window).substr(at + 9));
  return s.number(table) && s.word("%%EOF") && s.at_end();
}

// "xref", then the one subsection "0 N"; the entries start at `entries`.
bool read_table_head(FILE* file, int64_t table, int64_t size, int64_t& count, int64_t& entries) {
  char head[64] = {};
  const size_t got = static_cast<size_t>(std::min<int64_t>(sizeof head, size - table));
  if (!read_at(file, table, head, got) || std::memcmp(head, "xref", 4) != 0) return false;
  Scanner s(head, head + got);
  if (!s.word("xref") || !s.line_end() || !s.number_is(0) || !s.number(count) || !s.line_end()) return false;
  entries = table + s.consumed(head);
  return true;
}

bool parse_entry(const char* e, int64_t index, int64_t& offset) {
  offset = 0;
  for (int i = 0; i < 10; ++i) {
    if (e[i] < '0' || e[i] > '9') return false;
    offset = offset * 10 + (e[i] - '0');
  }
  const bool lineEnd = (e[18] == '\r' && e[19] == '\n') || (e[18] == ' ' && (e[19] == '\n' || e[19] == '\r'));
  if (index == 0) return std::memcmp(e, "0000000000 65535 f", 18) == 0 && lineEnd;
  return std::memcmp(e + 10, " 00000 n", 8) == 0 && lineEnd;
}

bool read_entries(FILE* file, int64_t entries, int64_t count, std::vector<int64_t>& offsets) {
  if (fseeko(file, entries, SEEK_SET) != 0) return false;
  offsets.assign(static_cast<size_t>(count), 0);
  std::vector<char> chunk(static_cast<size_t>(kTableChunk * kEntryBytes));
  for (int64_t done = 0; done < count;) {
    const int64_t now = std::min(kTableChunk, count - done);
    if (!read_exactly(file, chunk.data(), static_cast<size_t>(now * kEntryBytes))) return false;
    for (int64_t i = 0; i < now; ++i) {
      if (!parse_entry(chunk.data() + i * kEntryBytes, done + i, offsets[static_cast<size_t>(done + i)])) return false;
    }
    done += now;
  }
  return true;
}

bool trailer_agrees(FILE* file, int64_t at, int64_t size, int64_t count, int64_t table) {
  if (size - at > kEndWindow) return false;
  std::string text(static_cast<size_t>(size - at), '\0');
  if (!read_at(file, at, text.data(), text.size())) return false;
  Scanner s(text);
  return s.word("trailer") && s.word("<<") && s.word("/Size") && s.number_is(count) && s.word("/Root") &&
         s.number_is(2) && s.word("0") && s.word("R") && s.word("/Info") && s.number_is(1) && s.word("0") &&
         s.word("R") && s.word(">>") && s.word("startxref") && s.number_is(table) && s.word("%%EOF") && s.at_end();
}

// Every object but the page tree lies before it, and the page tree before
// the table: the new page may then be written from the page tree on.
bool objects_before_page_tree(const std::vector<int64_t>& offsets, int64_t table) {
  const int64_t tree = offsets[3];
  if (tree <= 0 || tree >= table) return false;
  for (size_t i = 1; i < offsets.size(); ++i) {
    if (i != 3 && (offsets[i] <= 0 || offsets[i] >= tree)) return false;
  }
  return true;
}

bool parse_page_tree(std::string_view text, int64_t count, std::vector<int32_t>& kids) {
  Scanner s(text);
  if (!s.number_is(3) || !s.word("0") || !s.word("obj") || !s.word("<<") || !s.word("/Type") ||
      !s.word("/Pages") || !s.word("/Kids") || !s.word("[")) {
    return false;
  }
  kids.clear();
  std::vector<bool> listed(static_cast<size_t>(count), false);
  while (!s.word("]")) {
    int64_t kid = 0;
    if (!s.number(kid) || kid < 4 || kid >= count || listed[static_cast<size_t>(kid)] || !s.word("0") ||
        !s.word("R")) {
      return false;
    }
    listed[static_cast<size_t>(kid)] = true;
    kids.push_back(static_cast<int32_t>(kid));
  }
  int64_t pages = 0;
  return s.word("/Count") && s.number(pages) && s.word(">>") && s.word("endobj") && s.at_end() && !kids.empty() &&
         pages == static_cast<int64_t>(kids.size());
}

// The object at `offset` begins "<number> 0 obj".
bool object_starts(FILE* file, int64_t offset, int64_t size, int32_t number) {
  char text[32] = {};
  const size_t got = static_cast<size_t>(std::min<int64_t>(sizeof text, size - offset));
  if (!read_at(file, offset, text, got) || text[0] < '0' || text[0] > '9') return false;
  Scanner s(text, text + got);
  return s.number_is(number) && s.word("0") && s.word("obj");
}

}  // namespace

int read_document(FILE* file, const char* name, PdfDocument& d) {
  char head[8] = {};
  if (fseeko(file, 0, SEEK_END) != 0 || (d.size = ftello(file)) < 0) return set_io_error(kFormat, IoReadError);
  if (d.size < 16 || !read_at(file, 0, head, 7) || std::memcmp(head, "%PDF-1.", 7) != 0)
    return refuse(name, "it is not a PDF file");
  int64_t table = 0, count = 0, entries = 0;
  if (!find_table_offset(file, d.size, table) || table <= 0 || table >= d.size)
    return refuse(name, "it does not end with \"startxref\", the table's offset and \"%%EOF\"");
  if (!read_table_head(file, table, d.size, count, entries))
    return refuse(name, "no cross-reference table of one section starting at object 0 lies at its \"startxref\" offset");
  if (count < kSmallestTable || count > kLargestTable || count > (d.size - entries) / kEntryBytes ||
      !read_entries(file, entries, count, d.offsets) ||
      !trailer_agrees(file, entries + count * kEntryBytes, d.size, count, table)) {
    return refuse(name, "its cross-reference table or trailer is damaged");
  }
  if (!objects_before_page_tree(d.offsets, table))
    return refuse(name, "its objects do not lie where Image Korvane puts them");
  d.pageTreeOffset = d.offsets[3];
  const int64_t treeBytes = table - d.pageTreeOffset;
  std::string tree(static_cast<size_t>(std::min<int64_t>(treeBytes, 1024 + 24 * count)), '\0');
  if (treeBytes > static_cast<int64_t>(tree.size()) || !read_at(file, d.pageTreeOffset, tree.data(), tree.size()) ||
      !parse_page_tree(tree, count, d.kids)) {
    return refuse(name, "object 3 is not a page tree whose /Count and /Kids agree");
  }
  bool objectsFound = object_starts(file, d.offsets[1], d.size, 1) && object_starts(file, d.offsets[2], d.size, 2);
  for (size_t i = 0; objectsFound && i < d.kids.size(); ++i)
    objectsFound = object_starts(file, d.offsets[static_cast<size_t>(d.kids[i])], d.size, d.kids[i]);
  if (!objectsFound) return refuse(name, "its cross-reference table does not point at its objects");
  return 1;
}

}  // namespace pdf
