// Where a frame of an emulated mode goes in a larger window: the largest
// rectangle of the frame's shape that fits, centred; what is left around it
// is shown black. One rule for every presenting path (the software scaler,
// the OpenGL copy), so that both show the frame in the same place.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace fw {

struct FitRect {
  int x = 0, y = 0;          // top left, in the window (rows from the top)
  int width = 0, height = 0;
};

// `frameWidth` x `frameHeight` fitted into `windowWidth` x `windowHeight`
// with its aspect kept. An empty window or frame gives an empty rectangle.
inline FitRect AspectFit(int frameWidth, int frameHeight, int windowWidth, int windowHeight) {
  if (frameWidth <= 0 || frameHeight <= 0 || windowWidth <= 0 || windowHeight <= 0) return {};
  std::int64_t w = windowWidth, h = windowHeight;
  if (static_cast<std::int64_t>(frameWidth) * windowHeight <=
      static_cast<std::int64_t>(windowWidth) * frameHeight)
    w = std::max<std::int64_t>(1, static_cast<std::int64_t>(frameWidth) * windowHeight / frameHeight);
  else
    h = std::max<std::int64_t>(1, static_cast<std::int64_t>(frameHeight) * windowWidth / frameWidth);
  return FitRect{static_cast<int>((windowWidth - w) / 2), static_cast<int>((windowHeight - h) / 2),
                 static_cast<int>(w), static_cast<int>(h)};
}

// What a window of `windowWidth` x `windowHeight` shows beside `picture`
// (an AspectFit of it): the bands above, below, left and right of it, in
// that order, rows from the top. A band the picture leaves no room for is
// empty (zero width or height); together they cover every pixel of the
// window outside the picture once.
inline std::array<FitRect, 4> AspectBands(const FitRect& picture, int windowWidth,
                                          int windowHeight) {
  const int right = picture.x + picture.width;
  const int bottom = picture.y + picture.height;
  return {FitRect{0, 0, windowWidth, picture.y},
          FitRect{0, bottom, windowWidth, windowHeight - bottom},
          FitRect{0, picture.y, picture.x, picture.height},
          FitRect{right, picture.y, windowWidth - right, picture.height}};
}

}  // namespace fw
