// Internal to the software rasterizer: the set-up triangle as the binning
// step leaves it, the per-thread tile buffers, and the tile kernels that
// draw a triangle into one tile. Not part of the public API.
#pragma once

#include <array>
#include <cstdint>

#include "platform/soft/soft_raster.h"

namespace fw::soft::detail {

constexpr int kTileShift = 6;
constexpr int kTileSize = 1 << kTileShift;  // tiles are 64x64 pixels
constexpr int kTilePixels = kTileSize * kTileSize;
// Screen positions are snapped to 1/16 pixel. With the guard band below,
// edge values inside a tile stay far inside int32 range.
constexpr int kSubBits = 4;
constexpr int kSubOne = 1 << kSubBits;
// Screen coordinates stay within this many pixels of the viewport; larger
// triangles are clipped to the band in clip space.
constexpr int kGuardBand = 4096;
constexpr int kMaxViewport = 8192;

// Interpolated attributes, each a plane over the screen, set up four at a
// time. Colours and texture coordinates are stored divided by w
// (perspective-correct); q is 1/w.
enum Attr : int { kZ, kQ, kR, kG, kB, kA, kU, kV, kSR, kSG, kSB, kAttrCount };
constexpr int kAttrSlots = 12;

// Shading variants, one kernel each.
enum Kernel : std::uint8_t {
  kFlat = 0,        // untextured: colour = diffuse + specular
  kFlatBlend,
  kTexNearest,      // texel * diffuse
  kTexNearestSpec,  // texel * diffuse + specular
  kTexNearestBlend,
  kTexNearestSpecBlend,
  kTexLinear,
  kTexLinearSpec,
  kTexLinearBlend,
  kTexLinearSpecBlend,
  kKernelCount
};

struct Tri {
  // Edge k is inside where ec + ea*x + eb*y >= 0 at pixel (x, y); the top-
  // left fill rule is folded into ec.
  std::array<std::int32_t, 3> ea, eb;
  std::array<std::int64_t, 3> ec;
  std::int32_t x0, y0, x1, y1;  // pixel bounds, inclusive, inside the scissor
  std::uint32_t batch;          // index into the pass's batches
  Kernel kernel;
  // Attribute a at pixel centre (x+0.5, y+0.5): c + dx*(x+0.5) + dy*(y+0.5).
  alignas(16) std::array<float, kAttrSlots> c, dx, dy;
};

struct Batch {
  DrawState state;
  Texture texture;  // copied: the caller's Texture may be a temporary
  bool textured = false;
  std::uint32_t firstTri = 0;
  std::uint32_t triCount = 0;
};

// One thread's working copy of a tile: colour as XRGB8888 whatever the
// target, and depth. Stride kTileSize.
struct alignas(64) TileScratch {
  std::array<std::uint32_t, kTilePixels> color;
  std::array<float, kTilePixels> depth;
  bool depthWritten = false;
};

// A tile's pixels that may be touched, absolute target coordinates,
// [x0, x1) x [y0, y1); (tx, ty) is the tile's top-left pixel.
struct TileRect {
  int tx, ty, x0, y0, x1, y1;
};

// Draws one set-up triangle into the tile scratch.
void DrawTriangleInTile(const Tri& tri, const Batch& batch, TileScratch& tile,
                        const TileRect& rect);

// Ordered-dither tables for 8-bit to 5- and 6-bit channels, indexed by the
// 4x4 Bayer position and the 8-bit value.
struct DitherTables {
  DitherTables();
  std::array<std::array<std::uint8_t, 256>, 16> to5;
  std::array<std::array<std::uint8_t, 256>, 16> to6;
  std::uint16_t Pack(std::uint32_t rgb, int x, int y) const {
    const int b = ((y & 3) << 2) | (x & 3);
    return static_cast<std::uint16_t>((to5[b][(rgb >> 16) & 255] << 11) |
                                      (to6[b][(rgb >> 8) & 255] << 5) | to5[b][rgb & 255]);
  }
};

inline std::uint32_t Expand565(std::uint16_t p) {
  const std::uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
  return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

}  // namespace fw::soft::detail
