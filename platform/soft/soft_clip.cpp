// Software rasterizer: from clip space to the screen. Outcodes against the
// viewport (for rejection) and the planes that are clipped against (near,
// far, a minimum w and the guard band), the projection of a vertex to
// snapped screen positions (the whole queue's at once, on the pool), and
// the clipping of a triangle that a plane cuts (Sutherland-Hodgman), whose
// pieces go to set-up as a fan.
#include <emmintrin.h>

#include <algorithm>

#include "platform/soft/soft_raster_impl.h"

namespace fw::soft {

using namespace detail;

namespace {

Vertex Lerp(const Vertex& a, const Vertex& b, float t) {
  auto l = [t](float x, float y) { return x + (y - x) * t; };
  return Vertex{l(a.x, b.x),   l(a.y, b.y),   l(a.z, b.z),   l(a.w, b.w),   l(a.r, b.r),
                l(a.g, b.g),   l(a.b, b.b),   l(a.a, b.a),   l(a.sr, b.sr), l(a.sg, b.sg),
                l(a.sb, b.sb), l(a.u, b.u),   l(a.v, b.v)};
}

}  // namespace

// Inline: once per vertex, in Project. The eleven comparisons are made
// four at a time, each as a < b (x > w is -x < -w exactly, as negation is
// exact); the lanes' order gives the bits' order.
static_assert(kLeft == 1 && kRight == 2 && kBottom == 4 && kTop == 8 && kNear == 16 &&
                  kFar == 32 && kWMin == 64 && kBandLeft == 128 && kBandRight == 256 &&
                  kBandBottom == 512 && kBandTop == 1024,
              "Outcode's lanes are the outcode bits in order");
inline unsigned RasterContext::Impl::Outcode(const Vertex& p) const {
  const float s = p.x + p.y + p.z + p.w;
  if (!(s - s == 0.0f)) return kNonFinite;
  const float bx = bandX * p.w, by = bandY * p.w;
  // kLeft, kRight, kBottom, kTop.
  const int view = _mm_movemask_ps(
      _mm_cmplt_ps(_mm_setr_ps(p.x, -p.x, p.y, -p.y), _mm_set1_ps(-p.w)));
  // kNear, kFar, kWMin, kBandLeft.
  const int planes = _mm_movemask_ps(
      _mm_cmplt_ps(_mm_setr_ps(p.z, p.w, p.w, p.x), _mm_setr_ps(0.0f, p.z, kMinW, -bx)));
  // kBandRight, kBandBottom, kBandTop.
  const int band = _mm_movemask_ps(
      _mm_cmplt_ps(_mm_setr_ps(-p.x, p.y, -p.y, 0.0f), _mm_setr_ps(-bx, -by, -by, 0.0f)));
  return static_cast<unsigned>(view | planes << 4 | band << 8);
}

RasterContext::Impl::Projected RasterContext::Impl::Project(const Vertex& v,
                                                             bool textured) const {
  Projected p{0, 0, 0, 0, Outcode(v), 0, 0, 0};
  if (!textured) {
    p.r = (v.r + v.sr) * 255.0f;
    p.g = (v.g + v.sg) * 255.0f;
    p.b = (v.b + v.sb) * 255.0f;
  }
  if ((p.code & (kClipBits | kNonFinite)) == 0) {
    p.q = 1.0f / v.w;
    p.z = v.z * p.q;
    p.X = _mm_cvtss_si32(_mm_set_ss((cx + hx * (v.x * p.q)) * kSubOne));
    p.Y = _mm_cvtss_si32(_mm_set_ss((cy - hy * (v.y * p.q)) * kSubOne));
  }
  return p;
}

// Next to Project, which it calls once per vertex.
// Projects every queued vertex: one run over the pool for the whole
// queue rather than one per batch.
void RasterContext::Impl::ProjectQueue() {
  constexpr std::size_t kChunk = 256;
  const int chunks = static_cast<int>((vertCount + kChunk - 1) / kChunk);
  auto run = [&](int job, int) {
    const std::size_t lo = static_cast<std::size_t>(job) * kChunk;
    const std::size_t hi = std::min(vertCount, lo + kChunk);
    // The batch holding vertex lo, then the following ones in turn.
    auto b = std::upper_bound(batches.begin(), batches.end(), lo,
                              [](std::size_t i, const Batch& x) { return i < x.firstVertex; }) -
             1;
    for (std::size_t i = lo; i < hi; ++b) {
      const std::size_t end = std::min<std::size_t>(hi, b->firstVertex + b->vertexCount);
      const Vertex* src = VertexSource(*b);
      for (; i < end; ++i) projected[i] = Project(src[i - b->firstVertex], b->textured);
    }
  };
  if (chunks >= 4 && pool.size() >= 2) {
    pool.Run(chunks, run);
  } else {
    for (int c = 0; c < chunks; ++c) run(c, 0);
  }
}

// Sutherland-Hodgman against the planes that some vertex is outside of.
// A new vertex is always interpolated from the inside end of its edge, so
// an edge shared by two triangles yields the same vertex in both.
void RasterContext::Impl::ClipTriangle(const Vertex& a, const Vertex& b, const Vertex& c,
                                       unsigned planes, std::uint32_t batch, JobBins& out) {
  constexpr int kMax = 3 + kClipPlanes + 1;
  Vertex buf[2][kMax];
  int n = 3;
  buf[0][0] = a;
  buf[0][1] = b;
  buf[0][2] = c;
  int cur = 0;
  for (int p = 0; p < kClipPlanes; ++p) {
    if ((planes & (kNear << p)) == 0) continue;
    auto dist = [this, p](const Vertex& v) {
      switch (p) {
        case 0: return v.z;
        case 1: return v.w - v.z;
        case 2: return v.w - kMinW;
        case 3: return v.x + bandX * v.w;
        case 4: return bandX * v.w - v.x;
        case 5: return v.y + bandY * v.w;
        default: return bandY * v.w - v.y;
      }
    };
    const Vertex* in = buf[cur];
    Vertex* o = buf[cur ^ 1];
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const Vertex& va = in[i];
      const Vertex& vb = in[(i + 1) % n];
      const float da = dist(va), db = dist(vb);
      if (da >= 0) o[m++] = va;
      if ((da >= 0) != (db >= 0)) {
        o[m++] = da >= 0 ? Lerp(va, vb, da / (da - db)) : Lerp(vb, va, db / (db - da));
      }
    }
    n = m;
    cur ^= 1;
    if (n < 3) return;
  }
  const Vertex* poly = buf[cur];
  Projected proj[kMax];
  for (int i = 0; i < n; ++i) {
    // Rounding may leave a new vertex a hair outside a plane; it is on the
    // plane for all purposes here.
    proj[i] = Project(poly[i], batches[batch].textured);
    if ((proj[i].code & (kClipBits | kNonFinite)) != 0) {
      const Vertex& v = poly[i];
      const float q = 1.0f / std::max(v.w, kMinW);
      proj[i].q = q;
      proj[i].z = std::clamp(v.z * q, 0.0f, 1.0f);
      const float sx = std::clamp(v.x * q, -bandX, bandX), sy = std::clamp(v.y * q, -bandY, bandY);
      proj[i].X = _mm_cvtss_si32(_mm_set_ss((cx + hx * sx) * kSubOne));
      proj[i].Y = _mm_cvtss_si32(_mm_set_ss((cy - hy * sy) * kSubOne));
    }
  }
  for (int i = 1; i + 1 < n; ++i) {
    const Vertex* const v[3] = {&poly[0], &poly[i], &poly[i + 1]};
    const Projected* const p[3] = {&proj[0], &proj[i], &proj[i + 1]};
    Setup(v, p, batch, out);
  }
}

}  // namespace fw::soft
