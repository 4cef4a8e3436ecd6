// Copying our surfaces (RGB565 or XRGB8888) into the pixel layout of the
// window system's image, with fast paths for the usual layouts.
#pragma once

#include <cstdint>

#include "platform/core/dx_types.h"

namespace fw {

// A destination layout: 2 or 4 bytes a pixel, little-endian, the channel
// masks saying where red, green and blue go (any bits outside them are
// written as zero).
struct TargetFormat {
  int bytesPerPixel = 4;
  std::uint32_t redMask = 0x00FF0000;
  std::uint32_t greenMask = 0x0000FF00;
  std::uint32_t blueMask = 0x000000FF;

  static TargetFormat Xrgb8888() { return {}; }
  static TargetFormat Rgb565() { return {2, 0xF800, 0x07E0, 0x001F}; }
};

// One RGB565 pixel as 0x00RRGGBB, each channel widened by repeating its top
// bits (so 31 becomes 255 and 0 stays 0).
constexpr std::uint32_t Expand565(std::uint16_t p) {
  std::uint32_t r = (p >> 11) & 31u, g = (p >> 5) & 63u, b = p & 31u;
  r = (r << 3) | (r >> 2);
  g = (g << 2) | (g >> 4);
  b = (b << 3) | (b >> 2);
  return (r << 16) | (g << 8) | b;
}

// 0x00RRGGBB to RGB565, keeping the top bits of each channel.
constexpr std::uint16_t Pack565(std::uint32_t rgb) {
  return static_cast<std::uint16_t>(((rgb >> 8) & 0xF800u) | ((rgb >> 5) & 0x07E0u) |
                                    ((rgb >> 3) & 0x001Fu));
}

// Copies the whole of `src` to `dst` (rows `dstPitch` bytes apart), at most
// `maxWidth` x `maxHeight` pixels of it (the destination's size).
void ConvertPixels(const PixelView& src, std::uint8_t* dst, std::int32_t dstPitch,
                   const TargetFormat& format, std::int32_t maxWidth, std::int32_t maxHeight);

}  // namespace fw
