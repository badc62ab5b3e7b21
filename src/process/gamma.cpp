// Gamma tables.  Every value is computed in double precision and clamped
// before it is turned into a byte; an exponent that is not a positive finite
// number, or that gives a non-finite entry, means no correction at all.
#include "gamma.h"

#include <cmath>
#include <new>

#include "pending.h"

uint8_t* inputGammaTable = nullptr;
uint8_t* outputGammaTable = nullptr;

namespace {

bool usable(double x) { return std::isfinite(x) && x > 0; }

// v + 0.5 truncated, clamped to 0..255; -1 when v is not finite.
int rnd(double v) {
  if (!std::isfinite(v)) return -1;
  v += 0.5;
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<int>(v);
}

// 255 / 255^(1/x) * i^(1/x) for every i; false when an entry is not finite.
bool power_table(double x, uint8_t table[256]) {
  const double e = 1.0 / x;
  const double scale = 255.0 / std::pow(255.0, e);
  for (int i = 0; i < 256; ++i) {
    int v = rnd(scale * std::pow(static_cast<double>(i), e));
    if (v < 0) return false;
    table[i] = static_cast<uint8_t>(v);
  }
  return true;
}

int build_table(uint8_t*& table, double x, int complemented) {
  delete[] table;
  table = nullptr;
  if (!usable(x)) return 1;
  uint8_t values[256];
  if (!power_table(x, values)) return 1;
  table = new (std::nothrow) uint8_t[256];
  if (table == nullptr) return set_io_error(573, IoNoMemoryCondition);
  for (int i = 0; i < 256; ++i) table[i] = complemented ? static_cast<uint8_t>(255 - values[255 - i]) : values[i];
  return 1;
}

}  // namespace

int build_input_gamma_table(double x, int complemented) { return build_table(inputGammaTable, x, complemented); }

int build_output_gamma_table(double x, int complemented) { return build_table(outputGammaTable, x, complemented); }

void gamma_correct_palette(uint8_t* palette, int count, double x) {
  uint8_t values[256];
  if (!usable(x) || !power_table(x, values)) return;
  if (count > 256) count = 256;
  for (int i = 0; i < 3 * count; ++i) palette[i] = values[palette[i]];
}

void build_gamma_level_ramp(uint8_t* table, int count, int levels, double x, int values) {
  if (levels < 2) levels = 2;
  if (levels > 256) levels = 256;
  const int step = 256 / levels;
  const bool corrected = usable(x);
  const double e = corrected ? 1.0 / x : 1.0;
  const double top = (levels - 1) * step;
  const double scale = (values ? 255.0 : levels - 1.0) / std::pow(top, e);
  const double hScale = corrected ? 255.0 / std::pow(255.0, x) : 1.0;
  for (int i = 0; i < count && i < 256; ++i) {
    int h = corrected ? rnd(hScale * std::pow(static_cast<double>(i), x)) : i;
    if (h < 0) h = i;
    int level = (h * levels) >> 8;
    int q = (level * step) % 256;
    int entry = rnd(scale * std::pow(static_cast<double>(q), e));
    if (entry < 0) entry = 0;
    if (!values && entry > levels - 1) entry = levels - 1;
    table[i] = static_cast<uint8_t>(entry);
  }
}

void apply_gamma_table(uint8_t* bytes, int count, int which) {
  const uint8_t* table = which == 0 ? inputGammaTable : outputGammaTable;
  if (table == nullptr) return;
  for (int i = 0; i < count; ++i) bytes[i] = table[bytes[i]];
}
