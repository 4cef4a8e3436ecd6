// Pixel vocabulary shared by every layer that touches pixel memory: the two
// surface formats, a view of pixels owned elsewhere, rectangles, what a
// surface says changed, and the one RGB565 pack and expand. Header only and
// free of SDL, Qt and GL types, so the rasterizer can use it as well.
#pragma once

#include <cstdint>

namespace fw {

// Pixel layouts our surfaces use: 16-bit RGB565 and 32-bit XRGB8888
// (blue in the lowest byte, as uint32 0x00RRGGBB).
enum class PixelFormat : std::uint8_t { RGB565, XRGB8888 };

inline int BytesPerPixel(PixelFormat f) { return f == PixelFormat::RGB565 ? 2 : 4; }

// One RGB565 pixel as 0x00RRGGBB, each channel widened by repeating its top
// bits (so 31 becomes 255 and 0 stays 0). Row loops call it; it is written
// so that the compiler vectorises them.
constexpr std::uint32_t Expand565(std::uint16_t p) {
  const std::uint32_t r = (p >> 11) & 31u, g = (p >> 5) & 63u, b = p & 31u;
  return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// 0x00RRGGBB to RGB565, keeping the top bits of each channel (no dither:
// Expand565 then Pack565 gives back the same 16-bit pixel).
constexpr std::uint16_t Pack565(std::uint32_t rgb) {
  return static_cast<std::uint16_t>(((rgb >> 8) & 0xF800u) | ((rgb >> 5) & 0x07E0u) |
                                    ((rgb >> 3) & 0x001Fu));
}

// A view of pixel memory owned elsewhere (a surface). Valid while its
// surface is locked for drawing, i.e. between flips.
struct PixelView {
  std::uint8_t* data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pitch = 0;  // bytes per row
  PixelFormat format = PixelFormat::XRGB8888;
  // An RGB565 view may come with the XRGB8888 image the screen shows for
  // it (a 16-bit mode on a 24-bit screen): shown[x, y] is always
  // Expand565 of the pixel at [x, y], so that showing the frame needs no
  // conversion. Whoever writes pixels of such a view writes both (the
  // software rasterizer does); a writer that cannot is handed the view
  // without it, and the chain brings the image up to date before showing
  // it. Null: nothing to keep.
  std::uint8_t* shown = nullptr;
  std::int32_t shownPitch = 0;  // bytes per row of shown
};

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct PixelRect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  void Add(const PixelRect& r) {
    if (r.Empty()) return;
    if (Empty()) {
      *this = r;
      return;
    }
    x0 = x0 < r.x0 ? x0 : r.x0;
    y0 = y0 < r.y0 ? y0 : r.y0;
    x1 = x1 > r.x1 ? x1 : r.x1;
    y1 = y1 > r.y1 ? y1 : r.y1;
  }
};

// What may have changed in a surface's pixels since its drawer last had
// them: everything, or at most the rectangle.
struct SurfaceChanges {
  bool all = true;
  PixelRect rect;
};

}  // namespace fw
