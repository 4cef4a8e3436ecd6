// Records and constants of the object layer. The pixel vocabulary that
// surfaces hand to renderers is in pixels.h. No SDL, Qt or GL types appear
// here.
#pragma once

#include <cstdint>

#include "platform/core/pixels.h"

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

// The 3D devices' identifiers, as Direct3D7's enumeration lists them and
// CreateDeviceFromSurface takes them: our software rasterizer, and OpenGL.
inline constexpr char IID_IDirect3DRGBDevice[] = "IID_IDirect3DRGBDevice";
inline constexpr char IID_IDirect3DHALDevice[] = "IID_IDirect3DHALDevice";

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

// Packed colour with red in the low byte, as surfaces take it.
constexpr std::int32_t PackRGB(int r, int g, int b) { return r | (g << 8) | (b << 16); }

}  // namespace fw
