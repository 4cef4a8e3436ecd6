// The full-screen window's icon, drawn in code: 16 colours, 32 x 32 and
// 16 x 16 pixels. Four rings round a square logo, like the picture itself.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace fw {

struct IconImage {
  int size = 0;
  std::vector<std::uint8_t> indices;  // size * size palette indices, rows top to bottom
};

// The 16 colours, as 0x00RRGGBB.
const std::array<std::uint32_t, 16>& IconPalette();
// The icon at `size` pixels square (32 or 16; any size works).
IconImage DrawIcon(int size);

}  // namespace fw
