// Black generation and undercolour removal.  The smallest of the three inks
// picks, through two 256-entry tables, the black to print and the amount
// taken from cyan, magenta and yellow; an optional 3 x 4 matrix then mixes
// the three inks.  The tables come from an undercolour removal file or are
// the identity.
#include "undercolour.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "dither.h"
#include "pending.h"

uint8_t* undercolourTables = nullptr;
int32_t cmyMatrixOn = 0;

namespace {

constexpr int kLineSize = 200;  // lines are read in pieces of 199 characters
constexpr int kMaxCoefficient = 65536;  // 256 times, in 1/256 units

// products[(r * 3 + c) * 256 + v] = v * coefficient[r][c].
int32_t* cmyMatrixProducts = nullptr;
int32_t cmyMatrixOffsets[3] = {};

uint8_t* black_generation() { return undercolourTables; }
uint8_t* removal() { return undercolourTables + 256; }

void release_matrix() {
  delete[] cmyMatrixProducts;
  cmyMatrixProducts = nullptr;
  cmyMatrixOn = 0;
}

struct UcrFile {
  FILE* file = nullptr;
  int lineNumber = 0;
  char line[kLineSize] = {};

  // Next line that is not a comment; false at end of file.
  bool next_data_line() {
    while (std::fgets(line, sizeof line, file) != nullptr) {
      ++lineNumber;
      if (line[0] != ';') return true;
    }
    return false;
  }
  // Next line of any kind, without its line end; false at end of file.
  bool next_line() {
    if (std::fgets(line, sizeof line, file) == nullptr) return false;
    ++lineNumber;
    line[std::strcspn(line, "\r\n")] = '\0';
    return true;
  }
  int syntax_error() {
    char text[80];
    std::snprintf(text, sizeof text, "undercolour removal file syntax error at line %d\n", lineNumber);
    return set_error(text);
  }
};

constexpr const char* kPrematureEnd = "premature end of undercolour removal file\n";

bool is_byte(int v) { return v >= 0 && v <= 255; }

// `count` integers of one data line, each within 0..255.
bool read_bytes(UcrFile& f, int count, int* values) {
  if (!f.next_data_line()) return set_error(kPrematureEnd) != 0;
  int got = count == 2 ? std::sscanf(f.line, " %d %d", &values[0], &values[1])
                       : std::sscanf(f.line, " %d %d %d %d", &values[0], &values[1], &values[2], &values[3]);
  if (got != count || !std::all_of(values, values + count, is_byte)) return f.syntax_error() != 0;
  return true;
}

bool read_removal_tables(UcrFile& f) {
  for (int i = 0; i < 256; ++i) {
    int v[2];
    if (!read_bytes(f, 2, v)) return false;
    black_generation()[i] = static_cast<uint8_t>(v[0]);
    removal()[i] = static_cast<uint8_t>(v[1]);
  }
  return true;
}

// The density map replaces the dither engine's input tables: planes of ink
// amounts directly, or of brightness (255 - ink) for three planes or one.
bool read_density_map(UcrFile& f, DitherState* state) {
  for (int j = 0; j < 256; ++j) {
    int d[4];
    if (!read_bytes(f, 4, d)) return false;
    if (state->planes == 4) {
      for (int p = 0; p < 4; ++p) state->valueOfInput[p][j] = static_cast<uint8_t>(d[p]);
    } else if (state->planes == 3) {
      for (int p = 0; p < 3; ++p) state->valueOfInput[p][255 - j] = static_cast<uint8_t>(255 - d[p]);
    } else if (state->planes == 1) {
      state->valueOfInput[0][255 - j] = static_cast<uint8_t>(255 - d[3]);
    }
  }
  return true;
}

// Three rows of three coefficients (1/256 units) and an offset.
struct CmyMatrix {
  int32_t coefficient[3][4] = {};
};

bool read_integer_matrix(UcrFile& f, CmyMatrix& m) {
  for (int r = 0; r < 3; ++r) {
    if (!f.next_data_line()) return set_error(kPrematureEnd) != 0;
    int32_t* row = m.coefficient[r];
    if (std::sscanf(f.line, " %d %d %d", &row[0], &row[1], &row[2]) != 3) return f.syntax_error() != 0;
    for (int c = 0; c < 3; ++c)
      if (row[c] < -kMaxCoefficient || row[c] > kMaxCoefficient) return f.syntax_error() != 0;
    row[3] = 0;
  }
  return true;
}

// Real coefficients: 1.0 becomes 255, as the file format has it.
bool read_real_matrix(UcrFile& f, CmyMatrix& m) {
  for (int r = 0; r < 3; ++r) {
    if (!f.next_data_line()) return set_error(kPrematureEnd) != 0;
    double v[4];
    if (std::sscanf(f.line, " %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) != 4) return f.syntax_error() != 0;
    for (int c = 0; c < 4; ++c) {
      if (!std::isfinite(v[c]) || std::fabs(v[c]) > 256.0) return f.syntax_error() != 0;
      m.coefficient[r][c] = static_cast<int32_t>(v[c] * 255 + 0.5);
    }
  }
  return true;
}

bool make_matrix_tables(const CmyMatrix& m) {
  release_matrix();
  cmyMatrixProducts = new (std::nothrow) int32_t[9 * 256];
  if (cmyMatrixProducts == nullptr) {
    delete[] undercolourTables;
    undercolourTables = nullptr;
    return set_error("out of memory; can't malloc colourSpaceIn conversion arrays\n") != 0;
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) cmyMatrixProducts[(r * 3 + c) * 256 + v] = v * m.coefficient[r][c];
    cmyMatrixOffsets[r] = m.coefficient[r][3] * 255;
  }
  cmyMatrixOn = 1;
  return true;
}

// Sections after the 256 lines, in any order; other lines are ignored.
bool read_sections(UcrFile& f, DitherState* state, CmyMatrix& matrix, bool& haveMatrix) {
  const bool takeDensity = state != nullptr && state->perPlane;
  while (f.next_line()) {
    if (f.line[0] == ';') continue;
    bool ok = true;
    if (takeDensity && strncasecmp(f.line, "ZOV CMYK density map", 20) == 0) {
      ok = read_density_map(f, state);
    } else if (strcasecmp(f.line, "ZOV CMY matrix") == 0) {
      ok = read_integer_matrix(f, matrix), haveMatrix = true;
    } else if (strcasecmp(f.line, "ZOV CMY2 matrix") == 0) {
      ok = read_real_matrix(f, matrix), haveMatrix = true;
    }
    if (!ok) return false;
  }
  return true;
}

void make_default_tables(int percentage) {
  for (int i = 0; i < 256; ++i) {
    int v = std::clamp(i * percentage / 100, 0, 255);
    black_generation()[i] = removal()[i] = static_cast<uint8_t>(v);
  }
}

}  // namespace

int load_undercolour_removal(int percentage, const char* fileName, DitherState* state) {
  if (undercolourTables == nullptr) undercolourTables = new (std::nothrow) uint8_t[512];
  if (undercolourTables == nullptr) return set_error("can't malloc undercolour removal tables\n");
  release_matrix();
  if (fileName == nullptr || fileName[0] == '\0') {
    make_default_tables(percentage);
    return 0;
  }
  UcrFile f;
  f.file = std::fopen(fileName, "r");
  if (f.file == nullptr) return set_error("can't open undercolour removal file\n");
  CmyMatrix matrix;
  bool haveMatrix = false;
  bool ok = read_removal_tables(f) && read_sections(f, state, matrix, haveMatrix);
  std::fclose(f.file);
  if (!ok || !haveMatrix) return 0;
  return make_matrix_tables(matrix) ? 1 : 0;
}

void free_undercolour_removal() {
  delete[] undercolourTables;
  undercolourTables = nullptr;
  release_matrix();
}

void rgb_to_cmyk_line(const uint8_t* rgb, uint8_t* cmyk, int count) {
  const uint8_t* black = undercolourTables;
  const uint8_t* remove = undercolourTables ? undercolourTables + 256 : nullptr;
  for (int i = 0; i < count; ++i, rgb += 3, cmyk += 4) {
    int ink[3] = {255 - rgb[0], 255 - rgb[1], 255 - rgb[2]};
    int n = std::min({ink[0], ink[1], ink[2]});
    int k = black ? black[n] : n;
    int u = remove ? remove[n] : n;
    for (int& v : ink) v = std::max(v - u, 0);
    if (cmyMatrixOn) {
      for (int r = 0; r < 3; ++r) {
        const int32_t* row = cmyMatrixProducts + r * 3 * 256;
        int64_t s = int64_t(row[ink[0]]) + row[256 + ink[1]] + row[512 + ink[2]] + cmyMatrixOffsets[r];
        cmyk[r] = s < 0 ? 0 : s >= 65536 ? 255 : static_cast<uint8_t>(s >> 8);
      }
    } else {
      for (int r = 0; r < 3; ++r) cmyk[r] = static_cast<uint8_t>(ink[r]);
    }
    cmyk[3] = static_cast<uint8_t>(k);
  }
}
