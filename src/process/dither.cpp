// The dither engine.  Error diffusion keeps a few rows of 32-bit error
// accumulators per plane, padded by three entries on each side so that the
// kernels never test the row ends; the row that falls off the back is
// cleared as it becomes the farthest row ahead.  Ordered dithering adds a
// matrix value to each pixel before the look-up.
#include "dither.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "format.h"
#include "inverse_palette.h"
#include "pending.h"

// Turns rows of pixels into palette indices or per-plane codes, either by passing each pixel's
// error to its neighbours or by adding a repeating pattern. create_dither fills a state with
// noise, identity tables and whatever error rows or matrices the type needs; the caller then hands
// in the rows in order, one dither_line call for each, and ends with destroy_dither. The line
// number and the serpentine switch are globals that create_dither resets, so two images dithered
// in turns would disturb each other. spread_cmyk_ink stands apart and reworks a row in place.
int32_t ditherLineNumber = 0;
int32_t ditherSerpentineOn = 0;
// A shift register that carries over from pixel to pixel and from row to row. It must not be set
// to zero: zero shifts to zero, and spread_cmyk_ink would then try the left neighbour first every
// time.
uint32_t inkSpreadState = 0xBB40E64Du;

namespace {

constexpr int kPad = 3;  // kernels reach three pixels either side
constexpr int kNoiseCells = kDitherNoiseSide * kDitherNoiseSide;

// ---- Kernels ----------------------------------------------------------------

struct Tap {
  // A neighbour that receives error: row counts lines ahead, dx counts pixels along the direction
  // of the walk, and weight is its share before carried() divides. Taps with row 0 need a positive
  // dx, because pixels behind the walk are already finished.
  int row, dx, weight;
};

// The weights add up to 16, the divisor in the matching carried(). If one changes the other must
// follow, or the image gains or loses brightness.
constexpr Tap kFloydSteinberg[] = {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}};
constexpr Tap kSierraLite[] = {{0, 1, 2}, {1, -1, 1}, {1, 0, 1}};
// These weights add up to 42, those of kJarvis to 48 and those of kStevensonArce to 200, again the
// divisors used in carried().
constexpr Tap kStucki[] = {{0, 1, 8},  {0, 2, 4},  {1, -2, 2}, {1, -1, 4}, {1, 0, 8},  {1, 1, 4},
                           {1, 2, 2},  {2, -2, 1}, {2, -1, 2}, {2, 0, 4},  {2, 1, 2},  {2, 2, 1}};
constexpr Tap kJarvis[] = {{0, 1, 7},  {0, 2, 5},  {1, -2, 3}, {1, -1, 5}, {1, 0, 7},  {1, 1, 5},
                           {1, 2, 3},  {2, -2, 1}, {2, -1, 3}, {2, 0, 5},  {2, 1, 3},  {2, 2, 1}};
constexpr Tap kStevensonArce[] = {{0, 2, 32},  {1, -3, 12}, {1, -1, 26}, {1, 1, 30},
                                  {1, 3, 16},  {2, -2, 12}, {2, 0, 26},  {2, 2, 12},
                                  {3, -3, 5},  {3, -1, 12}, {3, 1, 12},  {3, 3, 5}};

// Ties a type to its taps at compile time, so each inner loop has a fixed tap count. The count
// must equal the array's length, and the largest tap row must stay below error_row_count for that
// type.
template <int Type>
struct Kernel;
template <>
struct Kernel<DitherFloydSteinberg> {
  static constexpr const Tap* taps = kFloydSteinberg;
  static constexpr int count = 4;
  // The accumulators hold error times weight, undivided, so rounding happens once per pixel and
  // not once per tap. An error of 100 adds 700 to the next pixel, and (700 + 8) >> 4 carries 44
  // into it.
  static int32_t carried(int32_t s) { return (s + 8) >> 4; }
};
template <>
struct Kernel<DitherSierraLite> {
  static constexpr const Tap* taps = kSierraLite;
  static constexpr int count = 3;
  static int32_t carried(int32_t s) { return (s + 2) >> 2; }
};
template <>
struct Kernel<DitherStucki> {
  static constexpr const Tap* taps = kStucki;
  static constexpr int count = 12;
  // Integer division truncates toward zero, so half the divisor is added with the sign of the sum.
  // A sum of 30 gives 51 / 42 = 1 and -30 gives -1, which keeps dark and light errors symmetrical.
  static int32_t carried(int32_t s) { return s >= 0 ? (s + 21) / 42 : (s - 21) / 42; }
};
template <>
struct Kernel<DitherJarvis> {
  static constexpr const Tap* taps = kJarvis;
  static constexpr int count = 12;
  static int32_t carried(int32_t s) { return s >= 0 ? (s + 24) / 48 : (s - 24) / 48; }
};
template <>
struct Kernel<DitherStevensonArce> {
  static constexpr const Tap* taps = kStevensonArce;
  static constexpr int count = 12;
  static int32_t carried(int32_t s) { return s >= 0 ? (s + 100) / 200 : (s - 100) / 200; }
};

// The current row plus as many as the kernel reaches ahead. Zero means that the type carries no
// error, and the line functions rely on that to tell diffusion from the other types.
int error_row_count(int type) {
  switch (type) {
    case DitherFloydSteinberg:
    case DitherSierraLite: return 2;
    case DitherStucki:
    case DitherJarvis: return 3;
    case DitherStevensonArce: return 4;
    default: return 0;
  }
}

bool is_known_type(int type) {
  return (type >= 0 && type <= 5) || (type >= 20 && type <= 22) || type == DitherMatrixFromInput;
}

// Also true for numbers that is_known_type rejects, so the line functions test matrixStore as well
// before they use a matrix.
bool is_ordered(int type) { return type >= 20; }

inline int clamp_byte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// The limit is a magnitude and has to be zero or more. A limit of 0 switches the carried error off
// altogether; a small one stops a run of large errors from smearing over later pixels.
inline int32_t clamp_error(int32_t e, int32_t limit) { return e < -limit ? -limit : e > limit ? limit : e; }

// ---- Ordered matrices ---------------------------------------------------------

constexpr uint8_t kClusteredBase[8][8] = {
    {57, 49, 43, 41, 39, 45, 53, 60}, {55, 47, 21, 23, 29, 35, 52, 59}, {19, 13, 11, 7, 15, 27, 33, 51},
    {17, 9, 5, 2, 1, 25, 31, 37},     {40, 46, 58, 62, 64, 50, 44, 42}, {30, 36, 56, 61, 63, 48, 22, 24},
    {16, 28, 34, 54, 20, 14, 12, 8},  {3, 26, 32, 38, 18, 10, 6, 4}};

constexpr uint8_t kDispersedBase[8][8] = {
    {2, 60, 16, 56, 3, 57, 13, 53},  {34, 18, 48, 32, 35, 19, 45, 29}, {10, 50, 6, 64, 11, 51, 7, 61},
    {42, 26, 38, 22, 43, 27, 39, 23}, {4, 58, 14, 54, 1, 59, 15, 55},   {36, 20, 46, 30, 33, 17, 47, 31},
    {12, 52, 8, 62, 9, 49, 5, 63},    {44, 28, 40, 24, 41, 25, 37, 21}};

// Unlike the two base tables, these are signed offsets at full size, so make_matrices copies them
// without expand_base_matrix and only scales them.
constexpr int8_t kBuiltIn16[16][16] = {
    {112, 24, -64, -128, -25, -95, 1, 73, 113, 25, -63, -127, -26, -96, 0, 72},
    {80, -72, -121, -17, 55, -33, -87, 9, 81, -71, -122, -18, 54, -34, -88, 8},
    {16, -113, -9, 63, 103, 47, -41, -79, 17, -114, -10, 62, 102, 46, -42, -80},
    {-105, -1, 71, 111, 127, 95, 39, -49, -106, -2, 70, 110, 126, 94, 38, -50},
    {-30, -97, 7, 79, 119, 31, -57, -117, -29, -98, 6, 78, 118, 30, -58, -118},
    {50, -38, -89, 15, 87, -65, -45, -21, 51, -37, -90, 14, 86, -66, -46, -22},
    {98, 42, -46, -81, 23, -101, -13, 59, 99, 43, -45, -82, 22, -102, -14, 58},
    {122, 90, 34, -54, -73, -5, 67, 107, 123, 91, 35, -53, -74, -6, 66, 106},
    {114, 26, -62, -126, -27, -93, 3, 75, 115, 27, -61, -125, -28, -94, 2, 74},
    {82, -70, -123, -19, 53, -35, -85, 11, 83, -69, -124, -20, 52, -36, -86, 10},
    {18, -115, -11, 61, 101, 45, -43, -77, 19, -116, -12, 60, 100, 44, -44, -78},
    {-107, -3, 69, 109, 125, 93, 37, -51, -108, -4, 68, 108, 124, 92, 36, -52},
    {-32, -99, 5, 77, 117, 29, -59, -119, -31, -100, 4, 76, 116, 28, -60, -120},
    {48, -40, -91, 13, 85, -67, -47, -23, 49, -39, -92, 12, 84, -68, -48, -24},
    {96, 40, -48, -83, 21, -103, -15, 57, 97, 41, -47, -84, 20, -104, -16, 56},
    {120, 88, 32, -56, -75, -7, 65, 105, 121, 89, 33, -55, -76, -8, 64, 104}};

// Each base value m gives four entries 131 - 4m .. 128 - 4m; the planes of a
// colour dither take the base sheared or transposed so that their dots do
// not coincide.
void expand_base_matrix(const uint8_t base[8][8], int plane, int planes, int8_t* out) {
  // The base values run from 1 to 64, so the casts lose nothing: m = 1 gives 127, 126, 125 and
  // 124, and m = 64 gives -125 down to -128. The four copies sit eight cells apart in both
  // directions. Each branch has to reach all 256 cells, because nothing clears the matrix
  // beforehand.
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int m, rows[2], cols[2];
      if (planes == 1 || plane == 3) {
        m = base[r][c], rows[0] = r, rows[1] = r + 8, cols[0] = c, cols[1] = c + 8;
      } else if (plane == 0) {
        // Shears the base by moving column c down c rows; the + 8 keeps the index from going
        // negative when c is larger than r. The whole pattern is then moved down four rows.
        m = base[(r - c + 8) % 8][c], rows[0] = (r + 4) % 16, rows[1] = (r + 12) % 16, cols[0] = c, cols[1] = c + 8;
      } else if (plane == 1) {
        m = base[(r + c) % 8][c], rows[0] = r, rows[1] = r + 8, cols[0] = c, cols[1] = c + 8;
      } else {
        // Transposed: a base column becomes a matrix row, again moved down by four.
        m = base[r][c], rows[0] = (c + 4) % 16, rows[1] = (c + 12) % 16, cols[0] = r, cols[1] = r + 8;
      }
      out[rows[0] * 16 + cols[0]] = static_cast<int8_t>(131 - 4 * m);
      out[rows[0] * 16 + cols[1]] = static_cast<int8_t>(130 - 4 * m);
      out[rows[1] * 16 + cols[0]] = static_cast<int8_t>(129 - 4 * m);
      out[rows[1] * 16 + cols[1]] = static_cast<int8_t>(128 - 4 * m);
    }
  }
}

// Amplitude of an ordered matrix, in 1/256: about one output step for a
// plane of `levels` levels; for a palette, from the cube root of the colour
// count weighted per component.
int matrix_scale(int plane, int perPlane, const int32_t* levels) {
  // Six levels give (6 + 254) / 5 = 52, which shrinks a matrix of -128..127 to about -26..26,
  // close to the gap of 51 between two levels. Taking at least two levels keeps the divisor from
  // being zero.
  if (perPlane) {
    int n = std::max(levels[plane], 2);
    return (n + 254) / (n - 1);
  }
  // In palette mode only levels[0] counts, as the number of colours, and sixteen or fewer keep the
  // full amplitude. For 256 colours, plane 1 gets an x of about 9.75 and so a scale of 29.
  int n = std::max(levels[0], 2);
  if (n <= 16) return 256;
  static const double componentWeight[4] = {0.11, 0.59, 0.3, 1.0};
  double x = std::cbrt(n / 0.01947) * componentWeight[std::min(plane, 3)] * 0.7;
  double s = 256.0 / (x - 1.0) + 0.5;
  if (!(s >= 1.0)) s = s < 1.0 ? 1.0 : 256.0;
  return static_cast<int>(std::min(s, 256.0));
}

bool read_matrix_from_input(DitherState* st) {
  // Takes the planes one after another, each row by row, from the same standard input that has
  // just given make_matrices the size. matrix_scale is not applied to these values.
  for (int p = 0; p < st->planes; ++p) {
    for (int i = 0; i < st->matrixWidth * st->matrixHeight; ++i) {
      int v;
      if (std::scanf("%d", &v) != 1 || v < -128 || v > 255) return set_error("error reading dither matrices\n") != 0;
      st->matrix[p][i] = static_cast<int8_t>(v);
    }
  }
  return true;
}

bool make_matrices(DitherState* st, int type, int perPlane, const int32_t* levels) {
  if (type == DitherMatrixFromInput) {
    short w = 0, h = 0;
    if (std::scanf("%hd %hd", &w, &h) != 2 || w < 1 || h < 1 || w > kDitherMatrixMaxSide || h > kDitherMatrixMaxSide)
      return set_error("error reading dither matrix size\n") != 0;
    st->matrixWidth = w, st->matrixHeight = h;
  } else {
    st->matrixWidth = st->matrixHeight = 16;
  }
  const int cells = st->matrixWidth * st->matrixHeight;
  // A single allocation serves all planes. The matrix pointers set below only point into it, so
  // matrixStore is the one to free.
  st->matrixStore = new (std::nothrow) int8_t[static_cast<size_t>(cells) * st->planes];
  if (st->matrixStore == nullptr) return set_io_error(9830, IoNoMemoryCondition) != 0;
  for (int p = 0; p < st->planes; ++p) st->matrix[p] = st->matrixStore + p * cells;

  if (type == DitherMatrixFromInput) {
    if (!read_matrix_from_input(st)) return false;
  } else {
    for (int p = 0; p < st->planes; ++p) {
      int8_t* m = st->matrix[p];
      if (type == DitherBuiltIn16) {
        // The last plane takes its rows from four further down, so that its pattern does not fall
        // on that of the other planes. A single plane counts as the last and is moved too.
        int shift = p == st->planes - 1 ? 4 : 0;
        for (int i = 0; i < 16; ++i)
          for (int j = 0; j < 16; ++j) m[i * 16 + j] = kBuiltIn16[(i + shift) % 16][j];
      } else {
        expand_base_matrix(type == DitherClustered ? kClusteredBase : kDispersedBase, p, st->planes, m);
      }
      int s = matrix_scale(p, perPlane, levels);
      // Adding 128 rounds to the nearest value. The scale is at most 256, so the result stays
      // within int8_t: 127 at scale 256 is still 127.
      for (int i = 0; i < cells; ++i) m[i] = static_cast<int8_t>((m[i] * s + 128) >> 8);
    }
  }
  // Turns the pattern of a single plane upside down, including one read from input. -1 - v maps
  // the signed byte range onto itself, 127 to -128 and 0 to -1, where plain negation of -128 would
  // not fit.
  if (st->planes == 1)
    for (int i = 0; i < cells; ++i) st->matrix[0][i] = static_cast<int8_t>(-1 - st->matrix[0][i]);
  return true;
}

// ---- Error rows ---------------------------------------------------------------

bool make_error_rows(DitherState* st, int type, int perPlane) {
  st->errorRowCount = error_row_count(type);
  if (st->errorRowCount == 0) return true;
  // Palette work keeps the three components side by side in one set of rows, while per-plane work
  // gives each plane its own set. At width 100 a row has 318 entries in the first case and 106 in
  // the second.
  const int rowPlanes = perPlane ? st->planes : 1;
  const size_t rowLength = static_cast<size_t>(st->width + 2 * kPad) * (perPlane ? 1 : 3);
  const size_t total = rowLength * st->errorRowCount * rowPlanes;
  // The trailing parentheses zero the store, so the first line starts with no carried error.
  st->errorStore = new (std::nothrow) int32_t[total]();
  if (st->errorStore == nullptr) return set_io_error(perPlane ? 9823 : 9827, IoNoMemoryCondition) != 0;
  for (int p = 0; p < rowPlanes; ++p)
    for (int r = 0; r < st->errorRowCount; ++r)
      st->errorRows[p][r] = st->errorStore + (p * st->errorRowCount + r) * rowLength;
  return true;
}

// The next row becomes the current one; the old current row, cleared,
// becomes the farthest row ahead.
void rotate_error_rows(DitherState* st, int plane, size_t rowLength) {
  const int n = st->errorRowCount;
  if (n == 0) return;
  int32_t* old = st->errorRows[plane][0];
  for (int r = 0; r + 1 < n; ++r) st->errorRows[plane][r] = st->errorRows[plane][r + 1];
  // Without this, sums already used would be diffused again when the row comes round. The length
  // must match the one in make_error_rows; it takes in the padding, where error pushed past the
  // row ends collects and is dropped.
  std::memset(old, 0, rowLength * sizeof(int32_t));
  st->errorRows[plane][n - 1] = old;
}

// ---- Row geometry ---------------------------------------------------------------

struct RowWalk {
  int first, step;
};

RowWalk walk(const DitherState* st, bool reverse) {
  return reverse ? RowWalk{st->width - 1, -1} : RowWalk{0, 1};
}

// A state with fewer planes than the index asks for lends its last one, so palette work can run
// its three components on a single noise table. The pattern repeats every kDitherNoiseSide lines.
const int8_t* noise_row(const DitherState* st, int plane) {
  return st->noise[std::min(plane, st->planes - 1)] + (ditherLineNumber % kDitherNoiseSide) * kDitherNoiseSide;
}

// Wraps the line number at the matrix height; callers wrap the column themselves as they walk
// along the row.
const int8_t* matrix_row(const DitherState* st, int plane) {
  return st->matrix[std::min(plane, st->planes - 1)] + (ditherLineNumber % st->matrixHeight) * st->matrixWidth;
}

// ---- Palette work ---------------------------------------------------------------

template <int Type>
void diffuse_to_palette(const uint8_t* rgb, uint8_t* index, DitherState* st) {
  using K = Kernel<Type>;
  const bool reverse = ditherSerpentineOn && (ditherLineNumber & 1);
  const RowWalk w = walk(st, reverse);
  int32_t* rows[4] = {st->errorRows[0][0], st->errorRows[0][1], st->errorRows[0][2], st->errorRows[0][3]};
  const int32_t limit = st->errorLimit[0];
  const int32_t threshold = st->threshold;
  const int8_t* noise[3] = {noise_row(st, 0), noise_row(st, 1), noise_row(st, 2)};
  const uint8_t* palette = st->palette;
  int noiseColumn = 0;
  for (int i = 0, x = w.first; i < st->width; ++i, x += w.step) {
    const uint8_t* pixel = rgb + 3 * x;
    // Position of the pixel's first component in the interleaved error row. The padding offset
    // keeps at + 3 * dx inside the row even for a dx of -3 at the first pixel.
    const int at = 3 * (x + kPad);
    int32_t value[3];
    int trial[3];
    for (int c = 0; c < 3; ++c) {
      // The value keeps its carried error unclamped and without noise, and the error below is
      // measured from it. Noise therefore only sways the choice of entry, and the neighbours make
      // up for its effect.
      value[c] = pixel[c] + clamp_error(K::carried(rows[0][at + c]), limit);
      trial[c] = clamp_byte(value[c] + noise[c][noiseColumn]);
    }
    const uint8_t chosen = backwardTable[inverse_table_cell(trial[0], trial[1], trial[2])];
    index[x] = chosen;
    const uint8_t* entry = palette + 3 * chosen;
    for (int c = 0; c < 3; ++c) {
      int32_t error = value[c] - entry[c];
      // Differences smaller than the threshold are dropped and not passed on: a threshold of 3
      // ignores errors from -2 to 2.
      if (error < threshold && -error < threshold) continue;
      // Taps of row 0 are read later in this same pass, the others once rotate_error_rows has
      // moved their row up. Multiplying by the step mirrors the kernel on right-to-left rows, so
      // error still runs ahead of the walk.
      for (int t = 0; t < K::count; ++t)
        rows[K::taps[t].row][at + 3 * K::taps[t].dx * w.step + c] += error * K::taps[t].weight;
    }
    if (++noiseColumn == kDitherNoiseSide) noiseColumn = 0;
  }
}

void ordered_to_palette(const uint8_t* rgb, uint8_t* index, DitherState* st) {
  // Each component has its own matrix row but all share the column. Nothing is carried between
  // pixels, so the clamped sums alone decide the index.
  const int8_t* m[3] = {matrix_row(st, 0), matrix_row(st, 1), matrix_row(st, 2)};
  for (int x = 0, column = 0; x < st->width; ++x) {
    const uint8_t* pixel = rgb + 3 * x;
    index[x] = backwardTable[inverse_table_cell(clamp_byte(pixel[0] + m[0][column]), clamp_byte(pixel[1] + m[1][column]),
                                                clamp_byte(pixel[2] + m[2][column]))];
    if (++column == st->matrixWidth) column = 0;
  }
}

// ---- Per-plane work ---------------------------------------------------------------

struct PlaneAccess {
  const uint8_t* source;  // byte of this plane in the first source pixel
  uint8_t* destination;   // byte this plane writes for the first pixel
  int sourceStep, destinationStep;
  // The first table turns a source byte into the value to dither, the second picks the output code
  // for a value, and the third gives the value which that code stands for, needed to measure the
  // error.
  const uint8_t *valueOfInput, *codeOfValue, *valueOfCode;
  uint8_t mask;

  void put(int x, uint8_t code) const {
    uint8_t& out = destination[x * destinationStep];
    // Bits set in the mask survive and the rest come from the code, so several planes can share a
    // byte. With mask 0xF0, a byte of 0x5A and code 0x03 become 0x53. Codes must stay out of the
    // masked bits, since they are OR-ed in.
    out = static_cast<uint8_t>(code | (mask & out));
  }
  int input(int x) const { return valueOfInput[source[x * sourceStep]]; }
};

PlaneAccess plane_access(const uint8_t* source, uint8_t* destination, DitherState* st, int p) {
  PlaneAccess a;
  a.source = source + p;
  // With an output step of 1 all planes write to the same bytes and are kept apart by their masks;
  // with a wider step each plane has its own byte in the pixel.
  a.destination = destination + (st->outputStep > 1 ? p : 0);
  a.sourceStep = st->planes;
  a.destinationStep = st->outputStep;
  a.valueOfInput = st->valueOfInput[p];
  a.codeOfValue = st->codeOfValue[p];
  a.valueOfCode = st->valueOfCode[p];
  a.mask = st->outputMask[p];
  return a;
}

template <int Type>
void diffuse_plane(const PlaneAccess& a, DitherState* st, int p) {
  using K = Kernel<Type>;
  // Adding the plane number makes neighbouring planes run in opposite directions on the same line.
  const bool reverse = ditherSerpentineOn && ((ditherLineNumber + p) & 1);
  const RowWalk w = walk(st, reverse);
  int32_t* rows[4] = {st->errorRows[p][0], st->errorRows[p][1], st->errorRows[p][2], st->errorRows[p][3]};
  const int32_t limit = st->errorLimit[p];
  const int32_t threshold = st->threshold;
  const int8_t* noise = noise_row(st, p);
  int noiseColumn = 0;
  for (int i = 0, x = w.first; i < st->width; ++i, x += w.step) {
    const int at = x + kPad;
    const int32_t value = a.input(x) + clamp_error(K::carried(rows[0][at]), limit);
    const uint8_t code = a.codeOfValue[clamp_byte(value + noise[noiseColumn])];
    a.put(x, code);
    // Compares with the value the code stands for, not with the code: if code 1 stands for 255, a
    // value of 200 leaves an error of -55.
    const int32_t error = value - a.valueOfCode[code];
    if (error >= threshold || -error >= threshold)
      for (int t = 0; t < K::count; ++t) rows[K::taps[t].row][at + K::taps[t].dx * w.step] += error * K::taps[t].weight;
    if (++noiseColumn == kDitherNoiseSide) noiseColumn = 0;
  }
}

void ordered_plane(const PlaneAccess& a, DitherState* st, int p) {
  const int8_t* m = matrix_row(st, p);
  for (int x = 0, column = 0; x < st->width; ++x) {
    a.put(x, a.codeOfValue[clamp_byte(a.input(x) + m[column])]);
    if (++column == st->matrixWidth) column = 0;
  }
}

void direct_plane(const PlaneAccess& a, DitherState* st) {
  for (int x = 0; x < st->width; ++x) a.put(x, a.codeOfValue[a.input(x)]);
}

void fill_noise(DitherState* st, int noise) {
  // Capped at 127 so that both ends of the range fit in int8_t. A noise of 0 fills the tables with
  // zeros.
  const int amplitude = std::min(std::abs(noise), 127);
  for (int p = 0; p < st->planes; ++p)
    for (int i = 0; i < kNoiseCells; ++i) st->noise[p][i] = static_cast<int8_t>(random_in_range(-amplitude, amplitude));
}

// With these tables each value is its own code, so diffusion finds no error of its own until
// coarser tables are put in.
void identity_tables(DitherState* st) {
  for (int p = 0; p < kDitherMaxPlanes; ++p)
    for (int v = 0; v < 256; ++v)
      st->codeOfValue[p][v] = st->valueOfCode[p][v] = st->valueOfInput[p][v] = static_cast<uint8_t>(v);
}

}  // namespace

DitherState* create_dither(int type, int planes, int width, int perPlane, int noise,
                           int serpentine, const int32_t* levels, int threshold) {
  if (!is_known_type(type)) {
    set_error("unknown dither type\n");
    return nullptr;
  }
  if (planes < 1 || planes > kDitherMaxPlanes || width < 1) {
    set_internal_error(9803);
    return nullptr;
  }
  DitherState* st = new (std::nothrow) DitherState;
  if (st == nullptr) {
    set_io_error(9803, IoNoMemoryCondition);
    return nullptr;
  }
  st->width = width;
  st->threshold = threshold;
  st->planes = static_cast<int16_t>(planes);
  st->perPlane = perPlane != 0;
  // Only the pointer is kept and destroy_dither does not free it, so the palette must outlive the
  // state.
  st->palette = outputPalette;
  identity_tables(st);
  fill_noise(st, noise);
  const int32_t twoLevels[4] = {2, 2, 2, 2};
  if (levels == nullptr) levels = twoLevels;
  bool made = make_error_rows(st, type, st->perPlane) && (!is_ordered(type) || make_matrices(st, type, st->perPlane, levels));
  if (!made) {
    // Also takes a half-built state, which needs both store pointers to be null until they are
    // allocated.
    destroy_dither(st);
    return nullptr;
  }
  // The globals change only once the state is complete, so a failed creation leaves them as they
  // were.
  ditherSerpentineOn = serpentine != 0;
  ditherLineNumber = 0;
  return st;
}

void destroy_dither(DitherState* state) {
  if (state == nullptr) return;
  delete[] state->errorStore;
  delete[] state->matrixStore;
  delete state;
}

// The type must be the one given to create_dither, because the rows or matrices were sized for it.
// The call does nothing, not even count the line, while there is no inverse table.
void dither_line_to_palette(int type, const uint8_t* rgbRow, uint8_t* indexRow, DitherState* state) {
  if (state == nullptr || backwardTable == nullptr) return;
  switch (state->perPlane ? 0 : type) {
    case DitherFloydSteinberg: diffuse_to_palette<DitherFloydSteinberg>(rgbRow, indexRow, state); break;
    case DitherStucki: diffuse_to_palette<DitherStucki>(rgbRow, indexRow, state); break;
    case DitherJarvis: diffuse_to_palette<DitherJarvis>(rgbRow, indexRow, state); break;
    case DitherStevensonArce: diffuse_to_palette<DitherStevensonArce>(rgbRow, indexRow, state); break;
    case DitherSierraLite: diffuse_to_palette<DitherSierraLite>(rgbRow, indexRow, state); break;
    default:
      // A type that neither diffuses nor is ordered leaves indexRow as it was, though the line is
      // still counted.
      if (is_ordered(type) && state->matrixStore != nullptr) ordered_to_palette(rgbRow, indexRow, state);
      break;
  }
  if (state->errorRowCount > 0 && error_row_count(type) == state->errorRowCount)
    rotate_error_rows(state, 0, static_cast<size_t>(state->width + 2 * kPad) * 3);
  ++ditherLineNumber;
}

void dither_line_per_channel(int type, const uint8_t* sourceRow, uint8_t* destinationRow, DitherState* state) {
  if (state == nullptr) return;
  // Diffusing plane by plane needs error rows for each plane, which only a perPlane state has.
  // Otherwise the switch below gets 0, and the row goes through a matrix or straight through the
  // tables.
  const bool diffusing = state->errorRowCount > 0 && error_row_count(type) == state->errorRowCount && state->perPlane;
  for (int p = 0; p < state->planes; ++p) {
    PlaneAccess a = plane_access(sourceRow, destinationRow, state, p);
    switch (diffusing ? type : 0) {
      case DitherFloydSteinberg: diffuse_plane<DitherFloydSteinberg>(a, state, p); break;
      case DitherStucki: diffuse_plane<DitherStucki>(a, state, p); break;
      case DitherJarvis: diffuse_plane<DitherJarvis>(a, state, p); break;
      case DitherStevensonArce: diffuse_plane<DitherStevensonArce>(a, state, p); break;
      case DitherSierraLite: diffuse_plane<DitherSierraLite>(a, state, p); break;
      default:
        if (is_ordered(type) && state->matrixStore != nullptr) ordered_plane(a, state, p);
        else direct_plane(a, state);
        break;
    }
    if (diffusing) rotate_error_rows(state, p, static_cast<size_t>(state->width + 2 * kPad));
  }
  // Counted after the last plane, since all planes of a row must see the same noise, matrix and
  // serpentine line.
  ++ditherLineNumber;
}

void spread_cmyk_ink(uint8_t* row, int width) {
  // The two end pixels are left out because the loop needs a neighbour on both sides; a row
  // narrower than three pixels stays unchanged.
  for (int x = 1; x < width - 1; ++x) {
    bool rightFirst = (inkSpreadState & 0x80000000u) != 0;
    // The register moves on for every pixel, even one skipped below. Its top bit decides which
    // side is served first, so the moved colour does not drift one way.
    inkSpreadState = rightFirst ? (inkSpreadState << 1) ^ 0x40000053u : inkSpreadState << 1;
    // Goes on only when bit 8 is set together with something else.
    if (row[x] <= 8) continue;
    int colour = row[x] & 7;
    const int neighbours[2] = {rightFirst ? x + 1 : x - 1, rightFirst ? x - 1 : x + 1};
    for (int n : neighbours) {
      if (colour == 0) break;
      // Colour bits the neighbour does not have yet; it takes them only if its own bit 8 is clear.
      // A pixel of 11 beside a 1 and a 0 gives 2 to the first and 1 to the second, leaving 3, 8
      // and 1.
      int lacking = colour & ~row[n] & 7;
      if ((row[n] & 8) == 0 && lacking != 0) {
        row[n] = static_cast<uint8_t>(row[n] | lacking);
        colour &= ~lacking;
      }
    }
    // Bits that neither neighbour could take stay here, so no colour is lost.
    row[x] = static_cast<uint8_t>(colour | 8);
  }
}

int random_in_range(int a, int b) {
  if (b < a) std::swap(a, b);
  // Both ends are included: -3 and 3 give a divisor of 7 and results from -3 to 3. The span b - a
  // + 1 must fit in an int.
  return a + std::rand() % (b - a + 1);
}
