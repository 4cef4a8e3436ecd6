// AVX2 tile kernels of the software rasterizer, used when the processor has
// AVX2 and FMA (DrawTriangleInTile chooses). They draw the same pixels as
// the SSE2 kernels: coverage comes from the same integer edge functions,
// so only the last bits of the interpolated values can differ.
//
// Four kernels, by the width of the region a triangle meets in a tile.
// Most triangles of a detailed mesh are small: up to 4 pixels wide, two
// rows share one 8-lane pass (DrawFlatPairs); up to 8 or 16, each row is
// one or two 8-lane chunks (DrawFlatRows<1>, <2>), drawn without branches
// (a row outside the triangle costs one pass of arithmetic, a mispredicted
// skip would cost more: skipping chunks with no lane inside saved 5% of a
// frame's instructions but no time). In wider regions each row is drawn
// over the span its edges leave (DrawFlatSpans). Each kernel is made
// twice, for batches that test and write depth (opaque ones) and for the
// others, so that the former test no flag per chunk.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "platform/soft/soft_tile.h"

namespace fw::soft::detail {

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace {

// What the flat kernels need of a triangle's planes: depth and colour at
// the centre of a row's lanes are row + dx * fx.
struct FlatPlanes {
  __m256 dxZ, dxR, dxG, dxB;
  float cZ, cR, cG, cB, yZ, yR, yG, yB;
  bool depthTest, depthWrite;
  // zOn: the caller knows that the batch tests and writes depth, so that
  // the kernel it is inlined into tests no flag per chunk.
  FlatPlanes(const Tri& t, const Batch& batch, bool zOn) {
    const Planes4& p = t.planes[0];  // z, r, g, b
    dxZ = _mm256_set1_ps(p.dx[0]), dxR = _mm256_set1_ps(p.dx[1]);
    dxG = _mm256_set1_ps(p.dx[2]), dxB = _mm256_set1_ps(p.dx[3]);
    cZ = p.c[0], cR = p.c[1], cG = p.c[2], cB = p.c[3];
    yZ = p.dy[0], yR = p.dy[1], yG = p.dy[2], yB = p.dy[3];
    depthTest = zOn || batch.state.depthTest;
    depthWrite = zOn || batch.state.depthWrite;
  }
};

// The planes' values (c + dy * fy) at the lanes' rows: one row, as in the
// SSE2 kernel, or each lane its own row (fy per lane).
struct FlatRow {
  __m256 z, r, g, b;
  FlatRow(const FlatPlanes& p, int y) {
    const float fy = static_cast<float>(y) + 0.5f;
    z = _mm256_set1_ps(p.cZ + p.yZ * fy), r = _mm256_set1_ps(p.cR + p.yR * fy);
    g = _mm256_set1_ps(p.cG + p.yG * fy), b = _mm256_set1_ps(p.cB + p.yB * fy);
  }
  FlatRow(const FlatPlanes& p, __m256 fy) {
    const auto at = [fy](float c, float dy) {
      return _mm256_fmadd_ps(_mm256_set1_ps(dy), fy, _mm256_set1_ps(c));
    };
    z = at(p.cZ, p.yZ), r = at(p.cR, p.yR), g = at(p.cG, p.yG), b = at(p.cB, p.yB);
  }
};

// Eight lanes' new colour (XRGB8888) and depth, and which of them are drawn
// (pass, sign bit set): `out` has the sign bit set for lanes outside the
// triangle, fx holds the lanes' centres, zOld the depth they hold.
inline __m256i FlatShade(const FlatPlanes& p, const FlatRow& row, __m256i out, __m256 fx,
                         __m256 zOld, __m256& z, __m256& pass) {
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  z = _mm256_fmadd_ps(p.dxZ, fx, row.z);
  pass = _mm256_castsi256_ps(_mm256_xor_si256(out, _mm256_set1_epi32(-1)));
  if (p.depthTest) pass = _mm256_and_ps(pass, _mm256_cmp_ps(z, zOld, _CMP_LT_OS));
  const auto channel = [&](__m256 base, __m256 dx) {
    const __m256 v = _mm256_fmadd_ps(dx, fx, base);
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(v, zero), top));
  };
  return _mm256_or_si256(
      _mm256_slli_epi32(channel(row.r, p.dxR), 16),
      _mm256_or_si256(_mm256_slli_epi32(channel(row.g, p.dxG), 8), channel(row.b, p.dxB)));
}

// Eight pixels of one row, at c and zp. Lanes that are not drawn are
// stored back as they were.
inline void FlatChunk(const FlatPlanes& p, const FlatRow& row, __m256i out, __m256 fx,
                      std::uint32_t* c, float* zp) {
  const __m256 zOld = _mm256_loadu_ps(zp);
  __m256 z, pass;
  const __m256i rgb = FlatShade(p, row, out, fx, zOld, z, pass);
  const __m256 cOld = _mm256_loadu_ps(reinterpret_cast<const float*>(c));
  _mm256_storeu_ps(reinterpret_cast<float*>(c),
                   _mm256_blendv_ps(cOld, _mm256_castsi256_ps(rgb), pass));
  if (p.depthWrite) _mm256_storeu_ps(zp, _mm256_blendv_ps(zOld, z, pass));
}

// Sign bits set for lanes xs outside [lo, hi].
inline __m256i OutsideRange(__m256i xs, int lo, int hi) {
  return _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(lo), xs),
                         _mm256_cmpgt_epi32(xs, _mm256_set1_epi32(hi)));
}

inline __m256i LaneIndex() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
inline __m256 LaneCentre() {
  return _mm256_setr_ps(0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f);
}

// The opaque untextured kernel for a region at most 4 pixels wide: two
// rows at a time, four lanes each, which halves the passes over the tall
// thin triangles that rings seen edge-on are made of.
template <bool ZOn>
void DrawFlatPairs(const Tri& t, const Batch& batch, TileScratch& tile, const TileRect& r,
                   int x0, int x1, int y0, int y1) {
  const int cx = std::min(x0, r.tx + kTileSize - 4);
  const __m256i laneX = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
  const __m256i laneY = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  __m256i e[3], eDown[3];
  for (int k = 0; k < 3; ++k) {
    std::int32_t c, a, b;
    if (!RegionEdge(t, k, cx, y0, 4, y1 - y0, c, a, b)) return;
    e[k] = _mm256_add_epi32(
        _mm256_set1_epi32(c), _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(a), laneX),
                                               _mm256_mullo_epi32(_mm256_set1_epi32(b), laneY)));
    eDown[k] = _mm256_set1_epi32(2 * b);
  }
  const __m256i outX = OutsideRange(_mm256_add_epi32(_mm256_set1_epi32(cx), laneX), x0, x1 - 1);
  const __m256i secondRow = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
  const __m256 fx = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(cx) + 0.5f),
                                  _mm256_cvtepi32_ps(laneX));
  const __m256 fyLane = _mm256_add_ps(_mm256_set1_ps(0.5f), _mm256_cvtepi32_ps(laneY));
  const FlatPlanes planes(t, batch, ZOn);
  std::uint32_t* cp = tile.color.data() + (y0 - r.ty) * kTileSize + (cx - r.tx);
  float* zp = tile.depth + (y0 - r.ty) * kTileSize + (cx - r.tx);
  for (int y = y0; y < y1; y += 2, cp += 2 * kTileSize, zp += 2 * kTileSize) {
    // Without a second row its lanes are out and read the first row.
    const bool both = y + 1 < y1;
    __m256i out = _mm256_or_si256(_mm256_or_si256(e[0], e[1]), _mm256_or_si256(e[2], outX));
    if (!both) out = _mm256_or_si256(out, secondRow);
    for (int k = 0; k < 3; ++k) e[k] = _mm256_add_epi32(e[k], eDown[k]);
    const int down = both ? kTileSize : 0;
    const FlatRow rows(planes, _mm256_add_ps(_mm256_set1_ps(static_cast<float>(y)), fyLane));
    const __m256 zOld = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(zp)),
                                             _mm_loadu_ps(zp + down), 1);
    __m256 z, pass;
    const __m256i rgb = FlatShade(planes, rows, out, fx, zOld, z, pass);
    const __m256 cOld =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<float*>(cp))),
                             _mm_loadu_ps(reinterpret_cast<float*>(cp + down)), 1);
    const __m256 cNew = _mm256_blendv_ps(cOld, _mm256_castsi256_ps(rgb), pass);
    _mm_storeu_ps(reinterpret_cast<float*>(cp), _mm256_castps256_ps128(cNew));
    if (both) _mm_storeu_ps(reinterpret_cast<float*>(cp + down), _mm256_extractf128_ps(cNew, 1));
    if (planes.depthWrite) {
      const __m256 zNew = _mm256_blendv_ps(zOld, z, pass);
      _mm_storeu_ps(zp, _mm256_castps256_ps128(zNew));
      if (both) _mm_storeu_ps(zp + down, _mm256_extractf128_ps(zNew, 1));
    }
  }
}

// The opaque untextured kernel for a region [x0, x1) x [y0, y1) at most
// 16 pixels wide: Chunks 8-lane chunks per row from cx, which keeps them
// inside the tile's rows (lanes outside the region are masked, and what
// they load is stored back unchanged). No branch per row or chunk.
template <int Chunks, bool ZOn>
void DrawFlatRows(const Tri& t, const Batch& batch, TileScratch& tile, const TileRect& r,
                  int x0, int x1, int y0, int y1) {
  constexpr int kSpan = 8 * Chunks;
  const int cx = std::min(x0, r.tx + kTileSize - kSpan);
  __m256i e[3][Chunks], eDown[3];
  for (int k = 0; k < 3; ++k) {
    std::int32_t c, a, b;
    if (!RegionEdge(t, k, cx, y0, kSpan, y1 - y0, c, a, b)) return;
    const __m256i av = _mm256_set1_epi32(a);
    e[k][0] = _mm256_add_epi32(_mm256_set1_epi32(c), _mm256_mullo_epi32(av, LaneIndex()));
    for (int j = 1; j < Chunks; ++j) e[k][j] = _mm256_add_epi32(e[k][j - 1], _mm256_slli_epi32(av, 3));
    eDown[k] = _mm256_set1_epi32(b);
  }
  // Lanes outside [x0, x1) have their sign bit set here, like an edge
  // that fails.
  __m256i outX[Chunks];
  __m256 fx[Chunks];
  for (int j = 0; j < Chunks; ++j) {
    outX[j] = OutsideRange(_mm256_add_epi32(_mm256_set1_epi32(cx + 8 * j), LaneIndex()), x0, x1 - 1);
    fx[j] = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(cx + 8 * j)), LaneCentre());
  }
  const FlatPlanes planes(t, batch, ZOn);
  std::uint32_t* cp = tile.color.data() + (y0 - r.ty) * kTileSize + (cx - r.tx);
  float* zp = tile.depth + (y0 - r.ty) * kTileSize + (cx - r.tx);
  for (int y = y0; y < y1; ++y, cp += kTileSize, zp += kTileSize) {
    const FlatRow row(planes, y);
    for (int j = 0; j < Chunks; ++j) {
      const __m256i out =
          _mm256_or_si256(_mm256_or_si256(e[0][j], e[1][j]), _mm256_or_si256(e[2][j], outX[j]));
      e[0][j] = _mm256_add_epi32(e[0][j], eDown[0]);
      e[1][j] = _mm256_add_epi32(e[1][j], eDown[1]);
      e[2][j] = _mm256_add_epi32(e[2][j], eDown[2]);
      FlatChunk(planes, row, out, fx[j], cp + 8 * j, zp + 8 * j);
    }
  }
}

// A region's rows, each with the span that the edges leave in it, found
// from where each edge crosses the row (with a pixel to spare at both
// ends; the per-lane edge test decides), and the edges' values for a chunk
// of eight lanes anywhere in the row.
class RowSpans {
 public:
  // False when the triangle misses the region.
  bool Init(const Tri& t, int x0, int x1, int y0, int y1) {
    x0_ = x0, x1_ = x1;
    const int w = x1 - x0;
    for (int k = 0; k < 3; ++k) {
      if (!RegionEdge(t, k, x0, y0, w, y1 - y0, e_[k], a_[k], b_[k])) return false;
      inv_[k] = a_[k] != 0 ? 1.0f / static_cast<float>(a_[k]) : 0.0f;
      laneA_[k] = _mm256_mullo_epi32(_mm256_set1_epi32(a_[k]), LaneIndex());
    }
    return true;
  }
  // Inlined by force (also Outside): with the kernels made twice the
  // compiler stopped inlining them, which cost 3% of a frame of large
  // triangles.
  // The current row's span [first, last] within the region, or false when
  // it is empty; then moves on to the next row.
  [[gnu::always_inline]] bool Span(int& first, int& last) {
    // Edge k is inside from x = -e/a on (a > 0) or up to it (a < 0),
    // counted from x0.
    const float wLast = static_cast<float>(x1_ - x0_ - 1);
    float lo = 0.0f, hi = wLast;
    bool empty = false;
    for (int k = 0; k < 3; ++k) {
      row_[k] = e_[k];
      const float cross = -static_cast<float>(e_[k]) * inv_[k];
      if (a_[k] > 0) lo = std::max(lo, cross);
      if (a_[k] < 0) hi = std::min(hi, cross);
      empty = empty || (a_[k] == 0 && e_[k] < 0);
      e_[k] += b_[k];
    }
    if (empty || lo > hi + 2.0f) return false;
    first = x0_ + std::max(static_cast<int>(std::min(lo, wLast)) - 1, 0);
    last = x0_ + std::min(static_cast<int>(std::max(hi, 0.0f)) + 1, x1_ - x0_ - 1);
    return true;
  }
  // Sign bits set for lanes cx + i outside the triangle, before x or past
  // the region (in the row Span last returned).
  [[gnu::always_inline]] __m256i Outside(int cx, int x) const {
    __m256i out = OutsideRange(_mm256_add_epi32(_mm256_set1_epi32(cx), LaneIndex()), x, x1_ - 1);
    for (int k = 0; k < 3; ++k) {
      const std::int32_t at = row_[k] + a_[k] * (cx - x0_);
      out = _mm256_or_si256(out, _mm256_add_epi32(_mm256_set1_epi32(at), laneA_[k]));
    }
    return out;
  }

 private:
  int x0_ = 0, x1_ = 0;
  std::int32_t e_[3], a_[3], b_[3], row_[3];
  float inv_[3];
  __m256i laneA_[3];
};

// The opaque untextured kernel for wider regions: each row's chunks cover
// only its span, so thin triangles across a tile cost a chunk or two a row.
template <bool ZOn>
void DrawFlatSpans(const Tri& t, const Batch& batch, TileScratch& tile, const TileRect& r,
                   int x0, int x1, int y0, int y1) {
  RowSpans spans;
  if (!spans.Init(t, x0, x1, y0, y1)) return;
  const FlatPlanes planes(t, batch, ZOn);
  const int lastStart = r.tx + kTileSize - 8;  // a chunk's start that stays in the tile's row
  std::uint32_t* cp = tile.color.data() + (y0 - r.ty) * kTileSize - r.tx;
  float* zp = tile.depth + (y0 - r.ty) * kTileSize - r.tx;
  for (int y = y0; y < y1; ++y, cp += kTileSize, zp += kTileSize) {
    int first, last;
    if (!spans.Span(first, last)) continue;
    const FlatRow row(planes, y);
    for (int x = first; x <= last; x += 8) {
      const int cx = std::min(x, lastStart);
      const __m256 fx = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(cx)), LaneCentre());
      FlatChunk(planes, row, spans.Outside(cx, x), fx, cp + cx, zp + cx);
    }
  }
}

}  // namespace

namespace {

template <bool ZOn>
void DrawFlatRegion(const Tri& t, const Batch& batch, TileScratch& tile, const TileRect& r,
                    int x0, int x1, int y0, int y1) {
  if (x1 - x0 <= 4 && y1 - y0 > 1) {
    DrawFlatPairs<ZOn>(t, batch, tile, r, x0, x1, y0, y1);
  } else if (x1 - x0 <= 8) {
    DrawFlatRows<1, ZOn>(t, batch, tile, r, x0, x1, y0, y1);
  } else if (x1 - x0 <= 16) {
    DrawFlatRows<2, ZOn>(t, batch, tile, r, x0, x1, y0, y1);
  } else {
    DrawFlatSpans<ZOn>(t, batch, tile, r, x0, x1, y0, y1);
  }
}

}  // namespace

void DrawFlatAvx2(const Tri& t, const Batch& batch, TileScratch& tile, const TileRect& r) {
  const int x0 = std::max<int>(t.x0, r.x0), x1 = std::min<int>(t.x1 + 1, r.x1);
  const int y0 = std::max<int>(t.y0, r.y0), y1 = std::min<int>(t.y1 + 1, r.y1);
  if (x0 >= x1 || y0 >= y1) return;
  // Opaque faces test and write depth: their kernels are made with both on.
  if (batch.state.depthTest && batch.state.depthWrite) {
    DrawFlatRegion<true>(t, batch, tile, r, x0, x1, y0, y1);
  } else {
    DrawFlatRegion<false>(t, batch, tile, r, x0, x1, y0, y1);
  }
}

#pragma GCC pop_options

// The dither, in integer arithmetic: each channel v with the Bayer value b
// becomes floor((v * levels + f) / 255) for f = 16b + 7. That is
// Dither565's floor(v * levels / 255 + (b + 0.5) / 16) exactly: the two
// differ only by the part of (b + 0.5) / 16 past f / 255, under 1 / 255,
// which cannot carry into the next integer, and the float form lands at
// least 1 / 8160 from an integer, far beyond its rounding. Division by 255
// of a number under 2^16 is (n * 0x8081) >> 23. Sixteen-bit lanes take
// sixteen pixels' green or eight pixels' red and blue in one pass.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {
// The f of each 16-bit lane, [y & 3][x & 3] for pixels from x on row y:
// rb for red and blue of eight pixels side by side (two lanes a pixel),
// g for green in the order _mm256_packus_epi32 leaves two such registers
// (lane j holds a pixel whose place from x is j mod 4, plus a multiple of 4).
struct DitherAdds {
  alignas(32) std::uint16_t rb[4][4][16];
  alignas(32) std::uint16_t g[4][4][16];
  constexpr DitherAdds() : rb{}, g{} {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        for (int j = 0; j < 16; ++j) {
          const auto f = [&](int k) {
            return static_cast<std::uint16_t>(
                16 * kBayer[static_cast<std::size_t>((y << 2) | ((x + k) & 3))] + 7);
          };
          rb[y][x][j] = f(j >> 1);
          g[y][x][j] = f(j & 3);
        }
  }
};
constexpr DitherAdds kDitherAdds;

// What a row from pixel x of row y needs: its f lanes and the clear
// colour's pattern (eight pixels, twice).
struct RowAdds {
  __m256i rb, g, run;
  RowAdds() = default;
  RowAdds(int x, int y, const ClearPattern565& pattern)
      : rb(_mm256_load_si256(reinterpret_cast<const __m256i*>(kDitherAdds.rb[y & 3][x & 3]))),
        g(_mm256_load_si256(reinterpret_cast<const __m256i*>(kDitherAdds.g[y & 3][x & 3]))),
        run(_mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.At(x, y))))) {}
};

// Sixteen XRGB8888 pixels (c0 then c1) to RGB565 in order.
inline __m256i Dither16(__m256i c0, __m256i c1, const RowAdds& f) {
  const __m256i by255 = _mm256_set1_epi16(static_cast<short>(0x8081));
  const auto level = [&](__m256i scaled, __m256i add) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(scaled, add), by255), 7);
  };
  // Bytes times levels, added in pairs: (31 blue, 31 red) in the two
  // halves of each pixel, and 63 green in the low half.
  const __m256i redBlueLevels = _mm256_set1_epi32(0x001F001F);
  const __m256i greenLevels = _mm256_set1_epi32(0x00003F00);
  // Blue + red << 11 with one multiply-add.
  const __m256i redBlue = _mm256_set1_epi32(0x08000001);
  const __m256i rb0 =
      _mm256_madd_epi16(level(_mm256_maddubs_epi16(c0, redBlueLevels), f.rb), redBlue);
  const __m256i rb1 =
      _mm256_madd_epi16(level(_mm256_maddubs_epi16(c1, redBlueLevels), f.rb), redBlue);
  const __m256i g = _mm256_packus_epi32(_mm256_maddubs_epi16(c0, greenLevels),
                                        _mm256_maddubs_epi16(c1, greenLevels));
  const __m256i q = _mm256_or_si256(_mm256_packus_epi32(rb0, rb1),
                                    _mm256_slli_epi16(level(g, f.g), 5));
  // packus works within each 128-bit half: put the halves' parts in order.
  return _mm256_permute4x64_epi64(q, 0xD8);
}

template <bool Stream>
inline void Store8(std::uint16_t* dst, __m128i v) {
  if constexpr (Stream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
  }
}

template <bool Stream>
inline void Store16(std::uint16_t* dst, __m256i v) {
  if constexpr (Stream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(v));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 8), _mm256_extracti128_si256(v, 1));
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
  }
}

template <bool Stream>
void DitherRows(const std::uint32_t* src, int srcStride, std::uint8_t* dst, std::ptrdiff_t pitch,
                int n, int rows, int x, int y, std::uint32_t clear32,
                const ClearPattern565& pattern) {
  const __m256i clear = _mm256_set1_epi32(static_cast<int>(clear32));
  // The rows' four phases, made once: lanes i of every run of a row are at
  // x + 8k + i, so one set serves the whole row.
  RowAdds phase[4];
  for (int k = 0; k < 4; ++k) phase[k] = RowAdds(x, y + k, pattern);
  for (int r = 0; r < rows; ++r, src += srcStride, dst += pitch) {
    auto* out = reinterpret_cast<std::uint16_t*>(dst);
    const RowAdds& f = phase[r & 3];
    const auto sixteen = [&](int i) {
      const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
      const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8));
      const __m256i differ =
          _mm256_or_si256(_mm256_xor_si256(c0, clear), _mm256_xor_si256(c1, clear));
      __m256i q = f.run;
      if (!_mm256_testz_si256(differ, differ)) q = Dither16(c0, c1, f);
      Store16<Stream>(out + i, q);
    };
    if (n == kTileSize) {  // a whole tile row: no loop to run
      sixteen(0), sixteen(16), sixteen(32), sixteen(48);
      continue;
    }
    int i = 0;
    for (; i + 16 <= n; i += 16) sixteen(i);
    if (i + 8 <= n) {
      const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
      __m128i q = _mm256_castsi256_si128(f.run);
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(c0, clear)) != -1)
        q = _mm256_castsi256_si128(Dither16(c0, c0, f));
      Store8<Stream>(out + i, q);
      i += 8;
    }
    if (i < n)
      Dither565Over(src + i, out + i, n - i, x + i, y + r, clear32, pattern, false, false);
  }
}
}  // namespace

void Dither565OverAvx2(const std::uint32_t* src, int srcStride, std::uint8_t* dst,
                       std::ptrdiff_t pitch, int n, int rows, int x, int y,
                       std::uint32_t clear32, const ClearPattern565& pattern, bool stream) {
  // Runs of eight are 16 bytes: streamed where every row's are aligned.
  if (stream && ((reinterpret_cast<std::uintptr_t>(dst) | static_cast<std::uintptr_t>(pitch)) &
                 15) == 0) {
    DitherRows<true>(src, srcStride, dst, pitch, n, rows, x, y, clear32, pattern);
  } else {
    DitherRows<false>(src, srcStride, dst, pitch, n, rows, x, y, clear32, pattern);
  }
}

#pragma GCC pop_options

}  // namespace fw::soft::detail
