// A rectangle of picture pixels and its part inside a frame, shared by the
// GL renderer's files. Internal to platform/gl.
#pragma once

#include <algorithm>
#include <cstdint>

namespace fw::gl {

struct Rect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool Empty() const { return w <= 0 || h <= 0; }
};

inline Rect Intersect(Rect r, std::int32_t width, std::int32_t height) {
  const std::int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  const std::int32_t x1 = std::min(r.x + r.w, width), y1 = std::min(r.y + r.h, height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace fw::gl
