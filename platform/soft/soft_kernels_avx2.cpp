// AVX2 tile kernels of the software rasterizer, used when the processor has
// AVX2 and FMA (DrawTriangleInTile chooses). They draw the same pixels as
// the SSE2 kernels: coverage comes from the same integer edge functions,
// so only the last bits of the interpolated values can differ.
//
// Most triangles of a detailed mesh are small: where a triangle meets a
// tile in a region at most 16 pixels wide, each row is one or two 8-lane
// chunks, drawn without branches (a row outside the triangle costs one
// pass of arithmetic, a mispredicted skip would cost more). Wider regions
// walk 4x4 blocks and skip those that an edge misses.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "platform/soft/soft_tile.h"

namespace fw::soft::detail {

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace {

// The opaque untextured kernel on 4x4 blocks, two rows at a time.
void DrawFlatBlocks(const Tri& t, const Batch& batch, TileScratch& tile, const TileRect& r,
                    const Walk& w) {
  std::int32_t eMaxOff[3], eBlock[3];
  __m256i eLane[3], eTwoRows[3];
  const __m256i laneX = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
  const __m256i laneY = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  for (int k = 0; k < 3; ++k) {
    eMaxOff[k] = std::max(w.eStepX[k], 0) * 3;
    eLane[k] = _mm256_add_epi32(_mm256_mullo_epi32(laneX, _mm256_set1_epi32(w.eStepX[k])),
                                _mm256_mullo_epi32(laneY, _mm256_set1_epi32(w.eStepY[k])));
    eTwoRows[k] = _mm256_set1_epi32(2 * w.eStepY[k]);
  }
  const __m256 laneF = _mm256_setr_ps(0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f);
  const __m256 rowLane = _mm256_setr_ps(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i xLo = _mm256_set1_epi32(w.x0 - 1), xHi = _mm256_set1_epi32(w.x1);
  const __m256i lowHalf = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);  // outside when set
  const __m256i ones = _mm256_set1_epi32(-1);
  const bool depthTest = batch.state.depthTest;
  const bool depthWrite = batch.state.depthWrite;
  const auto plane = [&t](int a, __m256& dx, __m256& dy, float& c, float& cy) {
    dx = _mm256_set1_ps(t.Dx(a));
    dy = _mm256_set1_ps(t.Dy(a));
    c = t.C(a);
    cy = t.Dy(a);
  };
  __m256 dxZ, dyZ, dxR, dyR, dxG, dyG, dxB, dyB;
  float cZ, cyZ, cR, cyR, cG, cyG, cB, cyB;
  plane(kFlatZ, dxZ, dyZ, cZ, cyZ);
  plane(kFlatR, dxR, dyR, cR, cyR);
  plane(kFlatG, dxG, dyG, cG, cyG);
  plane(kFlatB, dxB, dyB, cB, cyB);
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);

  for (int by = w.y0; by < w.y1; by += 4) {
    const int rows = std::min(4, w.y1 - by);
    const int dyRows = by - w.y0;
    for (int k = 0; k < 3; ++k) eBlock[k] = w.eRow[k] + w.eStepY[k] * dyRows;
    const std::int32_t eMaxY0 = std::max(w.eStepY[0], 0) * (rows - 1);
    const std::int32_t eMaxY1 = std::max(w.eStepY[1], 0) * (rows - 1);
    const std::int32_t eMaxY2 = std::max(w.eStepY[2], 0) * (rows - 1);
    const float fy = static_cast<float>(by) + 0.5f;
    const __m256 rowZ = _mm256_set1_ps(cZ + cyZ * fy), rowR = _mm256_set1_ps(cR + cyR * fy);
    const __m256 rowG = _mm256_set1_ps(cG + cyG * fy), rowB = _mm256_set1_ps(cB + cyB * fy);
    for (int g = 0; g < w.groups; ++g, eBlock[0] += 4 * w.eStepX[0],
             eBlock[1] += 4 * w.eStepX[1], eBlock[2] += 4 * w.eStepX[2]) {
      if (eBlock[0] + eMaxOff[0] + eMaxY0 < 0 || eBlock[1] + eMaxOff[1] + eMaxY1 < 0 ||
          eBlock[2] + eMaxOff[2] + eMaxY2 < 0)
        continue;
      const int gx = w.ax0 + 4 * g;
      __m256i laneOut = _mm256_setzero_si256();
      if (w.scissor) {
        const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(gx), laneX);
        laneOut = _mm256_xor_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(xs, xLo), _mm256_cmpgt_epi32(xHi, xs)), ones);
      }
      const __m256 fx = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(gx)), laneF);
      const __m256 zBase = _mm256_add_ps(rowZ, _mm256_mul_ps(dxZ, fx));
      const __m256 rBase = _mm256_add_ps(rowR, _mm256_mul_ps(dxR, fx));
      const __m256 gBase = _mm256_add_ps(rowG, _mm256_mul_ps(dxG, fx));
      const __m256 bBase = _mm256_add_ps(rowB, _mm256_mul_ps(dxB, fx));
      __m256i e0 = _mm256_add_epi32(_mm256_set1_epi32(eBlock[0]), eLane[0]);
      __m256i e1 = _mm256_add_epi32(_mm256_set1_epi32(eBlock[1]), eLane[1]);
      __m256i e2 = _mm256_add_epi32(_mm256_set1_epi32(eBlock[2]), eLane[2]);
      const int off = (by - r.ty) * kTileSize + (gx - r.tx);
      for (int row = 0; row < rows; row += 2, e0 = _mm256_add_epi32(e0, eTwoRows[0]),
               e1 = _mm256_add_epi32(e1, eTwoRows[1]), e2 = _mm256_add_epi32(e2, eTwoRows[2])) {
        const bool both = row + 1 < rows;
        __m256i outside = _mm256_or_si256(
            _mm256_srai_epi32(_mm256_or_si256(e0, _mm256_or_si256(e1, e2)), 31), laneOut);
        if (!both) outside = _mm256_or_si256(outside, lowHalf);
        if (_mm256_movemask_ps(_mm256_castsi256_ps(outside)) == 0xFF) continue;

        // The second row's lanes read and write the first row's place when
        // there is no second row (they are masked out).
        std::uint32_t* cA = tile.color.data() + off + row * kTileSize;
        std::uint32_t* cB = both ? cA + kTileSize : cA;
        float* zA = tile.depth + off + row * kTileSize;
        float* zB = both ? zA + kTileSize : zA;
        const __m256 rowF = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(row)), rowLane);
        const __m256 z = _mm256_add_ps(zBase, _mm256_mul_ps(dyZ, rowF));
        const __m256 zOld =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(zA)), _mm_load_ps(zB), 1);
        __m256 pass = _mm256_castsi256_ps(_mm256_xor_si256(outside, ones));
        if (depthTest) pass = _mm256_and_ps(pass, _mm256_cmp_ps(z, zOld, _CMP_LT_OS));
        if (_mm256_movemask_ps(pass) == 0) continue;

        const auto channel = [&](__m256 base, __m256 dy) {
          const __m256 c = _mm256_add_ps(base, _mm256_mul_ps(dy, rowF));
          return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(c, zero), top));
        };
        const __m256i rgb = _mm256_or_si256(
            _mm256_slli_epi32(channel(rBase, dyR), 16),
            _mm256_or_si256(_mm256_slli_epi32(channel(gBase, dyG), 8), channel(bBase, dyB)));
        const __m256i cOld = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(cA))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(cB)), 1);
        const __m256i cNew = _mm256_blendv_epi8(cOld, rgb, _mm256_castps_si256(pass));
        _mm_store_si128(reinterpret_cast<__m128i*>(cA), _mm256_castsi256_si128(cNew));
        if (both) _mm_store_si128(reinterpret_cast<__m128i*>(cB), _mm256_extracti128_si256(cNew, 1));
        if (depthWrite) {
          const __m256 zNew = _mm256_blendv_ps(zOld, z, pass);
          _mm_store_ps(zA, _mm256_castps256_ps128(zNew));
          if (both) _mm_store_ps(zB, _mm256_extractf128_ps(zNew, 1));
        }
      }
    }
  }
}

// The opaque untextured kernel for a region [x0, x1) x [y0, y1) at most
// 16 pixels wide: Chunks 8-lane chunks per row from cx, which keeps them
// inside the tile's rows (lanes outside the region are masked, and what
// they load is stored back unchanged).
template <int Chunks>
void DrawFlatRows(const Tri& t, const Batch& batch, TileScratch& tile, const TileRect& r,
                  int x0, int x1, int y0, int y1) {
  constexpr int kSpan = 8 * Chunks;
  const int cx = std::min(x0, r.tx + kTileSize - kSpan);
  // Edge values at the first lane of the first row. An edge that passes
  // over every lane of every row drops out; one that fails everywhere
  // rejects the triangle; what remains fits in int32 (see SetUpWalk).
  __m256i e[3][Chunks], eDown[3];
  for (int k = 0; k < 3; ++k) {
    const std::int64_t c = t.ec[k] + std::int64_t{t.ea[k]} * cx + std::int64_t{t.eb[k]} * y0;
    const std::int64_t dx = std::int64_t{t.ea[k]} * (kSpan - 1);
    const std::int64_t dy = std::int64_t{t.eb[k]} * (y1 - 1 - y0);
    if (c + std::max<std::int64_t>(dx, 0) + std::max<std::int64_t>(dy, 0) < 0) return;
    if (c + std::min<std::int64_t>(dx, 0) + std::min<std::int64_t>(dy, 0) >= 0) {
      for (int j = 0; j < Chunks; ++j) e[k][j] = _mm256_setzero_si256();
      eDown[k] = _mm256_setzero_si256();
      continue;
    }
    const __m256i a = _mm256_set1_epi32(t.ea[k]);
    const __m256i lanes = _mm256_mullo_epi32(a, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    e[k][0] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(c)), lanes);
    for (int j = 1; j < Chunks; ++j)
      e[k][j] = _mm256_add_epi32(e[k][j - 1], _mm256_slli_epi32(a, 3));
    eDown[k] = _mm256_set1_epi32(t.eb[k]);
  }
  // Lanes outside [x0, x1) have their sign bit set here, like an edge
  // that fails.
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i outX[Chunks];
  __m256 fx[Chunks];
  const __m256 laneCentre = _mm256_setr_ps(0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f);
  for (int j = 0; j < Chunks; ++j) {
    const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(cx + 8 * j), laneIndex);
    outX[j] = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(x0), xs),
                              _mm256_cmpgt_epi32(xs, _mm256_set1_epi32(x1 - 1)));
    fx[j] = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(cx + 8 * j)), laneCentre);
  }
  // Attribute a at the lane's pixel centre: (c + dy * fy) + dx * fx, as in
  // the SSE2 kernel.
  const Planes4& p = t.planes[0];  // z, r, g, b
  const __m256 dxZ = _mm256_set1_ps(p.dx[0]), dxR = _mm256_set1_ps(p.dx[1]);
  const __m256 dxG = _mm256_set1_ps(p.dx[2]), dxB = _mm256_set1_ps(p.dx[3]);
  const float cZ = p.c[0], cR = p.c[1], cG = p.c[2], cB = p.c[3];
  const float yZ = p.dy[0], yR = p.dy[1], yG = p.dy[2], yB = p.dy[3];
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  const bool depthTest = batch.state.depthTest;
  const bool depthWrite = batch.state.depthWrite;

  std::uint32_t* cp = tile.color.data() + (y0 - r.ty) * kTileSize + (cx - r.tx);
  float* zp = tile.depth + (y0 - r.ty) * kTileSize + (cx - r.tx);
  for (int y = y0; y < y1; ++y, cp += kTileSize, zp += kTileSize) {
    const float fy = static_cast<float>(y) + 0.5f;
    const __m256 rowZ = _mm256_set1_ps(cZ + yZ * fy), rowR = _mm256_set1_ps(cR + yR * fy);
    const __m256 rowG = _mm256_set1_ps(cG + yG * fy), rowB = _mm256_set1_ps(cB + yB * fy);
    for (int j = 0; j < Chunks; ++j) {
      // Sign bit set: the lane is outside.
      const __m256i out =
          _mm256_or_si256(_mm256_or_si256(e[0][j], e[1][j]), _mm256_or_si256(e[2][j], outX[j]));
      e[0][j] = _mm256_add_epi32(e[0][j], eDown[0]);
      e[1][j] = _mm256_add_epi32(e[1][j], eDown[1]);
      e[2][j] = _mm256_add_epi32(e[2][j], eDown[2]);
      // Wider regions skip chunks that the triangle misses in this row.
      if (Chunks > 99 && _mm256_movemask_ps(_mm256_castsi256_ps(out)) == 0xFF) continue;
      const __m256 z = _mm256_fmadd_ps(dxZ, fx[j], rowZ);
      const __m256 zOld = _mm256_loadu_ps(zp + 8 * j);
      // pass: sign bit set where the pixel is drawn.
      __m256 pass = _mm256_castsi256_ps(_mm256_xor_si256(out, _mm256_set1_epi32(-1)));
      if (depthTest) pass = _mm256_and_ps(pass, _mm256_cmp_ps(z, zOld, _CMP_LT_OS));
      const auto channel = [&](__m256 row, __m256 dx) {
        const __m256 c = _mm256_fmadd_ps(dx, fx[j], row);
        return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(c, zero), top));
      };
      const __m256i rgb = _mm256_or_si256(
          _mm256_slli_epi32(channel(rowR, dxR), 16),
          _mm256_or_si256(_mm256_slli_epi32(channel(rowG, dxG), 8), channel(rowB, dxB)));
      std::uint32_t* c = cp + 8 * j;
      const __m256 cOld = _mm256_loadu_ps(reinterpret_cast<const float*>(c));
      _mm256_storeu_ps(reinterpret_cast<float*>(c),
                       _mm256_blendv_ps(cOld, _mm256_castsi256_ps(rgb), pass));
      if (depthWrite) _mm256_storeu_ps(zp + 8 * j, _mm256_blendv_ps(zOld, z, pass));
    }
  }
}

}  // namespace

void DrawFlatAvx2(const Tri& t, const Batch& batch, TileScratch& tile, const TileRect& r) {
  const int x0 = std::max<int>(t.x0, r.x0), x1 = std::min<int>(t.x1 + 1, r.x1);
  const int y0 = std::max<int>(t.y0, r.y0), y1 = std::min<int>(t.y1 + 1, r.y1);
  if (x0 >= x1 || y0 >= y1) return;
  if (x1 - x0 <= 8) {
    DrawFlatRows<1>(t, batch, tile, r, x0, x1, y0, y1);
  } else if (x1 - x0 <= 16) {
    DrawFlatRows<2>(t, batch, tile, r, x0, x1, y0, y1);
  } else if (x1 - x0 <= 24) {
    DrawFlatRows<3>(t, batch, tile, r, x0, x1, y0, y1);
  } else if (x1 - x0 <= 32) {
    DrawFlatRows<4>(t, batch, tile, r, x0, x1, y0, y1);
  } else {
    Walk w;
    if (SetUpWalk(t, r, w)) DrawFlatBlocks(t, batch, tile, r, w);
  }
}

#pragma GCC pop_options

}  // namespace fw::soft::detail
