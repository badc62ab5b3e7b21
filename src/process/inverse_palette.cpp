// The RGB-to-index table and its three builders.  The nearest-colour build
// sorts the candidates by green, starts each cell's search at the candidate
// whose green is closest, and walks outward until the green distance alone
// can no longer beat the best found, so most cells look at a handful of
// entries.
#include "inverse_palette.h"

#include <cstdio>
#include <new>
#include <utility>

#include "pending.h"
#include "stream_io.h"
#include "pipeline.h"
#include "settings.h"

// Maps RGB cells of five bits per component to palette indices, so that finding the entry for a
// pixel takes one table read. The table is filled with a single index, calculated for an even
// colour cube, searched for the nearest entry under component weights, or loaded from a cache
// file. All these ways write the same global table, which is allocated on first need and reused
// until free_inverse_palette. Mean colours, if present, correct the searched table and are dropped
// after it.
uint8_t* backwardTable = nullptr;
// Four bytes per cell: the mean red, green and blue of its pixels, then a byte that is zero for an
// empty cell. It is released with delete[], so it has to come from new[].
uint8_t* cellMeanColours = nullptr;
const char* const kInverseTableCacheName = "backward.tmp";

namespace {

constexpr int kLevels = 32;
constexpr int kMaxCandidates = 256;
constexpr const char* kCacheDots = "....................................\n";

// Spreads the 32 levels over the full byte range with exact ends: 0 gives 0, 16 gives 131 and 31
// gives 255.
int level_value(int level) { return level * 255 / 31; }

bool allocate_table() {
  if (backwardTable == nullptr) backwardTable = new (std::nothrow) uint8_t[kInverseTableCells];
  return backwardTable != nullptr;
}

void say(bool show, const char* text) {
  if (show) std::fputs(text, stderr);
}

// Candidates of the nearest-colour build, in order of ascending green.
struct Candidates {
  // The arrays run in parallel, so any reordering has to move the same position in each of them.
  int count = 0;
  uint8_t index[kMaxCandidates];    // palette index
  int32_t red[kMaxCandidates], green[kMaxCandidates], blue[kMaxCandidates];
  int16_t positionOf[256];          // palette index -> position, -1 if none
};

void collect_candidates(Candidates& c, int count, const uint8_t* palette,
                        const int32_t* entryFlags, int first) {
  c.count = 0;
  for (int e = first; e < count; ++e) {
    const uint8_t* p = palette + 3 * e;
    if (entryFlags != nullptr) {
      // Flagged entries are left out, and of equal colours only the lowest index stays. Both
      // checks depend on a flag array; without one, every entry from first on becomes a candidate.
      if (entryFlags[e] != 0) continue;
      bool duplicate = false;
      for (int k = 0; k < c.count && !duplicate; ++k)
        duplicate = c.red[k] == p[0] && c.green[k] == p[1] && c.blue[k] == p[2];
      if (duplicate) continue;
    }
    c.index[c.count] = static_cast<uint8_t>(e);
    c.red[c.count] = p[0];
    c.green[c.count] = p[1];
    c.blue[c.count] = p[2];
    ++c.count;
  }
}

void sort_candidates_by_green(Candidates& c) {
  // A Shell sort with halved gaps, done in place. Equal greens may change their order, which
  // matters only for ties between equally near colours.
  for (int gap = c.count / 2; gap > 0; gap /= 2) {
    for (int i = gap; i < c.count; ++i) {
      for (int j = i - gap; j >= 0 && c.green[j] > c.green[j + gap]; j -= gap) {
        std::swap(c.index[j], c.index[j + gap]);
        std::swap(c.red[j], c.red[j + gap]);
        std::swap(c.green[j], c.green[j + gap]);
        std::swap(c.blue[j], c.blue[j + gap]);
      }
    }
  }
  // Built after the sort, because sorting changes the positions. Indices that are not candidates
  // keep -1.
  for (int16_t& p : c.positionOf) p = -1;
  for (int k = 0; k < c.count; ++k) c.positionOf[c.index[k]] = static_cast<int16_t>(k);
}

// Costs per candidate position and level index, precomputed when memory
// allows; otherwise computed as they are needed.
struct CostSource {
  const Candidates* c = nullptr;
  // Weights must not be negative, or stopping on green cost alone would be wrong. A squared
  // difference reaches 65025, so the three weights may add up to at most 33025 before a summed
  // cost overflows int32_t.
  int32_t weight[3] = {};
  int32_t* table[3] = {};  // [position * 32 + level]

  bool precompute() {
    for (int axis = 0; axis < 3; ++axis) {
      table[axis] = new (std::nothrow) int32_t[static_cast<size_t>(c->count) * kLevels];
      if (table[axis] == nullptr) {
        // All three tables or none: a partial set is given back, and cost() then works out each
        // value on request with the same result.
        release();
        return false;
      }
    }
    const int32_t* component[3] = {c->red, c->green, c->blue};
    for (int k = 0; k < c->count; ++k)
      for (int level = 0; level < kLevels; ++level)
        for (int axis = 0; axis < 3; ++axis) {
          int32_t d = level_value(level) - component[axis][k];
          table[axis][k * kLevels + level] = d * d * weight[axis];
        }
    return true;
  }
  // There is no destructor, so the user of a precomputed source has to call this. Null pointers
  // make cost() calculate directly again.
  void release() {
    for (int32_t*& t : table) {
      delete[] t;
      t = nullptr;
    }
  }
  int32_t cost(int axis, int position, int level) const {
    if (table[axis] != nullptr) return table[axis][position * kLevels + level];
    const int32_t* component = axis == 0 ? c->red : axis == 1 ? c->green : c->blue;
    int32_t d = level_value(level) - component[position];
    return d * d * weight[axis];
  }
};

// Where the outward search of green level `value` begins: the last probe of
// a binary search, starting from the previous level's start.
int start_position(const Candidates& c, int value, int low) {
  // Values must rise from call to call: everything before the previous start has a green no higher
  // than the last value, so it can be left out. The result lies next to the value but may be the
  // farther side: greens 10, 60 and 200 with value 98 end at 200, and the walk downward then meets
  // 60.
  int high = c.count - 1;
  int start = low;
  while (low <= high) {
    int mid = (low + high) / 2;
    start = mid;
    if (value < c.green[mid]) high = mid - 1;
    else if (value > c.green[mid]) low = mid + 1;
    else break;
  }
  return start;
}

// Tries the candidate at `position`; false once the green cost alone rules
// out it and everything beyond it on that side.
bool try_candidate(const CostSource& s, int position, int r, int g, int b, int32_t& bestCost,
                   int& best) {
  // Green comes first because the order is by green: once it alone reaches the best cost,
  // candidates farther out can only cost as much or more. Red or blue being too large rules out
  // just this one, so the result is still true.
  int32_t sum = s.cost(1, position, g);
  if (sum >= bestCost) return false;
  sum += s.cost(0, position, r);
  if (sum < bestCost) {
    sum += s.cost(2, position, b);
    if (sum < bestCost) {
      bestCost = sum;
      best = position;
    }
  }
  return true;
}

int nearest_position(const CostSource& s, int start, int r, int g, int b, uint8_t previous) {
  const Candidates& c = *s.c;
  int best = start;
  int32_t bestCost = s.cost(0, start, r) + s.cost(1, start, g) + s.cost(2, start, b);
  // The cell's old content serves as a hint: a good one lowers the best cost early and ends the
  // walk sooner. Any byte will do, as positionOf covers all 256 values and the hint is weighed by
  // its real cost.
  int prev = c.positionOf[previous];
  if (prev >= 0) {
    int32_t prevCost = s.cost(0, prev, r) + s.cost(1, prev, g) + s.cost(2, prev, b);
    if (prevCost < bestCost) {
      bestCost = prevCost;
      best = prev;
    }
  }
  int below = start - 1, above = start + 1;
  bool belowOpen = below >= 0, aboveOpen = above < c.count;
  while (belowOpen || aboveOpen) {
    if (belowOpen) {
      // The position moves on only after a successful try, and a side once closed stays closed.
      // Taking turns lets a good find on one side cut the other short.
      belowOpen = try_candidate(s, below, r, g, b, bestCost, best) && --below >= 0;
    }
    if (aboveOpen) {
      aboveOpen = try_candidate(s, above, r, g, b, bestCost, best) && ++above < c.count;
    }
  }
  return best;
}

void compute_table(const CostSource& s, bool dots, bool everyDot) {
  const Candidates& c = *s.c;
  const int barEvery = s.table[0] != nullptr ? 8 : 10;
  int low = 0;
  // Green is the outer loop so that its values rise as start_position requires, and one start
  // serves all 1024 red and blue pairs of the level.
  for (int g = 0; g < kLevels; ++g) {
    int start = start_position(c, level_value(g), low);
    low = start;
    // Gives 32 dots when every dot is wanted, otherwise 8.
    if (dots && (everyDot || g % 4 == 0)) std::fputc('.', stderr);
    for (int r = 0; r < kLevels; ++r) {
      if (progressDisplay && r % barEvery == 0) progress_step();
      uint8_t* cell = backwardTable + (r << 10) + (g << 5);
      for (int b = 0; b < kLevels; ++b)
        cell[b] = c.index[nearest_position(s, start, r, g, b, cell[b])];
    }
  }
}

// Cells that hold pixels are matched by the mean colour of those pixels: a
// flat area whose exact colour is in the palette then maps to that entry,
// which the cell's level values alone do not guarantee.
void refine_occupied_cells(const Candidates& c, const int32_t weight[3]) {
  for (int cell = 0; cell < kInverseTableCells; ++cell) {
    const uint8_t* mean = cellMeanColours + 4 * cell;
    if (mean[3] == 0) continue;
    auto cost = [&](int k) {
      int32_t dr = mean[0] - c.red[k], dg = mean[1] - c.green[k], db = mean[2] - c.blue[k];
      return dr * dr * weight[0] + dg * dg * weight[1] + db * db * weight[2];
    };
    // Begins with the entry the search chose, so this must run after compute_table, and a tie
    // keeps that choice. A mean colour is not tied to the level grid, so the scan covers all
    // candidates and stops early at an exact match.
    int best = c.positionOf[backwardTable[cell]];
    if (best < 0) best = 0;
    int32_t bestCost = cost(best);
    for (int k = 0; k < c.count && bestCost > 0; ++k) {
      int32_t kCost = cost(k);
      if (kCost < bestCost) bestCost = kCost, best = k;
    }
    backwardTable[cell] = c.index[best];
  }
}

// A cached table is trusted only when it is whole and names only entries
// of the current palette.
bool read_cached_table(int count, bool talk) {
  say(talk, "Reading inverse palette");
  FILE* file = std::fopen(kInverseTableCacheName, "rb");
  if (file == nullptr) return set_error_fmt_str("Can't find file %s\n", kInverseTableCacheName) != 0;
  // One byte longer than the table, so that a file that is too long shows up as a wrong count.
  static uint8_t cached[kInverseTableCells + 1];
  size_t got = std::fread(cached, 1, sizeof cached, file);
  std::fclose(file);
  bool fits = got == static_cast<size_t>(kInverseTableCells);
  for (int i = 0; fits && i < kInverseTableCells; ++i) fits = cached[i] < count;
  if (!fits) {
    say(talk, "\nInverse palette file does not match the palette; computing it\n");
    return false;
  }
  // Copied only after every check has passed, so a file that does not fit leaves the table as it
  // was.
  for (int i = 0; i < kInverseTableCells; ++i) backwardTable[i] = cached[i];
  say(talk, kCacheDots);
  return true;
}

int write_cached_table(bool talk) {
  say(talk, "Writing inverse palette");
  FILE* file = open_output_stream(kInverseTableCacheName, "wb", nullptr);
  if (file == nullptr) return set_error_fmt_str("Can't write to file %s\n", kInverseTableCacheName);
  if (std::fwrite(backwardTable, 1, kInverseTableCells, file) != static_cast<size_t>(kInverseTableCells))
    set_error_fmt_str("Can't write to file %s\n", kInverseTableCacheName);
  // Closing is checked as well as writing, since buffered data may fail to reach the disk only
  // then.
  if (!close_output_stream(file, nullptr)) set_error_fmt_str("Can't write to file %s\n", kInverseTableCacheName);
  if (pendingState != 0) return 0;
  say(talk, kCacheDots);
  return 1;
}

}  // namespace

// A fresh table starts without colour hints: those belong to the median cut
// that follows it, never to an earlier image.
int fill_inverse_palette(int index) {
  free_cell_mean_colours();
  if (!allocate_table()) return set_io_error(5332, IoNoMemoryCondition);
  for (int i = 0; i < kInverseTableCells; ++i) backwardTable[i] = static_cast<uint8_t>(index);
  return 1;
}

int build_uniform_inverse_palette(int redLevels, int greenLevels, int blueLevels, int offset) {
  free_cell_mean_colours();
  if (!allocate_table()) {
    set_error("Out of Memory:  can't malloc backwardTable\n");
    return 0;
  }
  const int levels[3] = {redLevels, greenLevels, blueLevels};
  uint8_t nearest[3][kLevels];
  for (int axis = 0; axis < 3; ++axis)
    for (int cell = 0; cell < kLevels; ++cell)
      nearest[axis][cell] = static_cast<uint8_t>(((levels[axis] - 1) * level_value(cell) + 128) / 255);
  for (int r = 0; r < kLevels; ++r)
    for (int g = 0; g < kLevels; ++g)
      for (int b = 0; b < kLevels; ++b) {
        // The palette must be laid out with blue changing fastest, then green, then red. In a 6 by
        // 6 by 6 cube at offset 0, levels 3, 3, 3 give (3 * 6 + 3) * 6 + 3 = 129. Entries above
        // 255 would be cut to a byte.
        int entry = offset + (nearest[0][r] * greenLevels + nearest[1][g]) * blueLevels + nearest[2][b];
        backwardTable[(r << 10) + (g << 5) + b] = static_cast<uint8_t>(entry);
      }
  // The first index after the cube, 216 in that case.
  return offset + redLevels * greenLevels * blueLevels;
}

int build_inverse_palette(int count, const uint8_t* palette, const int32_t* entryFlags,
                          int quiet, int quietDots, int first, int redWeight, int greenWeight,
                          int blueWeight) {
  if (!allocate_table()) return set_io_error(5332, IoNoMemoryCondition);
  if (count > 256) count = 256;
  if (first < 0) first = 0;
  const bool talk = !quiet && !quietDots;
  if (readInverseTableCache && read_cached_table(count, talk)) return 1;
  // An error pending at this point ends the build before any search; a cache that merely does not
  // fit raises none here and the table is computed.
  if (pendingState != PendingNone) return 0;

  // Static, so the arrays take no stack space, but two builds must not run at once.
  static Candidates candidates;
  collect_candidates(candidates, count, palette, entryFlags, first);
  // The search needs at least one candidate to start from; with none, the table keeps its content.
  if (candidates.count > 0) {
    sort_candidates_by_green(candidates);
    CostSource costs;
    costs.c = &candidates;
    costs.weight[0] = redWeight;
    costs.weight[1] = greenWeight;
    costs.weight[2] = blueWeight;
    bool fast = costs.precompute();
    if (progressDisplay) progress_begin("Generating inverse palette");
    say(talk, fast ? "Generating inverse palette" : "(Low on memory)\nGenerating inverse palette slowly");
    for (int k = 0; fast && k < candidates.count; k += 64) {
      if (progressDisplay) progress_step();
      if (talk) std::fputc('.', stderr);
    }
    compute_table(costs, !quietDots, talk);
    // Has to come before the mean colours are freed below, and uses the same weights as the
    // search.
    if (cellMeanColours != nullptr) refine_occupied_cells(candidates, costs.weight);
    say(talk, "\n");
    costs.release();
  }
  free_cell_mean_colours();
  if (writeInverseTableCache) return write_cached_table(talk);
  return 1;
}

void free_inverse_palette() {
  delete[] backwardTable;
  // Reset to null so that a second call does no harm and the next build allocates afresh.
  backwardTable = nullptr;
  free_cell_mean_colours();
}

void free_cell_mean_colours() {
  delete[] cellMeanColours;
  cellMeanColours = nullptr;
}
