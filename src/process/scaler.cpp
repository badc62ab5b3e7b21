#include "scaler.h"

#include "pending.h"

int scaler_letter_supported(char letter) {
  return letter == 'a' || letter == 'b' || letter == 'c' || letter == 'd' || letter == 'g';
}

Scaler* create_scaler(int, int, int32_t, int32_t, int32_t, int32_t, int32_t) {
  set_error("Resampling not available yet\n");
  return nullptr;
}

int scale_line(const uint8_t*, uint8_t*, Scaler*) { return 0; }

void destroy_scaler(Scaler* scaler) { delete scaler; }

void scale_row_horizontal(const uint8_t*, uint8_t*, Scaler*) {}

int scale_rows_vertical(uint8_t*, Scaler*) { return 0; }
