#include "gamma.h"

#include "pending.h"

uint8_t* inputGammaTable = nullptr;
uint8_t* outputGammaTable = nullptr;

int build_input_gamma_table(double x, int) {
  return x == 0 ? 1 : set_error("Gamma tables not available yet\n");
}
int build_output_gamma_table(double x, int) {
  return x == 0 ? 1 : set_error("Gamma tables not available yet\n");
}
void gamma_correct_palette(uint8_t*, int, double) { set_error("Gamma tables not available yet\n"); }
void build_gamma_level_ramp(uint8_t*, int, int, double, int) {
  set_error("Gamma tables not available yet\n");
}
void apply_gamma_table(uint8_t*, int, int) {}
