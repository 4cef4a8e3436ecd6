// Tile kernels of the software rasterizer: edge functions walked over 4x4
// blocks (skipped whole when an edge misses them) and 4-pixel rows with
// SSE2, depth test, colour linear on screen for untextured triangles and
// perspective-correct colour and texture coordinates for textured ones,
// nearest or bilinear sampling with wrap addressing, alpha blending, and
// the RGB565 ordered dither. One kernel per shading variant so that the
// inner loop carries no unused work. These are the SSE2 kernels; where the
// processor has AVX2, soft_kernels_avx2.cpp has faster forms of some.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/soft/soft_tile.h"

namespace fw::soft::detail {

namespace {

enum TexMode { kNoTex, kNearest, kLinear };

inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// floor for |x| < 2^31 (SSE2 has no rounding instruction).
inline __m128 Floor(__m128 x) {
  const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
  return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.0f)));
}

// x - floor(x) in [0, 1). Beyond 2^23 a float has no fraction left.
inline __m128 Frac(__m128 x) {
  const __m128 lim = _mm_set1_ps(8388608.0f);
  x = _mm_min_ps(_mm_max_ps(x, _mm_sub_ps(_mm_setzero_ps(), lim)), lim);
  return _mm_sub_ps(x, Floor(x));
}

inline __m128 Channel(__m128i texels, int shift) {
  return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texels, shift), _mm_set1_epi32(255)));
}

inline __m128i Gather(const std::uint32_t* texels, const __m128i idx) {
  alignas(16) std::int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), idx);
  return _mm_setr_epi32(static_cast<int>(texels[i[0]]), static_cast<int>(texels[i[1]]),
                        static_cast<int>(texels[i[2]]), static_cast<int>(texels[i[3]]));
}

// Row-major texel index y*w + x for small non-negative lanes (no SSE2
// 32-bit multiply: 16-bit halves suffice since texture sides are < 2^15).
inline __m128i Index(__m128i x, __m128i y, __m128i w) {
  return _mm_add_epi32(_mm_madd_epi16(y, w), x);
}

struct Texel4 {
  __m128 r, g, b, a;  // 0..255, alpha 0..1
};

template <TexMode Mode>
inline Texel4 Sample(const Texture& tex, __m128 u, __m128 v) {
  const __m128i wI = _mm_set1_epi32(tex.width);
  const __m128i hI = _mm_set1_epi32(tex.height);
  const __m128 wF = _mm_set1_ps(static_cast<float>(tex.width));
  const __m128 hF = _mm_set1_ps(static_cast<float>(tex.height));
  Texel4 out;
  if constexpr (Mode == kNearest) {
    __m128i iu = _mm_cvttps_epi32(_mm_mul_ps(Frac(u), wF));
    __m128i iv = _mm_cvttps_epi32(_mm_mul_ps(Frac(v), hF));
    // Frac(u) * w can round up to w itself.
    const __m128i wm1 = _mm_sub_epi32(wI, _mm_set1_epi32(1));
    const __m128i hm1 = _mm_sub_epi32(hI, _mm_set1_epi32(1));
    iu = Select(_mm_cmpgt_epi32(iu, wm1), wm1, iu);
    iv = Select(_mm_cmpgt_epi32(iv, hm1), hm1, iv);
    const __m128i t = Gather(tex.texels, Index(iu, iv, wI));
    out.r = Channel(t, 16);
    out.g = Channel(t, 8);
    out.b = Channel(t, 0);
    out.a = tex.hasAlpha ? _mm_mul_ps(Channel(t, 24), _mm_set1_ps(1.0f / 255.0f))
                         : _mm_set1_ps(1.0f);
  } else {
    // Texel centres sit at (i + 0.5) / size.
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 su = _mm_sub_ps(_mm_mul_ps(Frac(u), wF), half);
    const __m128 sv = _mm_sub_ps(_mm_mul_ps(Frac(v), hF), half);
    const __m128 fu0 = Floor(su), fv0 = Floor(sv);
    const __m128 au = _mm_sub_ps(su, fu0), av = _mm_sub_ps(sv, fv0);
    __m128i u0 = _mm_cvttps_epi32(fu0), v0 = _mm_cvttps_epi32(fv0);
    const __m128i one = _mm_set1_epi32(1);
    __m128i u1 = _mm_add_epi32(u0, one), v1 = _mm_add_epi32(v0, one);
    const __m128i zero = _mm_setzero_si128();
    u0 = Select(_mm_cmplt_epi32(u0, zero), _mm_sub_epi32(wI, one), u0);
    v0 = Select(_mm_cmplt_epi32(v0, zero), _mm_sub_epi32(hI, one), v0);
    u1 = Select(_mm_cmplt_epi32(u1, wI), u1, zero);
    v1 = Select(_mm_cmplt_epi32(v1, hI), v1, zero);
    const __m128i t00 = Gather(tex.texels, Index(u0, v0, wI));
    const __m128i t10 = Gather(tex.texels, Index(u1, v0, wI));
    const __m128i t01 = Gather(tex.texels, Index(u0, v1, wI));
    const __m128i t11 = Gather(tex.texels, Index(u1, v1, wI));
    auto lerp2 = [&](int shift) {
      const __m128 a = Channel(t00, shift), b = Channel(t10, shift);
      const __m128 c = Channel(t01, shift), d = Channel(t11, shift);
      const __m128 top = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), au));
      const __m128 bottom = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(d, c), au));
      return _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), av));
    };
    out.r = lerp2(16);
    out.g = lerp2(8);
    out.b = lerp2(0);
    out.a = tex.hasAlpha ? _mm_mul_ps(lerp2(24), _mm_set1_ps(1.0f / 255.0f)) : _mm_set1_ps(1.0f);
  }
  return out;
}

inline __m128 Clamp255(__m128 x) {
  return _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(255.0f));
}

// One attribute plane, broadcast once per triangle. Base gives its values
// on the first row of a 4x4 block; At steps down the block's rows.
struct PlaneV {
  __m128 dx, dy;
  float c, cy;
  PlaneV(const Tri& t, int a)
      : dx(_mm_set1_ps(t.Dx(a))), dy(_mm_set1_ps(t.Dy(a))), c(t.C(a)), cy(t.Dy(a)) {}
  __m128 Base(__m128 fx, float fy) const {
    return _mm_add_ps(_mm_set1_ps(c + cy * fy), _mm_mul_ps(dx, fx));
  }
  __m128 At(__m128 base, __m128 row) const { return _mm_add_ps(base, _mm_mul_ps(dy, row)); }
};

// Where a triangle meets a tile: the pixel region, its groups of four
// aligned lanes, and the edge values at the region's first lane.
struct Walk {
  int x0, x1, y0, y1;  // [x0, x1) x [y0, y1)
  int ax0, groups;
  std::int32_t eRow[3], eStepX[3], eStepY[3];
  bool scissor;  // the scissor cut the triangle's bounds inside a group
};

// False when the triangle misses the tile's region.
inline bool SetUpWalk(const Tri& t, const TileRect& r, Walk& w) {
  w.x0 = std::max<int>(t.x0, r.x0);
  w.x1 = std::min<int>(t.x1 + 1, r.x1);
  w.y0 = std::max<int>(t.y0, r.y0);
  w.y1 = std::min<int>(t.y1 + 1, r.y1);
  if (w.x0 >= w.x1 || w.y0 >= w.y1) return false;
  w.ax0 = w.x0 & ~3;  // groups of 4 aligned within the tile
  w.groups = (w.x1 - w.ax0 + 3) >> 2;
  const int span = w.groups * 4;
  for (int k = 0; k < 3; ++k)
    if (!RegionEdge(t, k, w.ax0, w.y0, span, w.y1 - w.y0, w.eRow[k], w.eStepX[k], w.eStepY[k]))
      return false;
  // Lanes left of x0 or right of x1 are outside the triangle's bounds, so
  // the edge test drops them, unless the scissor cut the bounds there.
  w.scissor = ((w.x0 & 3) != 0 && w.x0 > t.x0) || ((w.x1 & 3) != 0 && w.x1 < t.x1 + 1);
  return true;
}

template <TexMode Mode, bool Specular, bool Blend>
void DrawKernel(const Tri& t, const Batch& batch, TileScratch& tile, const TileRect& r) {
  Walk w;
  if (!SetUpWalk(t, r, w)) return;
  const int x0 = w.x0, x1 = w.x1, y0 = w.y0, y1 = w.y1, ax0 = w.ax0, groups = w.groups;
  const std::int32_t* eRow = w.eRow;
  const std::int32_t* eStepX = w.eStepX;
  const std::int32_t* eStepY = w.eStepY;
  // Blocks of 4x4 pixels: a block that some edge misses entirely is
  // skipped with three scalar tests, which is what thin and small
  // triangles mostly meet.
  std::int32_t eBlock[3], eMaxOff[3];
  for (int k = 0; k < 3; ++k) eMaxOff[k] = std::max(eStepX[k], 0) * 3;
  const __m128i s0 = _mm_set1_epi32(4 * eStepX[0]);
  const __m128i s1 = _mm_set1_epi32(4 * eStepX[1]);
  const __m128i s2 = _mm_set1_epi32(4 * eStepX[2]);
  const __m128i ey0 = _mm_set1_epi32(eStepY[0]);
  const __m128i ey1 = _mm_set1_epi32(eStepY[1]);
  const __m128i ey2 = _mm_set1_epi32(eStepY[2]);
  auto laneValues = [](std::int32_t e, std::int32_t a) {
    // (e, e + a, e + 2a, e + 3a) by shifted copies of a
    const __m128i v = _mm_set1_epi32(a);
    const __m128i steps = _mm_add_epi32(_mm_add_epi32(_mm_slli_si128(v, 4), _mm_slli_si128(v, 8)),
                                        _mm_slli_si128(v, 12));
    return _mm_add_epi32(_mm_set1_epi32(e), steps);
  };

  const bool scissor = w.scissor;
  const __m128i xLo = _mm_set1_epi32(x0 - 1), xHi = _mm_set1_epi32(x1);
  const __m128i laneI = _mm_setr_epi32(0, 1, 2, 3);
  const __m128 laneF = _mm_setr_ps(0.5f, 1.5f, 2.5f, 3.5f);
  const __m128i ones = _mm_set1_epi32(-1);

  const bool depthTest = batch.state.depthTest;
  const bool depthWrite = batch.state.depthWrite;
  // Untextured records keep fewer planes, in their own order.
  constexpr bool kTex = Mode != kNoTex;
  const auto at = [](Attr textured, FlatAttr flat) { return kTex ? int{textured} : int{flat}; };
  const PlaneV pZ(t, at(kZ, kFlatZ)), pR(t, at(kR, kFlatR)), pG(t, at(kG, kFlatG));
  const PlaneV pB(t, at(kB, kFlatB)), pA(t, at(kA, kFlatA));
  const PlaneV pQ(t, kQ), pU(t, kU), pV(t, kV), pSR(t, kSR), pSG(t, kSG), pSB(t, kSB);
  const Texture tex = batch.texture;

  for (int by = y0; by < y1; by += 4) {
    const int rows = std::min(4, y1 - by);
    const int dyRows = by - y0;
    for (int k = 0; k < 3; ++k) eBlock[k] = eRow[k] + eStepY[k] * dyRows;
    const std::int32_t eMaxY0 = std::max(eStepY[0], 0) * (rows - 1);
    const std::int32_t eMaxY1 = std::max(eStepY[1], 0) * (rows - 1);
    const std::int32_t eMaxY2 = std::max(eStepY[2], 0) * (rows - 1);
    __m128i b0 = laneValues(eBlock[0], eStepX[0]);
    __m128i b1 = laneValues(eBlock[1], eStepX[1]);
    __m128i b2 = laneValues(eBlock[2], eStepX[2]);
    const float fy = static_cast<float>(by) + 0.5f;
    for (int g = 0; g < groups; ++g, eBlock[0] += 4 * eStepX[0], eBlock[1] += 4 * eStepX[1],
             eBlock[2] += 4 * eStepX[2], b0 = _mm_add_epi32(b0, s0), b1 = _mm_add_epi32(b1, s1),
             b2 = _mm_add_epi32(b2, s2)) {
      if (eBlock[0] + eMaxOff[0] + eMaxY0 < 0 || eBlock[1] + eMaxOff[1] + eMaxY1 < 0 ||
          eBlock[2] + eMaxOff[2] + eMaxY2 < 0)
        continue;
      const int gx = ax0 + 4 * g;
      __m128i laneOut = _mm_setzero_si128();
      if (scissor) {
        const __m128i xs = _mm_add_epi32(_mm_set1_epi32(gx), laneI);
        laneOut = _mm_xor_si128(
            _mm_and_si128(_mm_cmpgt_epi32(xs, xLo), _mm_cmplt_epi32(xs, xHi)), ones);
      }
      const __m128 fx = _mm_add_ps(_mm_set1_ps(static_cast<float>(gx)), laneF);
      const __m128 zBase = pZ.Base(fx, fy), qBase = pQ.Base(fx, fy);
      const __m128 rBase = pR.Base(fx, fy), gBase = pG.Base(fx, fy), bBase = pB.Base(fx, fy);
      __m128i e0 = b0, e1 = b1, e2 = b2;
      const int off = (by - r.ty) * kTileSize + (gx - r.tx);
      std::uint32_t* cp = tile.color.data() + off;
      float* zp = tile.depth + off;
      for (int row = 0; row < rows; ++row, e0 = _mm_add_epi32(e0, ey0), e1 = _mm_add_epi32(e1, ey1),
               e2 = _mm_add_epi32(e2, ey2), cp += kTileSize, zp += kTileSize) {
        const __m128i outside = _mm_or_si128(
            _mm_srai_epi32(_mm_or_si128(e0, _mm_or_si128(e1, e2)), 31), laneOut);
        if (_mm_movemask_ps(_mm_castsi128_ps(outside)) == 15) continue;

        const __m128 rowF = _mm_set1_ps(static_cast<float>(row));
        const __m128 z = pZ.At(zBase, rowF);
        const __m128 zOld = _mm_load_ps(zp);
        __m128 pass = _mm_castsi128_ps(_mm_xor_si128(outside, ones));
        if (depthTest) pass = _mm_and_ps(pass, _mm_cmplt_ps(z, zOld));
        if (_mm_movemask_ps(pass) == 0) continue;

        // Untextured planes are linear on screen; the others are divided
        // by w and need 1/q per pixel.
        __m128 w = _mm_set1_ps(1.0f);
        if constexpr (Mode != kNoTex) w = _mm_div_ps(w, pQ.At(qBase, rowF));
        auto persp = [&](__m128 x) {
          if constexpr (Mode == kNoTex) return x;
          else return _mm_mul_ps(x, w);
        };
        auto attr = [&](const PlaneV& pl, __m128 base) { return persp(pl.At(base, rowF)); };
        auto attrAt = [&](const PlaneV& pl) { return persp(pl.At(pl.Base(fx, fy), rowF)); };
        __m128 cr = attr(pR, rBase), cg = attr(pG, gBase), cb = attr(pB, bBase);
        __m128 alpha = _mm_set1_ps(1.0f);
        if constexpr (Blend) alpha = attrAt(pA);
        if constexpr (Mode != kNoTex) {
          const Texel4 tx = Sample<Mode>(tex, attrAt(pU), attrAt(pV));
          cr = _mm_mul_ps(cr, tx.r);
          cg = _mm_mul_ps(cg, tx.g);
          cb = _mm_mul_ps(cb, tx.b);
          if constexpr (Specular) {
            cr = _mm_add_ps(cr, attrAt(pSR));
            cg = _mm_add_ps(cg, attrAt(pSG));
            cb = _mm_add_ps(cb, attrAt(pSB));
          }
          if constexpr (Blend) alpha = _mm_mul_ps(alpha, tx.a);
        }
        cr = Clamp255(cr);
        cg = Clamp255(cg);
        cb = Clamp255(cb);
        const __m128i cOld = _mm_load_si128(reinterpret_cast<const __m128i*>(cp));
        if constexpr (Blend) {
          alpha = _mm_min_ps(_mm_max_ps(alpha, _mm_setzero_ps()), _mm_set1_ps(1.0f));
          const __m128 dr = Channel(cOld, 16), dg = Channel(cOld, 8), db = Channel(cOld, 0);
          cr = _mm_add_ps(dr, _mm_mul_ps(_mm_sub_ps(cr, dr), alpha));
          cg = _mm_add_ps(dg, _mm_mul_ps(_mm_sub_ps(cg, dg), alpha));
          cb = _mm_add_ps(db, _mm_mul_ps(_mm_sub_ps(cb, db), alpha));
        }
        const __m128i rgb = _mm_or_si128(
            _mm_slli_epi32(_mm_cvtps_epi32(cr), 16),
            _mm_or_si128(_mm_slli_epi32(_mm_cvtps_epi32(cg), 8), _mm_cvtps_epi32(cb)));
        const __m128i passI = _mm_castps_si128(pass);
        _mm_store_si128(reinterpret_cast<__m128i*>(cp), Select(passI, rgb, cOld));
        if (depthWrite) _mm_store_ps(zp, Select(pass, z, zOld));
      }
    }
  }
}

using KernelFn = void (*)(const Tri&, const Batch&, TileScratch&, const TileRect&);

constexpr KernelFn kKernels[kKernelCount] = {
    DrawKernel<kNoTex, false, false>,  DrawKernel<kNoTex, false, true>,
    DrawKernel<kNearest, false, false>, DrawKernel<kNearest, true, false>,
    DrawKernel<kNearest, false, true>, DrawKernel<kNearest, true, true>,
    DrawKernel<kLinear, false, false>, DrawKernel<kLinear, true, false>,
    DrawKernel<kLinear, false, true>,  DrawKernel<kLinear, true, true>,
};



}  // namespace

bool WideKernelsAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();  // this may run before the compiler's own start-up code
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return available;
}

void DrawTriangleInTile(const Tri& tri, const Batch& batch, TileScratch& tile,
                        const TileRect& rect, bool wide) {
  if (tri.kernel == kFlat && wide) {
    DrawFlatAvx2(tri, batch, tile, rect);
    return;
  }
  kKernels[tri.kernel](tri, batch, tile, rect);
}

namespace {

// Four pixels of Dither565; t holds the lanes' thresholds.
inline __m128i Dither4(__m128i c, __m128 t) {
  const __m128 r = Channel(c, 16), g = Channel(c, 8), b = Channel(c, 0);
  const __m128 k5 = _mm_set1_ps(31.0f / 255.0f), k6 = _mm_set1_ps(63.0f / 255.0f);
  const __m128i qr = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(r, k5), t));
  const __m128i qg = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(g, k6), t));
  const __m128i qb = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(b, k5), t));
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(qr, 11), _mm_slli_epi32(qg, 5)), qb);
}

// 32-bit lanes holding 16-bit values to four uint16 (SSE2 packs signed).
inline __m128i Pack16(__m128i v) {
  const __m128i bias = _mm_set1_epi32(0x8000);
  const __m128i p = _mm_packs_epi32(_mm_sub_epi32(v, bias), _mm_setzero_si128());
  return _mm_xor_si128(p, _mm_set1_epi16(static_cast<short>(0x8000)));
}

inline __m128i Widen565(__m128i p) {  // 32-bit lanes of RGB565 to XRGB8888
  const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 11), _mm_set1_epi32(31));
  const __m128i g = _mm_and_si128(_mm_srli_epi32(p, 5), _mm_set1_epi32(63));
  const __m128i b = _mm_and_si128(p, _mm_set1_epi32(31));
  const __m128i r8 = _mm_or_si128(_mm_slli_epi32(r, 3), _mm_srli_epi32(r, 2));
  const __m128i g8 = _mm_or_si128(_mm_slli_epi32(g, 2), _mm_srli_epi32(g, 4));
  const __m128i b8 = _mm_or_si128(_mm_slli_epi32(b, 3), _mm_srli_epi32(b, 2));
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r8, 16), _mm_slli_epi32(g8, 8)), b8);
}

}  // namespace

void Dither565(const std::uint32_t* src, std::uint16_t* dst, int n, int x, int y, bool keep) {
  // Thresholds of this row for lanes starting at x.
  alignas(16) float t[8];
  for (int i = 0; i < 8; ++i)
    t[i] = (static_cast<float>(kBayer[static_cast<std::size_t>(((y & 3) << 2) | ((x + i) & 3))]) +
            0.5f) / 16.0f;
  const __m128 th = _mm_load_ps(t);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i q = Dither4(c, th);
    if (keep) {
      const __m128i old =
          _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i)),
                             _mm_setzero_si128());
      q = Select(_mm_cmpeq_epi32(Widen565(old), c), old, q);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), Pack16(q));
  }
  if (i < n) {  // the same arithmetic on a padded copy keeps the tail identical
    alignas(16) std::uint32_t c4[4] = {0, 0, 0, 0};
    alignas(16) std::uint16_t d4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(c4, src + i, static_cast<std::size_t>(n - i) * 4);
    std::memcpy(d4, dst + i, static_cast<std::size_t>(n - i) * 2);
    __m128i q = Dither4(_mm_load_si128(reinterpret_cast<const __m128i*>(c4)), th);
    if (keep) {
      const __m128i old = _mm_unpacklo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(d4)),
                                             _mm_setzero_si128());
      q = Select(_mm_cmpeq_epi32(Widen565(old),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(c4))),
                 old, q);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d4), Pack16(q));
    std::memcpy(dst + i, d4, static_cast<std::size_t>(n - i) * 2);
  }
}

ClearPattern565 MakeClearPattern565(std::uint32_t clear32) {
  ClearPattern565 p;
  const std::uint32_t row[8] = {clear32, clear32, clear32, clear32,
                                clear32, clear32, clear32, clear32};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      Dither565(row, p.lanes[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)].data(), 8,
                x, y, false);
  return p;
}

void Dither565Over(const std::uint32_t* src, std::uint16_t* dst, int n, int x, int y,
                   std::uint32_t clear32, const ClearPattern565& pattern, bool wide,
                   bool stream) {
  if (wide && n >= 8) {
    Dither565OverAvx2(src, 0, reinterpret_cast<std::uint8_t*>(dst), 0, n, 1, x, y, clear32,
                      pattern, stream);
    return;
  }
  // Runs start every four pixels, so every run has the same phase.
  const __m128i run = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pattern.At(x, y)));
  const __m128i clear = _mm_set1_epi32(static_cast<int>(clear32));
  int i = 0;
  while (i + 4 <= n) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(c, clear)) == 0xFFFF) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), run);
      i += 4;
      continue;
    }
    // Up to the next run of the clear colour in one call.
    int j = i + 4;
    while (j + 4 <= n &&
           _mm_movemask_epi8(_mm_cmpeq_epi32(
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)), clear)) != 0xFFFF)
      j += 4;
    Dither565(src + i, dst + i, j - i, x + i, y, false);
    i = j;
  }
  if (i < n) Dither565(src + i, dst + i, n - i, x + i, y, false);
}

}  // namespace fw::soft::detail
