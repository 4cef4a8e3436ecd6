// Records and constants of the object layer, and the plain pixel view that
// surfaces hand to renderers. No SDL, Qt or GL types appear here.
#pragma once

#include <cstdint>

namespace fw {

// An opaque window handle, as the toolkit and the display back-end share it.
using WindowHandle = std::int64_t;
constexpr WindowHandle kNoWindow = 0;

// Cooperative levels.
constexpr std::int32_t DDSCL_FULLSCREEN = 1;
constexpr std::int32_t DDSCL_NORMAL = 8;
constexpr std::int32_t DDSCL_EXCLUSIVE = 16;

// Surface description flags (which members of DDSURFACEDESC2 are valid).
constexpr std::int32_t DDSD_CAPS = 0x1;
constexpr std::int32_t DDSD_HEIGHT = 0x2;
constexpr std::int32_t DDSD_WIDTH = 0x4;
constexpr std::int32_t DDSD_PITCH = 0x8;
constexpr std::int32_t DDSD_BACKBUFFERCOUNT = 0x20;
constexpr std::int32_t DDSD_REFRESHRATE = 0x40000;
constexpr std::int32_t DDSD_PIXELFORMAT = 0x1000;

// Surface capabilities.
constexpr std::int32_t DDSCAPS_BACKBUFFER = 0x4;
constexpr std::int32_t DDSCAPS_COMPLEX = 0x8;
constexpr std::int32_t DDSCAPS_FLIP = 0x10;
constexpr std::int32_t DDSCAPS_FRONTBUFFER = 0x20;
constexpr std::int32_t DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr std::int32_t DDSCAPS_3DDEVICE = 0x2000;

// Pixel format flags.
constexpr std::int32_t DDPF_RGB = 0x40;

// Flip flags.
constexpr std::int32_t DDFLIP_WAIT = 1;

struct DDSCAPS2 {
  std::int32_t lCaps = 0;
  std::int32_t lCaps2 = 0;
  std::int32_t lCaps3 = 0;
  std::int32_t lCaps4 = 0;
};

struct DDPIXELFORMAT {
  std::int32_t lFlags = 0;
  std::int32_t lRGBBitCount = 0;
  std::int32_t lRBitMask = 0;
  std::int32_t lGBitMask = 0;
  std::int32_t lBBitMask = 0;
  std::int32_t lRGBAlphaBitMask = 0;
};

struct DDSURFACEDESC2 {
  std::int32_t lFlags = 0;
  std::int32_t lHeight = 0;
  std::int32_t lWidth = 0;
  std::int32_t lPitch = 0;
  std::int32_t lBackBufferCount = 0;
  std::int32_t lRefreshRate = 0;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
};

// Retained-mode constants.
constexpr std::int32_t D3DRMRENDER_UNLITFLAT = 128;
constexpr std::int32_t D3DRMRENDER_GOURAUD = 137;
constexpr std::int32_t D3DRMTEXTURE_NEAREST = 0;
constexpr std::int32_t D3DRMTEXTURE_LINEAR = 1;
constexpr std::int32_t D3DRMRENDERMODE_BLENDEDTRANSPARENCY = 1;
constexpr std::int32_t D3DRMLIGHT_AMBIENT = 0;
constexpr std::int32_t D3DRMLIGHT_POINT = 1;
constexpr std::int32_t D3DRMCLEAR_TARGET = 1;
constexpr std::int32_t D3DRMCLEAR_ZBUFFER = 2;
constexpr std::int32_t D3DRMCLEAR_ALL = 3;
constexpr std::int32_t D3DRMLOAD_FROMFILE = 0;

// Pixel layouts our surfaces use: 16-bit RGB565 and 32-bit XRGB8888
// (blue in the lowest byte, as uint32 0x00RRGGBB).
enum class PixelFormat : std::uint8_t { RGB565, XRGB8888 };

inline int BytesPerPixel(PixelFormat f) { return f == PixelFormat::RGB565 ? 2 : 4; }

// A view of pixel memory owned elsewhere (a surface). Valid while its
// surface is locked for drawing, i.e. between flips.
struct PixelView {
  std::uint8_t* data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pitch = 0;  // bytes per row
  PixelFormat format = PixelFormat::XRGB8888;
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

// Packed colour with red in the low byte, as surfaces take it.
constexpr std::int32_t PackRGB(int r, int g, int b) { return r | (g << 8) | (b << 16); }

}  // namespace fw
