// Copying our surfaces (RGB565 or XRGB8888) into the pixel layout of the
// window system's image, with fast paths for the usual layouts.
#pragma once

#include <cstdint>

#include "platform/core/pixels.h"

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

// Copies the whole of `src` to `dst` (rows `dstPitch` bytes apart), at most
// `maxWidth` x `maxHeight` pixels of it (the destination's size).
void ConvertPixels(const PixelView& src, std::uint8_t* dst, std::int32_t dstPitch,
                   const TargetFormat& format, std::int32_t maxWidth, std::int32_t maxHeight);

// Copies `src` scaled to fit `dstWidth` x `dstHeight` with its aspect kept
// (nearest pixel), centred, the rest black: a frame of an emulated mode
// shown in a larger window.
void ScaleConvertPixels(const PixelView& src, std::uint8_t* dst, std::int32_t dstPitch,
                        const TargetFormat& format, std::int32_t dstWidth, std::int32_t dstHeight);
// The same, writing only the picture (AspectFit's rectangle): for a
// destination whose black around it is already there. An empty `src`
// writes nothing.
void ScaleConvertPicture(const PixelView& src, std::uint8_t* dst, std::int32_t dstPitch,
                         const TargetFormat& format, std::int32_t dstWidth,
                         std::int32_t dstHeight);

}  // namespace fw
