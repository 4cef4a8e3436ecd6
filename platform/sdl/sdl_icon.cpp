// The window icon: drawn from a few circles so both sizes come from one
// description.
#include "platform/sdl/sdl_icon.h"

#include <cmath>

namespace fw {

const std::array<std::uint32_t, 16>& IconPalette() {
  // The classic 16-colour set: black, dark and bright primaries, greys, white.
  static constexpr std::array<std::uint32_t, 16> kPalette = {
      0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
      0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  return kPalette;
}

IconImage DrawIcon(int size) {
  IconImage icon;
  icon.size = size;
  icon.indices.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 4);
  // Ring radii as fractions of half the size, outermost first, with their colours
  // (red, green, blue, yellow: the light's colour walk).
  struct Ring { double outer, inner; std::uint8_t colour; };
  constexpr Ring kRings[] = {{1.00, 0.84, 9}, {0.78, 0.62, 10}, {0.56, 0.42, 12}, {0.36, 0.24, 11}};
  const double half = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double dx = (x + 0.5 - half) / half, dy = (y + 0.5 - half) / half;
      const double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t c = r > 1.0 ? 0 : 4;  // black outside, dark blue inside
      for (const Ring& ring : kRings)
        if (r <= ring.outer && r > ring.inner) c = ring.colour;
      // The logo: a white square in the middle.
      if (std::abs(dx) < 0.16 && std::abs(dy) < 0.16) c = 15;
      icon.indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) +
                   static_cast<std::size_t>(x)] = c;
    }
  }
  return icon;
}

}  // namespace fw
