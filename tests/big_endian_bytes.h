// Building big-endian files byte by byte in tests: numbers and joined parts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace module_test {

inline std::vector<uint8_t> be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline std::vector<uint8_t> be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace module_test
