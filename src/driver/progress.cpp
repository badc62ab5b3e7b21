// Progress of a pass: a line of dots on standard error, the time left once
// the wait looks longer than half a minute, and with --& a labelled bar
// drawn with cursor sequences when standard error is a terminal.
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pipeline.h"
#include "settings.h"

// Turns the rows finished in a pass into dots, bar steps and an estimate of the time left, all on
// standard error. progress_pass_start clears the pass state and fixes how many rows earn a dot.
// progress_band then adds up rows, and whenever the total goes past that number it advances the
// bar, prints a dot and, in a writing pass, may renew the estimate. The bands work on one shared
// pass record, so the start call must come first. The bar's own step count outlives a pass and
// goes back to zero only in progress_begin.
int32_t dotsPerPass = 40;

namespace {

constexpr int kTimeFieldColumn = 56;
constexpr uint32_t kLongWaitSeconds = 30;

// The bar's place on an 80-column screen, counted from 1 as the cursor
// sequences count.
constexpr int kBarRow = 13;
constexpr int kLabelRow = 14;
constexpr int kBarColumn = 27;
constexpr int kBarCells = 28;
constexpr int kBarSteps = 100;

struct Clock {
  int64_t seconds = 0;
  int64_t milliseconds = 0;
};

Clock now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return {tv.tv_sec, tv.tv_usec / 1000};
}

int64_t hundredths_between(const Clock& from, const Clock& to) {
  return ((to.seconds - from.seconds) * 1000 + to.milliseconds - from.milliseconds) / 10;
}

struct PassProgress {
  uint32_t rowsPerDot = 1;
  uint32_t accumulator = 0;
  uint32_t height = 0;
  bool writing = false;
  int32_t dotsPrinted = 0;
  bool timeLeftShown = false;
  Clock start;
  Clock lastEstimate;
};
PassProgress pass;

int barStep = 0;

bool bar_drawn() { return progressDisplay != 0 && isatty(STDERR_FILENO); }

void estimate_time_left(int32_t rowsDone) {
  // The third dot decides: if the estimate is not over the limit then, timeLeftShown stays false
  // and later dots make none.
  if (pass.dotsPrinted != 3 && !pass.timeLeftShown) return;
  pass.lastEstimate = now();
  // 64 bits: a tall image times a long run overflows 32.
  const int64_t hundredths = hundredths_between(pass.start, pass.lastEstimate);
  const auto elapsed = static_cast<uint64_t>(std::max<int64_t>(0, hundredths));
  const uint64_t done = rowsDone > 0 ? static_cast<uint64_t>(rowsDone) : 1;
  // With height 1000 and 100 rows done in 500 hundredths, whole is 5000 and (4500 + 50) / 100
  // gives 45 seconds. Taking at least elapsed keeps the unsigned subtraction below from wrapping
  // when rowsDone is above the height.
  const uint64_t whole = std::max(uint64_t{pass.height} * elapsed / done, elapsed);
  const auto seconds = static_cast<uint32_t>(std::min<uint64_t>((whole - elapsed + 50) / 100, UINT32_MAX));
  if (pass.dotsPrinted == 3 && seconds > kLongWaitSeconds && !noTimeLeft) pass.timeLeftShown = true;
  if (pass.timeLeftShown) show_time_left(seconds);
}

}  // namespace

void progress_pass_start(int32_t height, bool writingPass) {
  pass = PassProgress{};
  pass.height = height > 0 ? static_cast<uint32_t>(height) : 0;
  const uint32_t dots = dotsPerPass > 0 ? static_cast<uint32_t>(dotsPerPass) : 40;
  // Rounds to the nearest: 1000 rows and 40 dots give 1020 / 40 = 25. The minimum of 1 below keeps
  // the loop in progress_band from running forever on a short image.
  pass.rowsPerDot = (pass.height + dots / 2) / dots;
  if (pass.rowsPerDot < 1) pass.rowsPerDot = 1;
  pass.writing = writingPass;
  pass.start = now();
  pass.lastEstimate = pass.start;
}

void progress_band(int32_t rows, int32_t firstRow) {
  pass.accumulator += rows > 0 ? static_cast<uint32_t>(rows) : 0;
  while (pass.accumulator > pass.rowsPerDot) {
    pass.accumulator -= pass.rowsPerDot;
    if (progressDisplay) progress_step();
    if (quiet) continue;
    std::fputc('.', stderr);
    std::fflush(stderr);
    if (!pass.writing) continue;
    pass.dotsPrinted++;
    estimate_time_left(firstRow + rows);
  }
}

void progress_pass_end() {
  if (!pass.timeLeftShown || quiet) return;
  // Leaves the elapsed time up to the last estimate on the line, in place of the time left.
  show_time_left(static_cast<uint32_t>(hundredths_between(pass.start, pass.lastEstimate) / 100));
}

void show_time_left(uint32_t seconds) {
  // Zero blanks the field. The limit, 18:12:15, keeps the hours to two digits and the field to ten
  // characters.
  if (seconds > 65535) seconds = 0;
  char field[16];
  if (seconds == 0)
    std::snprintf(field, sizeof field, "%10s", "");
  else
    std::snprintf(field, sizeof field, "(%02u:%02u:%02u)", seconds / 3600, (seconds % 3600) / 60,
                  seconds % 60);
  const int pad = pass.dotsPrinted < kTimeFieldColumn ? kTimeFieldColumn - pass.dotsPrinted : 0;
  char line[160];
  int length = 0;
  for (int i = 0; i < pad; i++) line[length++] = ' ';
  std::memcpy(line + length, field, 10);
  length += 10;
  // Backing over padding and field puts the cursor right behind the last dot, where the next one
  // belongs.
  for (int i = 0; i < pad + 10; i++) line[length++] = '\b';
  std::fwrite(line, 1, static_cast<size_t>(length), stderr);
  std::fflush(stderr);
}

void progress_begin(const char* label) {
  barStep = 0;
  if (!bar_drawn()) return;
  char cells[kBarCells + 1];
  std::snprintf(cells, sizeof cells, "%-*.*s", kBarCells, kBarCells, label);
  std::fprintf(stderr, "\0337\033[1;37;40m\033[%d;%dH%s\033[%d;%dH%*s\033[0m\0338", kLabelRow,
               kBarColumn, cells, kBarRow, kBarColumn, kBarCells, "");
  std::fflush(stderr);
}

void progress_step() {
  barStep++;
  if (barStep >= kBarSteps || !bar_drawn()) return;
  static const char* const kShades[4] = {"\u2591", "\u2592", "\u2593", "\u2588"};
  // Step 5 draws shade 1 in column 27 + 5 / 4 = 28. ESC 7 and ESC 8 save and restore the cursor,
  // so the line of dots goes on undisturbed.
  std::fprintf(stderr, "\0337\033[1;37;40m\033[%d;%dH%s\033[0m\0338", kBarRow, kBarColumn + barStep / 4,
               kShades[barStep % 4]);
  std::fflush(stderr);
}
