// Heckbert's median cut over a histogram of 5 bits a channel.  Boxes are cut
// until there is one per wanted colour; each box gives one colour, and a
// sort criterion plus a swap rule put particular colours (black, white) at
// the palette positions some output formats expect.
#include "median_cut.h"

#include <algorithm>
#include <new>
#include <vector>

#include "inverse_palette.h"
#include "pending.h"

// Both arrays use the cell index (r << 10) | (g << 5) | b with components 0..31. colourHistogram
// holds one pixel count a cell; colourSums holds three sums a cell, at 3 * cell + axis, of the
// full 8-bit components, so a mean is not tied to the 5-bit grid.
uint64_t* colourHistogram = nullptr;
uint64_t* colourSums = nullptr;

namespace {

constexpr int kSide = 32;
constexpr int kMaxColours = 256;
constexpr const char* kNoMemory = "Out of memory during Heckbert quantization.\n";

// Owns every box. The lists below are only pointers into this vector, so it may be resized only
// after release_boxes has cleared them.
std::vector<HeckbertBox> heckbertBoxPool;
HeckbertBox* heckbertBoxes = nullptr;      // in use, newest first
HeckbertBox* heckbertFreeBoxes = nullptr;  // not yet used
HeckbertBox* heckbertFirstBox = nullptr;   // counts every pixel added
int heckbertCoarse = 0;
int heckbertMaxColours = 0;
int heckbertColourCount = 0;
int heckbertOffset = 0;

// Colours of the selection, by box in list order, and each box's palette
// position; valid from selection until the copy.
int32_t selectedRed[kMaxColours], selectedGreen[kMaxColours], selectedBlue[kMaxColours];
int32_t paletteOrder[kMaxColours];

// Cell part of a component, per channel; coarse mode uses only four levels.
uint16_t cellPart[3][256];

inline uint64_t& cell_count(int r, int g, int b) { return colourHistogram[(r << 10) | (g << 5) | b]; }

// Swapping with an empty vector gives the memory back, which clear() need not do. With
// heckbertFirstBox null, heckbert_add_pixels ignores its input and heckbert_select_palette fails
// until heckbert_init_boxes runs again.
void release_boxes() {
  std::vector<HeckbertBox>().swap(heckbertBoxPool);
  heckbertBoxes = heckbertFreeBoxes = heckbertFirstBox = nullptr;
}

bool splittable(const HeckbertBox& b) {
  return b.redMin < b.redMax || b.greenMin < b.greenMax || b.blueMin < b.blueMax;
}

// Tightens the bounds to the counted cells; an empty box keeps its bounds.
void heckbert_shrink_box(HeckbertBox& box) {
  int lo[3] = {kSide, kSide, kSide}, hi[3] = {-1, -1, -1};
  for (int r = box.redMin; r <= box.redMax; ++r)
    for (int g = box.greenMin; g <= box.greenMax; ++g)
      for (int b = box.blueMin; b <= box.blueMax; ++b) {
        if (cell_count(r, g, b) == 0) continue;
        const int at[3] = {r, g, b};
        for (int axis = 0; axis < 3; ++axis) {
          lo[axis] = std::min(lo[axis], at[axis]);
          hi[axis] = std::max(hi[axis], at[axis]);
        }
      }
  if (hi[0] < 0) return;
  box.redMin = lo[0], box.redMax = hi[0];
  box.greenMin = lo[1], box.greenMax = hi[1];
  box.blueMin = lo[2], box.blueMax = hi[2];
}

// The weight deliberately ignores thin boxes in green and blue: their
// factors are comparisons, not extents.
HeckbertBox* heckbert_pick_largest_box() {
  // The first splittable box is taken even at weight 0, so cutting goes on when all the boxes left
  // are thin in green or blue. For example, green 4..5 gives g = 0 and weight 0 whatever the
  // count. On equal weights the box nearer the list head, the newer one, stays chosen.
  HeckbertBox* best = nullptr;
  uint64_t bestWeight = 0;
  for (HeckbertBox* b = heckbertBoxes; b != nullptr; b = b->next) {
    if (!splittable(*b)) continue;
    uint64_t g = b->greenMin + 1 < b->greenMax ? 1 : 0;
    uint64_t bl = b->blueMin + 1 < b->blueMax ? 1 : 0;
    uint64_t weight = static_cast<uint64_t>(b->redMax - b->redMin + 1) * b->count * g * bl;
    if (best == nullptr || weight > bestWeight) best = b, bestWeight = weight;
  }
  return best;
}

HeckbertBox* heckbert_pick_fullest_box() {
  HeckbertBox* best = nullptr;
  for (HeckbertBox* b = heckbertBoxes; b != nullptr; b = b->next)
    if (splittable(*b) && (best == nullptr || b->count > best->count)) best = b;
  return best;
}

// Compares extents weighted 30, 59 and 11: with dr = 20, dg = 10, db = 31 the products are 600,
// 590 and 341, so red is cut. Red must win strictly, and a tie of green and blue goes to blue. For
// a splittable box the chosen axis has lo < hi, which heckbert_split_box depends on.
int split_axis(const HeckbertBox& b) {
  int dr = b.redMax - b.redMin, dg = b.greenMax - b.greenMin, db = b.blueMax - b.blueMin;
  if (30 * dr > 59 * dg && 30 * dr > 11 * db) return 0;
  if (59 * dg > 11 * db) return 1;
  return 2;
}

int32_t* bound_min(HeckbertBox& b, int axis) {
  return axis == 0 ? &b.redMin : axis == 1 ? &b.greenMin : &b.blueMin;
}
int32_t* bound_max(HeckbertBox& b, int axis) {
  return axis == 0 ? &b.redMax : axis == 1 ? &b.greenMax : &b.blueMax;
}

// Cuts the box in two: a box from the free list takes lo..cut-1 and the given box keeps cut..hi.
// The caller must make sure that the free list is not empty and that the box is splittable.
void heckbert_split_box(HeckbertBox& box, int criterion) {
  const int axis = split_axis(box);
  const int lo = *bound_min(box, axis), hi = *bound_max(box, axis);
  uint64_t slice[kSide] = {};
  for (int r = box.redMin; r <= box.redMax; ++r)
    for (int g = box.greenMin; g <= box.greenMax; ++g)
      for (int b = box.blueMin; b <= box.blueMax; ++b)
        slice[axis == 0 ? r : axis == 1 ? g : b] += cell_count(r, g, b);

  int cut = lo;
  if (criterion & 1) {
    cut = (lo + hi) / 2;
  } else {
    // Median cut: the slice that reaches half the count goes to the upper part. With lo = 4 and
    // slices 10, 50, 20, 20, half is 50 and the running sum reaches 60 at slice 5, so slice 4 with
    // 10 pixels goes below and 5..7 with 90 stays above.
    uint64_t half = box.count / 2, running = 0;
    for (cut = lo; cut < hi; ++cut) {
      running += slice[cut];
      if (running >= half) break;
    }
  }
  // Keeps cut within lo+1..hi, so neither part loses its whole range. As a counted box was shrunk
  // earlier, its end slices hold pixels and both parts get some.
  if (cut == lo) cut = lo + 1;
  uint64_t below = 0;
  for (int i = lo; i < cut; ++i) below += slice[i];

  HeckbertBox* fresh = heckbertFreeBoxes;
  // The free list must advance before the box is copied over the fresh one, because the copy
  // overwrites fresh->next; for the same reason both links are set afterwards.
  heckbertFreeBoxes = fresh->next;
  *fresh = box;
  fresh->previous = nullptr;
  fresh->next = heckbertBoxes;
  if (heckbertBoxes != nullptr) heckbertBoxes->previous = fresh;
  heckbertBoxes = fresh;
  *bound_max(*fresh, axis) = cut - 1;
  fresh->count = below;
  *bound_min(box, axis) = cut;
  box.count -= below;
  // Both parts are tightened at once, as the next pick and the next axis choice work from the
  // bounds.
  heckbert_shrink_box(*fresh);
  heckbert_shrink_box(box);
}

// Turns a cell component into 0..255. In coarse mode the cells in use are 0, 10, 21 and 31, which
// become 0, 85, 170 and 255: for 21, (63 + 16) / 31 = 2 and 2 * 85 = 170.
int32_t scale_cell(int32_t c) { return heckbertCoarse ? ((3 * c + 16) / 31) * 85 : c * 255 / 31; }

// Rounds the mean to nearest; coarse mode then snaps it to the nearest multiple of 85, so 127
// gives 85 and 128 gives 170.
int32_t mean_component(uint64_t sum, uint64_t total) {
  if (total == 0) return 0;
  int32_t mean = static_cast<int32_t>((sum + total / 2) / total);
  return heckbertCoarse ? (mean + 42) / 85 * 85 : mean;
}

// One colour per box (components 0..255) and the box's selection key.
void box_colour(const HeckbertBox& b, int selection, int listPosition, int32_t rgb[3], uint64_t& key) {
  // Selections 1 and 2 return with this key, which falls along the list, so sorting by it leaves
  // the newest box first. Only the mean-colour selection replaces it with the pixel count.
  key = static_cast<uint64_t>(255 - listPosition);
  if (selection == 1) {
    rgb[0] = scale_cell((b.redMin + b.redMax) / 2);
    rgb[1] = scale_cell((b.greenMin + b.greenMax) / 2);
    rgb[2] = scale_cell((b.blueMin + b.blueMax) / 2);
    return;
  }
  // Takes the corner of the box nearest the ends of the scale, each axis by itself: 10..20 gives
  // cell 20, hence 164, while 3..12 gives cell 3, hence 24.
  if (selection == 2) {
    rgb[0] = scale_cell(b.redMax >= 16 ? b.redMax : b.redMin);
    rgb[1] = scale_cell(b.greenMax >= 16 ? b.greenMax : b.greenMin);
    rgb[2] = scale_cell(b.blueMax >= 16 ? b.blueMax : b.blueMin);
    return;
  }
  uint64_t total = 0, sum[3] = {};
  for (int r = b.redMin; r <= b.redMax; ++r)
    for (int g = b.greenMin; g <= b.greenMax; ++g)
      for (int bl = b.blueMin; bl <= b.blueMax; ++bl) {
        int cell = (r << 10) | (g << 5) | bl;
        total += colourHistogram[cell];
        for (int axis = 0; axis < 3; ++axis) sum[axis] += colourSums[3 * cell + axis];
      }
  key = total;
  for (int axis = 0; axis < 3; ++axis) rgb[axis] = mean_component(sum[axis], total);
}

// The factors add up to 100, so the result lies in 0..25500; sort criterion 4 subtracts it from
// 25500 and cannot go below zero.
int32_t luminance(int box) { return 30 * selectedRed[box] + 59 * selectedGreen[box] + 11 * selectedBlue[box]; }

void exchange_positions(int32_t* order, int a, int b) { std::swap(order[a], order[b]); }

int position_of(const int32_t* order, int count, int box) {
  for (int i = 0; i < count; ++i)
    if (order[i] == box) return i;
  return 0;
}

void apply_swap_rule(int32_t* order, int count, int rule) {
  if (rule == 0 || count == 0) return;
  int darkPos = 0, brightPos = 0;
  for (int i = 1; i < count; ++i) {
    if (luminance(order[i]) < luminance(order[darkPos])) darkPos = i;
    if (luminance(order[i]) > luminance(order[brightPos])) brightPos = i;
  }
  // The boxes are remembered, not their positions, because the first exchange may move the second
  // box. Under rule 3, {dark, x, bright} becomes {bright, x, dark}; looking the dark box up again
  // finds it at 2 and gives {bright, dark, x}.
  const int darkest = order[darkPos], brightest = order[brightPos];
  if (rule == 1) {
    exchange_positions(order, 0, position_of(order, count, darkest));
    if (count >= 8) exchange_positions(order, 7, position_of(order, count, brightest));
  } else if (rule == 2) {
    exchange_positions(order, 0, position_of(order, count, brightest));
    exchange_positions(order, count - 1, position_of(order, count, darkest));
  } else {
    exchange_positions(order, 0, position_of(order, count, brightest));
    if (count >= 2) exchange_positions(order, 1, position_of(order, count, darkest));
  }
}

// Keys are sorted in descending order: 2 puts the brightest first, 4 the darkest, and 3 compares
// red, then green, then blue. The default keeps the list order.
uint64_t sort_key(int box, int criterion, uint64_t selectionKey, int listPosition) {
  switch (criterion) {
    case 1: return selectionKey;
    case 2: return static_cast<uint64_t>(luminance(box));
    case 3: return static_cast<uint64_t>(selectedRed[box] * 65536 + selectedGreen[box] * 256 + selectedBlue[box]);
    case 4: return static_cast<uint64_t>(25500 - luminance(box));
    default: return static_cast<uint64_t>(255 - listPosition);
  }
}

int check_criteria(int sort, int swap, int selection) {
  if (sort < 0 || sort > 4) return set_error("Illegal palette sort criteria\n");
  if (selection < 0 || selection > 2) return set_error("Illegal palette colour selection criteria\n");
  if (swap < 0 || swap > 3) return set_error("Illegal palette swap criteria\n");
  return 1;
}

// Bit 1 of the criterion (value 2) picks the fullest box instead of the largest; bit 0 makes
// heckbert_split_box cut at the midpoint instead of the median. Cutting stops early when each box
// is down to a single cell, so an image that fills five cells gives at most five colours.
void cut_boxes(int criterion, int limit) {
  int inUse = 1;
  while (heckbertFreeBoxes != nullptr && inUse < limit) {
    HeckbertBox* box = (criterion & 2) ? heckbert_pick_fullest_box() : heckbert_pick_largest_box();
    if (box == nullptr) break;
    heckbert_split_box(*box, criterion);
    ++inUse;
  }
}

// Writes the palette entry of each box to its cells and leaves cells outside the boxes as they
// are. The entry fits a byte, because at most 256 - offset boxes exist and so offset + position
// stays at or below 255.
void fill_initial_table(const std::vector<HeckbertBox*>& boxes, int offset) {
  for (size_t i = 0; i < boxes.size(); ++i) {
    const HeckbertBox& b = *boxes[i];
    uint8_t entry = static_cast<uint8_t>(offset + paletteOrder[i]);
    for (int r = b.redMin; r <= b.redMax; ++r)
      for (int g = b.greenMin; g <= b.greenMax; ++g)
        for (int bl = b.blueMin; bl <= b.blueMax; ++bl) backwardTable[(r << 10) | (g << 5) | bl] = entry;
  }
}

// Kept for the nearest-colour build; without memory it simply is not kept.
void keep_cell_mean_colours() {
  free_cell_mean_colours();
  cellMeanColours = new (std::nothrow) uint8_t[4 * kInverseTableCells];
  if (cellMeanColours == nullptr) return;
  for (int cell = 0; cell < kInverseTableCells; ++cell) {
    uint8_t* mean = cellMeanColours + 4 * cell;
    uint64_t n = colourHistogram[cell];
    for (int axis = 0; axis < 3; ++axis)
      mean[axis] = n == 0 ? 0 : static_cast<uint8_t>((colourSums[3 * cell + axis] + n / 2) / n);
    // The fourth byte tells a counted cell from an empty one, whose mean of 0 would otherwise look
    // like black.
    mean[3] = n != 0;
  }
}

}  // namespace

// Gives both arrays or neither: if one allocation fails, the other is freed too. The contents are
// not cleared here; heckbert_init_boxes does that.
int heckbert_alloc_histogram() {
  if (colourHistogram == nullptr) colourHistogram = new (std::nothrow) uint64_t[kHistogramCells];
  if (colourSums == nullptr) colourSums = new (std::nothrow) uint64_t[3 * kHistogramCells];
  if (colourHistogram == nullptr || colourSums == nullptr) {
    heckbert_free_histogram();
    return set_error(kNoMemory);
  }
  return 1;
}

// Starts a new image and must run before heckbert_add_pixels. The number of colours is clamped to
// 1..256 and is also the pool size: box 0 starts in use and the others form the free list, which
// therefore limits the cuts.
int heckbert_init_boxes(int colours, int coarse) {
  if ((colourHistogram == nullptr || colourSums == nullptr) && !heckbert_alloc_histogram()) return 0;
  colours = std::clamp(colours, 1, kMaxColours);
  release_boxes();
  heckbertBoxPool.resize(colours);
  for (int i = 1; i < colours; ++i) heckbertBoxPool[i].next = i + 1 < colours ? &heckbertBoxPool[i + 1] : nullptr;
  heckbertFreeBoxes = colours > 1 ? &heckbertBoxPool[1] : nullptr;
  heckbertFirstBox = heckbertBoxes = &heckbertBoxPool[0];
  *heckbertFirstBox = HeckbertBox{};
  std::fill(colourHistogram, colourHistogram + kHistogramCells, 0);
  std::fill(colourSums, colourSums + 3 * kHistogramCells, 0);
  heckbertCoarse = coarse != 0;
  heckbertMaxColours = colours;
  // The parts are shifted into place beforehand, so a pixel's cell is three lookups joined by OR.
  // Value 200 gives part 25, or in coarse mode level 3 and part 31.
  for (int v = 0; v < 256; ++v) {
    int c = heckbertCoarse ? ((v >> 6) * 85) >> 3 : v >> 3;
    cellPart[0][v] = static_cast<uint16_t>(c << 10);
    cellPart[1][v] = static_cast<uint16_t>(c << 5);
    cellPart[2][v] = static_cast<uint16_t>(c);
  }
  return 1;
}

// May be called once for each band of rows, as the counts add up. The stride is in pixels, not
// bytes.
void heckbert_add_pixels(const uint8_t* rgbRows, int width, int rows, int stride) {
  if (colourHistogram == nullptr || heckbertFirstBox == nullptr || width <= 0 || rows <= 0) return;
  uint64_t* histogram = colourHistogram;
  uint64_t* sums = colourSums;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* p = rgbRows + static_cast<size_t>(y) * stride * 3;
    for (int x = 0; x < width; ++x, p += 3) {
      int cell = cellPart[0][p[0]] | cellPart[1][p[1]] | cellPart[2][p[2]];
      ++histogram[cell];
      uint64_t* sum = sums + 3 * cell;
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
    }
  }
  // The first box's count must equal the sum of the histogram, since the median search takes half
  // of it as its goal.
  heckbertFirstBox->count += static_cast<uint64_t>(width) * rows;
}

// Runs the whole selection: cut, colour, sort, swap, then the tables. It uses up the boxes, so
// another selection needs heckbert_init_boxes and the pixels again.
int heckbert_select_palette(int splitCriterion, int sortCriterion, int swapCriterion,
                            int selectionCriterion, int freeHistogram, int offset) {
  if (colourHistogram == nullptr || heckbertFirstBox == nullptr)
    return set_error("Median cut selection without a histogram\n");
  // Criterion 0 chooses by palette size: above 32 colours the fullest box at its median, otherwise
  // the largest box at its midpoint. Criterion 4 is how a caller asks for the largest box at its
  // median, which is 0 inside cut_boxes.
  if (splitCriterion == 0) splitCriterion = heckbertMaxColours > 32 ? 2 : 1;
  else if (splitCriterion == 4) splitCriterion = 0;
  // Checked before any box is changed, so after a refusal the call can be repeated with other
  // criteria.
  if (!check_criteria(sortCriterion, swapCriterion, selectionCriterion)) return 0;
  heckbertOffset = std::clamp(offset, 0, kMaxColours - 1);

  heckbert_shrink_box(*heckbertFirstBox);
  cut_boxes(splitCriterion, kMaxColours - heckbertOffset);

  std::vector<HeckbertBox*> boxes;
  for (HeckbertBox* b = heckbertBoxes; b != nullptr; b = b->next) boxes.push_back(b);
  const int count = static_cast<int>(boxes.size());
  uint64_t keys[kMaxColours] = {};
  for (int i = 0; i < count; ++i) {
    int32_t rgb[3];
    uint64_t selectionKey;
    box_colour(*boxes[i], selectionCriterion, i, rgb, selectionKey);
    selectedRed[i] = rgb[0];
    selectedGreen[i] = rgb[1];
    selectedBlue[i] = rgb[2];
    keys[i] = selectionKey;
  }
  for (int i = 0; i < count; ++i) keys[i] = sort_key(i, sortCriterion, keys[i], i);
  int32_t order[kMaxColours];
  for (int i = 0; i < count; ++i) order[i] = i;
  sort_by_key_desc(count, keys, order);
  apply_swap_rule(order, count, swapCriterion);
  // Inverts the order: order {2, 0, 1} puts box 2 at position 0, so paletteOrder becomes {1, 2,
  // 0}.
  for (int position = 0; position < count; ++position) paletteOrder[order[position]] = position;
  heckbertColourCount = count;

  // The order of these steps matters: the box entries overwrite what fill_inverse_palette leaves
  // in the table, they need the boxes still in the pool, and the cell means need the histogram.
  int made = fill_inverse_palette(heckbertOffset);
  if (made) fill_initial_table(boxes, heckbertOffset);
  if (made && !heckbertCoarse) keep_cell_mean_colours();
  release_boxes();
  if (freeHistogram) heckbert_free_histogram();
  return made;
}

// Writes each colour at its position relative to `palette`. heckbertOffset is not added here,
// although the table entries include it.
int heckbert_copy_palette(int32_t* countOut, uint8_t* palette) {
  const int room = kMaxColours - heckbertOffset;
  const int count = std::min(heckbertColourCount, room);
  for (int i = 0; i < count; ++i) {
    if (selectedRed[i] > 255 || selectedGreen[i] > 255 || selectedBlue[i] > 255) {
      *countOut = 0;
      return set_error("One of the colours returned by Heckbert is too big\n");
    }
    uint8_t* entry = palette + 3 * paletteOrder[i];
    entry[0] = static_cast<uint8_t>(selectedRed[i]);
    entry[1] = static_cast<uint8_t>(selectedGreen[i]);
    entry[2] = static_cast<uint8_t>(selectedBlue[i]);
  }
  *countOut = count;
  // The selection can be copied once; a second call reports 0 colours.
  heckbertColourCount = 0;
  return 1;
}

void heckbert_free_histogram() {
  release_boxes();
  delete[] colourHistogram;
  delete[] colourSums;
  colourHistogram = nullptr;
  colourSums = nullptr;
}

// Shell sort that moves only the indices in `order`, which must hold valid ones on entry; the keys
// stay put. Keys {5, 9, 7} turn {0, 1, 2} into {1, 2, 0}. Equal keys may change their relative
// order.
void sort_by_key_desc(int count, const uint64_t* keys, int32_t* order) {
  for (int gap = count / 2; gap > 0; gap /= 2)
    for (int i = gap; i < count; ++i)
      for (int j = i - gap; j >= 0 && keys[order[j]] < keys[order[j + gap]]; j -= gap)
        std::swap(order[j], order[j + gap]);
}
