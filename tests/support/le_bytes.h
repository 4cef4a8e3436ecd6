// Little-endian byte writers for the test files built byte by byte.
#pragma once

#include <cstdint>
#include <vector>

namespace fw::test {

inline void Add16(std::vector<std::uint8_t>& o, std::uint16_t v) {
  o.push_back(static_cast<std::uint8_t>(v));
  o.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Add32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace fw::test
