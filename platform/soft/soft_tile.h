// Internal to the software rasterizer: the set-up triangle as the binning
// step leaves it, the per-thread tile buffers, and the tile kernels that
// draw a triangle into one tile. Not part of the public API.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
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
// time. For textured triangles colours and texture coordinates are stored
// divided by w (perspective-correct) and q is 1/w; untextured triangles
// interpolate colour linearly on screen, which needs no divide per pixel,
// and keep only depth, colour and (when blended) alpha, so that their
// record's planes fit in the cache line after its edges.
enum Attr : int { kZ, kQ, kR, kG, kB, kA, kU, kV, kSR, kSG, kSB, kAttrCount };
enum FlatAttr : int { kFlatZ, kFlatR, kFlatG, kFlatB, kFlatA, kFlatAttrCount };
constexpr int kPlaneGroups = 3;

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

// Four attributes' planes: attribute i at pixel centre (x+0.5, y+0.5) is
// c[i] + dx[i]*(x+0.5) + dy[i]*(y+0.5).
struct alignas(16) Planes4 {
  std::array<float, 4> c, dx, dy;
};

// A set-up triangle: 64 bytes of edges and bounds, then its planes.
struct alignas(64) Tri {
  // Edge k is inside where ec + ea*x + eb*y >= 0 at pixel (x, y); the top-
  // left fill rule is folded into ec.
  std::array<std::int64_t, 3> ec;
  std::array<std::int32_t, 3> ea, eb;
  std::int16_t x0, y0, x1, y1;  // pixel bounds, inclusive, inside the scissor
  std::uint32_t batch;          // index into the pass's batches
  Kernel kernel;
  // Attribute a (an Attr, or a FlatAttr for untextured kernels) is in
  // group a / 4, lane a % 4.
  std::array<Planes4, kPlaneGroups> planes;

  float C(int a) const { return planes[static_cast<std::size_t>(a >> 2)].c[static_cast<std::size_t>(a & 3)]; }
  float Dx(int a) const { return planes[static_cast<std::size_t>(a >> 2)].dx[static_cast<std::size_t>(a & 3)]; }
  float Dy(int a) const { return planes[static_cast<std::size_t>(a >> 2)].dy[static_cast<std::size_t>(a & 3)]; }
};
static_assert(offsetof(Tri, planes) == 64, "the edges and bounds fill the first cache line");

struct Batch {
  DrawState state;
  Texture texture;  // copied: the caller's Texture may be a temporary
  bool textured = false;
  std::uint32_t firstTri = 0;
  std::uint32_t triCount = 0;
  std::uint32_t firstVertex = 0;  // the batch's indices count from here
  std::uint32_t vertexCount = 0;
  // The caller's vertices and indices when they were not copied (valid
  // until End); else the batch's vertices are the queue's from firstVertex
  // on and its indices the queue's from firstIndex on.
  const Vertex* external = nullptr;
  const std::uint32_t* externalIndices = nullptr;
  std::uint32_t firstIndex = 0;
};

// One thread's working copy of a tile's colour, as XRGB8888 whatever the
// target, and the tile's depth block, drawn in place (the depth buffer is
// tile-major, so the block is contiguous). Stride kTileSize.
struct alignas(64) TileScratch {
  std::array<std::uint32_t, kTilePixels> color;
  float* depth = nullptr;
};

// A tile's pixels that may be touched, absolute target coordinates,
// [x0, x1) x [y0, y1); (tx, ty) is the tile's top-left pixel.
struct TileRect {
  int tx, ty, x0, y0, x1, y1;
};

// An edge's value at a region's first pixel, or false when it fails over
// the whole span x 0..w-1, y 0..h-1 from there. An edge that passes over
// all of it drops out (value, steps 0). What remains fits in int32, since
// the edge crosses the region: its values there are within the edge's
// steps times the region's size.
inline bool RegionEdge(const Tri& t, int k, int x0, int y0, int w, int h, std::int32_t& value,
                       std::int32_t& a, std::int32_t& b) {
  const std::int64_t c = t.ec[k] + std::int64_t{t.ea[k]} * x0 + std::int64_t{t.eb[k]} * y0;
  const std::int64_t dx = std::int64_t{t.ea[k]} * (w - 1);
  const std::int64_t dy = std::int64_t{t.eb[k]} * (h - 1);
  if (c + std::max<std::int64_t>(dx, 0) + std::max<std::int64_t>(dy, 0) < 0) return false;
  if (c + std::min<std::int64_t>(dx, 0) + std::min<std::int64_t>(dy, 0) >= 0) {
    value = a = b = 0;
    return true;
  }
  value = static_cast<std::int32_t>(c);
  a = t.ea[k];
  b = t.eb[k];
  return true;
}

// Draws one set-up triangle into the tile scratch; wide: with the AVX2
// kernels where there is one for the triangle's shading (only when the
// processor has them, see WideKernelsAvailable).
void DrawTriangleInTile(const Tri& tri, const Batch& batch, TileScratch& tile,
                        const TileRect& rect, bool wide);

// The AVX2 kernels (soft_kernels_avx2.cpp), for processors that have AVX2
// and FMA: opaque untextured triangles, drawn by one of four kernels chosen
// by the width of the region the triangle meets in the tile.
void DrawFlatAvx2(const Tri& tri, const Batch& batch, TileScratch& tile, const TileRect& rect);

// Whether this processor has AVX2 and FMA.
bool WideKernelsAvailable();

// The 4x4 ordered-dither (Bayer) values, [(y & 3) * 4 + (x & 3)].
inline constexpr std::array<int, 16> kBayer = {0, 8, 2, 10, 12, 4, 14, 6,
                                               3, 11, 1, 9, 15, 7, 13, 5};

// Writes n XRGB8888 pixels as RGB565 with 4x4 ordered dithering; (x, y)
// is the first pixel's place on the target, which picks the thresholds.
// Each channel becomes floor(v * levels / 255 + (b + 0.5) / 16) for the
// Bayer value b: never a full step from the exact value, and 0 and 255 map
// to the ends. With keep, a pixel whose new colour equals the widened old
// value stays as it is, so that untouched pixels never drift.
void Dither565(const std::uint32_t* src, std::uint16_t* dst, int n, int x, int y, bool keep);
// The dithered form of a clear colour, which repeats every four pixels and
// rows: eight pixels from a pixel x of row y are At(x, y)[0..7].
struct alignas(16) ClearPattern565 {
  std::array<std::array<std::array<std::uint16_t, 8>, 4>, 4> lanes{};  // [y & 3][x & 3]
  const std::uint16_t* At(int x, int y) const {
    return lanes[static_cast<std::size_t>(y & 3)][static_cast<std::size_t>(x & 3)].data();
  }
};
ClearPattern565 MakeClearPattern565(std::uint32_t clear32);

// Dither565 without keep for pixels drawn over the clear colour clear32
// (pattern: its dithered form): each run of pixels still holding it takes
// the pattern instead of the arithmetic, with the same result. Most of a
// drawn tile is background.
// wide: sixteen pixels at a time with AVX2 (only where the processor has
// it); stream: with wide, stores that bypass the cache where dst is
// 16-byte aligned (the caller ends with _mm_sfence).
void Dither565Over(const std::uint32_t* src, std::uint16_t* dst, int n, int x, int y,
                   std::uint32_t clear32, const ClearPattern565& pattern, bool wide,
                   bool stream);
// Dither565Over with AVX2 for rows rows of n pixels from (x, y): row r is
// read at src + r * srcStride and written at dst + r * pitch (bytes).
void Dither565OverAvx2(const std::uint32_t* src, int srcStride, std::uint8_t* dst,
                       std::ptrdiff_t pitch, int n, int rows, int x, int y,
                       std::uint32_t clear32, const ClearPattern565& pattern, bool stream);

}  // namespace fw::soft::detail
