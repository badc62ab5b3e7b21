// Stand-ins for image-description settings not yet defined by the driver;
// weak, so the real definitions win as soon as they exist.
#include <cstdint>

__attribute__((weak)) int32_t alphaOption = 0;
__attribute__((weak)) int32_t bandSelection[4] = {};
__attribute__((weak)) int32_t outputFormat = 0;
