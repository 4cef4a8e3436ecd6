// Software rasterizer: triangle set-up. A projected triangle becomes a Tri
// record in steps: wind it clockwise (or cull it), bound its pixels by the
// scissor, write its edge functions with the top-left fill rule, solve the
// attribute planes its kernel reads, pick the kernel, and bin it into the
// tiles it may cover. Runs once per triangle on the binning threads; the
// steps are this file's own, so that they compile into the one function.
#include <emmintrin.h>

#include <algorithm>
#include <utility>

#include "platform/soft/soft_raster_impl.h"

namespace fw::soft {

using namespace detail;

namespace {

// The triangle's snapped screen positions (1/16 pixel), wound clockwise.
struct Corners {
  std::int32_t X[3], Y[3];
};

// Pixel bounds, inclusive.
struct Bounds {
  std::int32_t x0, y0, x1, y1;
  bool Empty() const { return x0 > x1 || y0 > y1; }
};

// The doubled area in snapped units squared, once v[1], v[2] and p[1],
// p[2] are swapped where needed to make the triangle clockwise on screen;
// 0 when it is degenerate (it covers no pixel centre) or culled (wound
// counter-clockwise with cullBack).
std::int64_t Wind(const Vertex* v[3], const Projected* p[3], bool cullBack) {
  std::int64_t area = std::int64_t{p[1]->X - p[0]->X} * (p[2]->Y - p[0]->Y) -
                      std::int64_t{p[2]->X - p[0]->X} * (p[1]->Y - p[0]->Y);
  if (area < 0) {
    if (cullBack) return 0;
    std::swap(v[1], v[2]);
    std::swap(p[1], p[2]);
    area = -area;
  }
  return area;
}

// Pixels whose centre (16x + 8) lies within the vertices' extent, inside
// the scissor [sx0, sx1) x [sy0, sy1).
Bounds PixelBounds(const Corners& s, int sx0, int sy0, int sx1, int sy1) {
  const std::int32_t* X = s.X;
  const std::int32_t* Y = s.Y;
  const auto min3 = [](std::int32_t a, std::int32_t b, std::int32_t c) {
    return std::min(a, std::min(b, c));
  };
  const auto max3 = [](std::int32_t a, std::int32_t b, std::int32_t c) {
    return std::max(a, std::max(b, c));
  };
  return Bounds{std::max((min3(X[0], X[1], X[2]) + 7) >> kSubBits, sx0),
                std::max((min3(Y[0], Y[1], Y[2]) + 7) >> kSubBits, sy0),
                std::min((max3(X[0], X[1], X[2]) - 8) >> kSubBits, sx1 - 1),
                std::min((max3(Y[0], Y[1], Y[2]) - 8) >> kSubBits, sy1 - 1)};
}

// Edge i -> j is positive inside: (Xj-Xi)(Py-Yi) - (Yj-Yi)(Px-Xi). Pixels
// exactly on an edge belong to the triangle only for top and left edges
// (screen y down, clockwise): edges going up, or horizontal going right.
// Written out for each edge: a loop over them with (k + 1) % 3 is not
// unrolled, and costs as much as the arithmetic.
template <int I, int J>
inline void SetEdge(Tri& t, const Corners& s) {
  const std::int32_t dx = s.X[J] - s.X[I], dy = s.Y[J] - s.Y[I];
  const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
  const std::int64_t a = -dy, b = dx;
  t.ea[I] = static_cast<std::int32_t>(a * kSubOne);
  t.eb[I] = static_cast<std::int32_t>(b * kSubOne);
  t.ec[I] = a * (kSubOne / 2 - s.X[I]) + b * (kSubOne / 2 - s.Y[I]) - (topLeft ? 0 : 1);
}

void SetEdges(Tri& t, const Corners& s) {
  SetEdge<0, 1>(t, s);
  SetEdge<1, 2>(t, s);
  SetEdge<2, 0>(t, s);
}

// The attributes each vertex gives its kernel, four at a time in the
// order of Attr (textured) or FlatAttr (untextured), into attr[vertex];
// returns how many groups of four the kernel reads. specular: a textured
// vertex has a specular colour.
int VertexAttributes(const Vertex* const v[3], const Projected* const p[3], const Batch& batch,
                     __m128 attr[3][kPlaneGroups], bool& specular) {
  specular = false;
  if (!batch.textured) {
    // Untextured: diffuse plus specular is one colour, linear on screen.
    for (int i = 0; i < 3; ++i) attr[i][0] = _mm_setr_ps(p[i]->z, p[i]->r, p[i]->g, p[i]->b);
    if (!batch.state.blend) return 1;
    for (int i = 0; i < 3; ++i) attr[i][1] = _mm_setr_ps(v[i]->a, 0.0f, 0.0f, 0.0f);
    return 2;
  }
  for (int i = 0; i < 3; ++i) {
    const Vertex& s = *v[i];
    const float q = p[i]->q;
    const float c = 255.0f * q;  // specular as 0..255 over w, added after the texel
    attr[i][0] = _mm_setr_ps(p[i]->z, q, s.r * q, s.g * q);
    attr[i][1] = _mm_setr_ps(s.b * q, s.a * q, s.u * q, s.v * q);
    attr[i][2] = _mm_setr_ps(s.sr * c, s.sg * c, s.sb * c, 0.0f);
    specular = specular || s.sr != 0.0f || s.sg != 0.0f || s.sb != 0.0f;
  }
  return specular ? 3 : 2;
}

// Attribute planes over the snapped positions, four attributes at a time:
// an attribute a with values a0, a1, a2 at the vertices is
// a0 + dx (x - x0) + dy (y - y0), where (dx, dy) solves the 2x2 system
// e1 = a1 - a0 = dx d1x + dy d1y, e2 = a2 - a0 = dx d2x + dy d2y.
void SolvePlanes(Tri& t, const Corners& s, std::int64_t area,
                 const __m128 attr[3][kPlaneGroups], int groups) {
  constexpr float kToPixel = 1.0f / kSubOne;  // snapped units (1/16 pixel) to pixels
  // Vertex 0 in pixels: the plane's origin.
  const float fx0 = static_cast<float>(s.X[0]) * kToPixel;
  const float fy0 = static_cast<float>(s.Y[0]) * kToPixel;
  // The edges from vertex 0 to vertices 1 and 2, in pixels.
  const float d1x = static_cast<float>(s.X[1] - s.X[0]) * kToPixel;
  const float d1y = static_cast<float>(s.Y[1] - s.Y[0]) * kToPixel;
  const float d2x = static_cast<float>(s.X[2] - s.X[0]) * kToPixel;
  const float d2y = static_cast<float>(s.Y[2] - s.Y[0]) * kToPixel;
  // 1 / (d1x d2y - d2x d1y), the system's determinant: the doubled area in
  // pixels (area is in snapped units squared), computed in double.
  const float inv = static_cast<float>(double{kSubOne} * kSubOne / static_cast<double>(area));
  // The inverse matrix: dx = k1 e1 + k2 e2, dy = k3 e1 + k4 e2.
  const __m128 k1 = _mm_set1_ps(d2y * inv), k2 = _mm_set1_ps(-d1y * inv);
  const __m128 k3 = _mm_set1_ps(-d2x * inv), k4 = _mm_set1_ps(d1x * inv);
  // c = a0 - dx x0 - dy y0: the value at screen point (0, 0), so that the
  // kernels read pixel (x, y) at its centre as c + dx (x + 0.5) + dy (y + 0.5).
  const __m128 vx0 = _mm_set1_ps(fx0), vy0 = _mm_set1_ps(fy0);
  for (int g = 0; g < groups; ++g) {
    const __m128 e1 = _mm_sub_ps(attr[1][g], attr[0][g]);
    const __m128 e2 = _mm_sub_ps(attr[2][g], attr[0][g]);
    const __m128 dx = _mm_add_ps(_mm_mul_ps(e1, k1), _mm_mul_ps(e2, k2));
    const __m128 dy = _mm_add_ps(_mm_mul_ps(e1, k3), _mm_mul_ps(e2, k4));
    const __m128 c =
        _mm_sub_ps(attr[0][g], _mm_add_ps(_mm_mul_ps(dx, vx0), _mm_mul_ps(dy, vy0)));
    Planes4& out4 = t.planes[static_cast<std::size_t>(g)];
    _mm_store_ps(out4.c.data(), c);
    _mm_store_ps(out4.dx.data(), dx);
    _mm_store_ps(out4.dy.data(), dy);
  }
}

Kernel KernelFor(const Batch& batch, bool specular) {
  const bool blend = batch.state.blend;
  if (!batch.textured) return blend ? kFlatBlend : kFlat;
  const int base = batch.state.bilinear ? kTexLinear : kTexNearest;
  return static_cast<Kernel>(base + (specular ? 1 : 0) + (blend ? 2 : 0));
}

// Bins set-up triangle t (number index) into every tile of a grid tilesX
// tiles wide that it may cover. A binning step, but run at the end of each
// triangle's set-up: it lives here so that it compiles into Setup.
void AddToTiles(const Tri& t, std::uint32_t index, int tilesX, JobBins& out) {
  const int tx0 = t.x0 >> kTileShift, tx1 = t.x1 >> kTileShift;
  const int ty0 = t.y0 >> kTileShift, ty1 = t.y1 >> kTileShift;
  if (tx0 == tx1 && ty0 == ty1) {
    out.Add(static_cast<std::size_t>(ty0 * tilesX + tx0), index);
    return;
  }
  // Larger triangles skip the tiles of their bounds that they miss.
  for (int ty = ty0; ty <= ty1; ++ty) {
    const std::int64_t py0 = std::max<int>(ty << kTileShift, t.y0);
    const std::int64_t py1 = std::min<int>((ty << kTileShift) + kTileSize - 1, t.y1);
    for (int tx = tx0; tx <= tx1; ++tx) {
      const std::int64_t px0 = std::max<int>(tx << kTileShift, t.x0);
      const std::int64_t px1 = std::min<int>((tx << kTileShift) + kTileSize - 1, t.x1);
      bool miss = false;
      for (std::size_t k = 0; k < 3 && !miss; ++k) {
        const std::int64_t ea = t.ea[k], eb = t.eb[k];
        miss = t.ec[k] + std::max(ea * px0, ea * px1) + std::max(eb * py0, eb * py1) < 0;
      }
      if (!miss) out.Add(static_cast<std::size_t>(ty * tilesX + tx), index);
    }
  }
}

}  // namespace

void RasterContext::Impl::Setup(const Vertex* const in[3], const Projected* const pin[3],
                                std::uint32_t batchIndex, JobBins& out) {
  const Batch& batch = batches[batchIndex];
  const Vertex* v[3] = {in[0], in[1], in[2]};
  const Projected* p[3] = {pin[0], pin[1], pin[2]};
  const std::int64_t area = Wind(v, p, batch.state.cullBack);
  if (area == 0) return;
  const Corners corners{{p[0]->X, p[1]->X, p[2]->X}, {p[0]->Y, p[1]->Y, p[2]->Y}};
  const Bounds box = PixelBounds(corners, sx0, sy0, sx1, sy1);
  if (box.Empty()) return;

  const auto index = static_cast<std::uint32_t>(out.triCount);
  Tri& t = out.NewTri();
  // The scissor is at most 8192 pixels a side.
  t.x0 = static_cast<std::int16_t>(box.x0);
  t.x1 = static_cast<std::int16_t>(box.x1);
  t.y0 = static_cast<std::int16_t>(box.y0);
  t.y1 = static_cast<std::int16_t>(box.y1);
  SetEdges(t, corners);
  __m128 attr[3][kPlaneGroups];  // [vertex][group of four]
  bool specular = false;
  const int groups = VertexAttributes(v, p, batch, attr, specular);
  SolvePlanes(t, corners, area, attr, groups);  // only the planes the kernel reads
  t.kernel = KernelFor(batch, specular);
  t.batch = batchIndex;
  AddToTiles(t, index, tilesX, out);
}

}  // namespace fw::soft
