// Tests of the software rasterizer on small scenes with known pixels, in
// 16 and 32 bits: coverage and the fill rule, depth, clipping, culling,
// texture sampling, perspective, blending, dithering and thread-count
// independence.
#include <gtest/gtest.h>
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/soft/soft_pool.h"
#include "platform/soft/soft_raster.h"
#include "platform/soft/soft_tile.h"

namespace {

using fw::PixelFormat;
using fw::SurfaceChanges;
using fw::soft::DrawState;
using fw::soft::RasterContext;
using fw::soft::Texture;
using fw::soft::Vertex;

constexpr std::uint32_t kSentinel32 = 0xA5123456u;
constexpr std::uint16_t kSentinel16 = 0x5A5Au;

// A pixel buffer with a margin of sentinel rows and columns around the
// target, so that a write outside the target or its pitch shows.
class Canvas {
 public:
  Canvas(int w, int h, PixelFormat f) : w_(w), h_(h), f_(f) {
    bpp_ = fw::BytesPerPixel(f);
    pitch_ = (w + 2 * kMargin) * bpp_;
    mem_.resize(static_cast<std::size_t>(pitch_) * (h + 2 * kMargin));
    FillSentinel();
  }
  void FillSentinel() {
    for (int y = -kMargin; y < h_ + kMargin; ++y)
      for (int x = -kMargin; x < w_ + kMargin; ++x) Set(x, y, Sentinel());
  }
  fw::PixelView View() {
    return fw::PixelView{Addr(0, 0), w_, h_, pitch_, f_};
  }
  std::uint32_t Sentinel() const { return f_ == PixelFormat::XRGB8888 ? kSentinel32 : kSentinel16; }
  // Raw pixel value (0x00RRGGBB or RGB565), margins included.
  std::uint32_t Raw(int x, int y) const {
    const std::uint8_t* p = Addr(x, y);
    if (f_ == PixelFormat::XRGB8888) {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  void Set(int x, int y, std::uint32_t v) {
    std::uint8_t* p = Addr(x, y);
    if (f_ == PixelFormat::XRGB8888) {
      std::memcpy(p, &v, 4);
    } else {
      const auto s = static_cast<std::uint16_t>(v);
      std::memcpy(p, &s, 2);
    }
  }
  // The colour as 0x00RRGGBB; RGB565 widened by bit replication.
  std::uint32_t Rgb(int x, int y) const {
    const std::uint32_t v = Raw(x, y);
    if (f_ == PixelFormat::XRGB8888) return v & 0xFFFFFFu;
    const std::uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
  }
  bool MarginsIntact() const {
    for (int y = -kMargin; y < h_ + kMargin; ++y)
      for (int x = -kMargin; x < w_ + kMargin; ++x)
        if ((x < 0 || y < 0 || x >= w_ || y >= h_) && Raw(x, y) != Sentinel()) return false;
    return true;
  }
  int width() const { return w_; }
  int height() const { return h_; }
  PixelFormat format() const { return f_; }
  const std::vector<std::uint8_t>& bytes() const { return mem_; }

 private:
  static constexpr int kMargin = 3;
  std::uint8_t* Addr(int x, int y) {
    return mem_.data() + static_cast<std::ptrdiff_t>(y + kMargin) * pitch_ + (x + kMargin) * bpp_;
  }
  const std::uint8_t* Addr(int x, int y) const {
    return mem_.data() + static_cast<std::ptrdiff_t>(y + kMargin) * pitch_ + (x + kMargin) * bpp_;
  }
  int w_, h_, bpp_, pitch_;
  PixelFormat f_;
  std::vector<std::uint8_t> mem_;
};

std::string FormatName(PixelFormat f) { return f == PixelFormat::RGB565 ? "565" : "8888"; }

// A vertex at screen position (sx, sy) of a viewport (vx, vy, vw, vh),
// with depth z/w = z, scaled by w (the same point on screen).
Vertex At(float sx, float sy, float z, int vw, int vh, int vx = 0, int vy = 0, float w = 1.0f) {
  const float nx = (sx - static_cast<float>(vx)) * 2.0f / static_cast<float>(vw) - 1.0f;
  const float ny = 1.0f - (sy - static_cast<float>(vy)) * 2.0f / static_cast<float>(vh);
  Vertex v{};
  v.x = nx * w;
  v.y = ny * w;
  v.z = z * w;
  v.w = w;
  v.r = v.g = v.b = v.a = 1.0f;
  return v;
}

Vertex Colored(Vertex v, float r, float g, float b, float a = 1.0f) {
  v.r = r;
  v.g = g;
  v.b = b;
  v.a = a;
  return v;
}

// Two-sided states: opaque, and blended without writing depth.
std::pair<DrawState, DrawState> OpaqueAndBlended() {
  DrawState opaque, blended;
  opaque.cullBack = blended.cullBack = false;
  blended.blend = true;
  blended.depthWrite = false;
  return {opaque, blended};
}

// A batch's indices in two halves, whole triangles in each.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> Halves(
    const std::vector<std::uint32_t>& idx) {
  const auto half = static_cast<std::ptrdiff_t>(idx.size() / 6 * 3);
  return {{idx.begin(), idx.begin() + half}, {idx.begin() + half, idx.end()}};
}

// Small triangles of random colour and alpha scattered over the viewport
// (vx, vy, vw, vh), appended to v and idx.
struct Scatter {
  int count;
  float maxSize;  // a triangle spans up to 1 + maxSize pixels
  float spread;   // its centre lies in this share of the viewport's width
  bool flat;      // one depth for its three corners, else a depth for each
};
void ScatterTriangles(std::mt19937& rng, const Scatter& sc, int vx, int vy, int vw, int vh,
                      std::vector<Vertex>& v, std::vector<std::uint32_t>& idx) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < sc.count; ++i) {
    const float size = 1.0f + sc.maxSize * unit(rng) * unit(rng);
    const float cx = vx + unit(rng) * sc.spread * vw, cy = vy + unit(rng) * vh;
    const float flatZ = sc.flat ? 0.05f + 0.9f * unit(rng) : 0.0f;
    for (int j = 0; j < 3; ++j) {
      const float x = cx + size * (unit(rng) - 0.5f), y = cy + size * (unit(rng) - 0.5f);
      const float z = sc.flat ? flatZ : 0.05f + 0.9f * unit(rng);
      v.push_back(Colored(At(x, y, z, vw, vh, vx, vy), unit(rng), unit(rng), unit(rng),
                          0.3f + 0.7f * unit(rng)));
    }
    const auto first = static_cast<std::uint32_t>(v.size() - 3);
    idx.insert(idx.end(), {first, first + 1, first + 2});
  }
}

// Draws one frame: optional clear, then the triangles.
void Frame(RasterContext& ctx, Canvas& c, const std::vector<Vertex>& v,
           const std::vector<std::uint32_t>& idx, const DrawState& s, bool clear = true,
           std::uint32_t clearRgb = 0) {
  ctx.Begin(c.View(), 0, 0, c.width(), c.height());
  if (clear) ctx.Clear(true, clearRgb, true);
  ctx.DrawTriangles(v, idx, s);
  ctx.End();
}

// Each case in both target formats, through the AVX2 kernels and through
// the SSE2 ones that other processors use.
class BothFormats : public ::testing::TestWithParam<std::tuple<PixelFormat, bool>> {
 protected:
  void SetUp() override {
    if (std::get<1>(GetParam()) && !RasterContext::WideKernelsAvailable())
      GTEST_SKIP() << "no AVX2 on this processor";
  }
  static PixelFormat Format() { return std::get<0>(GetParam()); }
  // A context with these kernels.
  static fw::soft::RasterOptions Kernels(int threads) {
    return {threads, std::get<1>(GetParam())};
  }
};

// A grid of quads split into triangles along both diagonals, drawn one
// triangle per frame: every pixel inside is covered exactly once. One mesh
// has jittered sub-pixel vertices; the other has every vertex on a pixel
// centre, so that whole rows and diagonals of centres lie exactly on
// shared edges and only the fill rule decides.
TEST_P(BothFormats, SharedEdgesCoverEachPixelExactlyOnce) {
  struct Mesh {
    const char* name;
    float origin, jitter;
  };
  const int W = 72, H = 48;
  for (const Mesh& m : {Mesh{"jittered", 0.0f, 2.0f}, Mesh{"on centres", 0.5f, 0.0f}}) {
    Canvas c(W, H, Format());
    RasterContext ctx(Kernels(1));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(-m.jitter, m.jitter);
    const int nx = 6, ny = 4;
    const float cw = static_cast<float>(W) / nx, ch = static_cast<float>(H) / ny;  // 12 x 12
    std::vector<Vertex> verts;
    for (int j = 0; j <= ny; ++j) {
      for (int i = 0; i <= nx; ++i) {
        float x = m.origin + cw * static_cast<float>(i), y = m.origin + ch * static_cast<float>(j);
        if (i > 0 && i < nx) x += jitter(rng);
        if (j > 0 && j < ny) y += jitter(rng);
        verts.push_back(At(x, y, 0.5f, W, H));
      }
    }
    std::vector<std::uint32_t> tris;
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const auto a = static_cast<std::uint32_t>(j * (nx + 1) + i), b = a + 1;
        const auto d = a + static_cast<std::uint32_t>(nx + 1), e = d + 1;
        if ((i + j) % 2 == 0) {
          tris.insert(tris.end(), {a, b, e, a, e, d});  // clockwise on screen
        } else {
          tris.insert(tris.end(), {a, b, d, b, e, d});
        }
      }
    }
    std::vector<int> count(static_cast<std::size_t>(W * H), 0);
    for (std::size_t t = 0; t < tris.size(); t += 3) {
      Frame(ctx, c, verts, {tris[t], tris[t + 1], tris[t + 2]}, DrawState{});
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) count[static_cast<std::size_t>(y * W + x)] += c.Rgb(x, y) != 0;
    }
    // Shifted by half a pixel, the mesh's top and left border runs through
    // the first row and column of centres, which its top-left edges keep.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        ASSERT_EQ(count[static_cast<std::size_t>(y * W + x)], 1) << m.name << " pixel " << x << "," << y;
    EXPECT_TRUE(c.MarginsIntact());
  }
}

// Two triangles sharing a diagonal cover every pixel of the viewport,
// whatever the viewport's place in the buffer, and nothing outside it.
TEST_P(BothFormats, FullViewportPairCoversTheViewportOnly) {
  struct Case {
    int vx, vy, vw, vh;
  };
  for (const Case& k : {Case{0, 0, 67, 41}, Case{3, 5, 50, 29}, Case{1, 0, 66, 41},
                        Case{-10, -7, 60, 30}, Case{20, 12, 80, 60}}) {
    Canvas c(67, 41, Format());
    RasterContext ctx(Kernels(3));
    // The viewport's corners in clip space: bottom-left, bottom-right,
    // top-right, top-left.
    std::vector<Vertex> v;
    for (const auto& [x, y] : {std::pair{-1.0f, -1.0f}, std::pair{1.0f, -1.0f},
                               std::pair{1.0f, 1.0f}, std::pair{-1.0f, 1.0f}}) {
      Vertex p{};
      p.x = x, p.y = y, p.z = 0.5f, p.w = 1;
      v.push_back(Colored(p, 0, 1, 0));
    }
    ctx.Begin(c.View(), k.vx, k.vy, k.vw, k.vh);
    ctx.DrawTriangles(v, std::vector<std::uint32_t>{0, 3, 2, 0, 2, 1}, DrawState{});
    ctx.End();
    for (int y = 0; y < c.height(); ++y) {
      for (int x = 0; x < c.width(); ++x) {
        const bool inside = x >= k.vx && x < k.vx + k.vw && y >= k.vy && y < k.vy + k.vh;
        if (inside) {
          ASSERT_EQ(c.Rgb(x, y), 0x00FF00u) << x << "," << y << " viewport " << k.vx;
        } else {
          ASSERT_EQ(c.Raw(x, y), c.Sentinel()) << x << "," << y << " viewport " << k.vx;
        }
      }
    }
    EXPECT_TRUE(c.MarginsIntact());
  }
}

// The nearer of two overlapping quads wins wherever they overlap, in
// either draw order; depth is kept from frame to frame unless cleared.
TEST_P(BothFormats, DepthDecidesRegardlessOfDrawOrder) {
  const int W = 40, H = 30;
  auto quad = [&](float x0, float y0, float x1, float y1, float z, float r, float g, float b) {
    return std::vector<Vertex>{Colored(At(x0, y0, z, W, H), r, g, b),
                               Colored(At(x1, y0, z, W, H), r, g, b),
                               Colored(At(x1, y1, z, W, H), r, g, b),
                               Colored(At(x0, y1, z, W, H), r, g, b)};
  };
  const std::vector<std::uint32_t> idx = {0, 1, 2, 0, 2, 3};
  const auto nearQ = quad(5, 5, 25, 20, 0.3f, 1, 0, 0);
  const auto farQ = quad(15, 10, 35, 28, 0.7f, 0, 0, 1);
  for (bool nearFirst : {true, false}) {
    Canvas c(W, H, Format());
    RasterContext ctx(Kernels(2));
    ctx.Begin(c.View(), 0, 0, W, H);
    ctx.Clear(true, 0, true);
    ctx.DrawTriangles(nearFirst ? nearQ : farQ, idx, DrawState{});
    ctx.DrawTriangles(nearFirst ? farQ : nearQ, idx, DrawState{});
    ctx.End();
    EXPECT_EQ(c.Rgb(20, 15), 0xFF0000u) << "overlap, near first " << nearFirst;
    EXPECT_EQ(c.Rgb(7, 7), 0xFF0000u);
    EXPECT_EQ(c.Rgb(30, 25), 0x0000FFu);
    EXPECT_EQ(c.Rgb(2, 25), 0x000000u);

    // Next frame without a depth clear: a quad behind the kept depth
    // stays hidden, one in front shows.
    ctx.Begin(c.View(), 0, 0, W, H);
    ctx.DrawTriangles(quad(0, 0, 40, 30, 0.5f, 0, 1, 0), idx, DrawState{});
    ctx.End();
    EXPECT_EQ(c.Rgb(20, 15), 0xFF0000u) << "behind the kept near quad";
    EXPECT_EQ(c.Rgb(30, 25), 0x00FF00u) << "in front of the kept far quad";
    EXPECT_EQ(c.Rgb(2, 2), 0x00FF00u);
  }
}

// A quad whose depth runs across the screen is cut where z/w leaves
// [0, 1]: at the front plane and at the back plane.
TEST_P(BothFormats, ClipsAtFrontAndBackPlanes) {
  struct Case {
    const char* name;
    float zLeft, zRight;  // z/w at the left and right edges, w = 1
    int firstDrawn, lastDrawn;  // columns expected drawn
  };
  const int W = 64, H = 16;
  // z(x) = zLeft + (zRight - zLeft) * x / W; pixel centre at x + 0.5.
  for (const Case& k : {Case{"front", -0.5f, 0.5f, 32, 63}, Case{"back", 0.5f, 1.5f, 0, 31},
                        Case{"both", -1.0f, 2.0f, 22, 42}}) {
    Canvas c(W, H, Format());
    RasterContext ctx(Kernels(2));
    std::vector<Vertex> v = {At(0, 0, k.zLeft, W, H), At(W, 0, k.zRight, W, H),
                             At(W, H, k.zRight, W, H), At(0, H, k.zLeft, W, H)};
    Frame(ctx, c, v, {0, 1, 2, 0, 2, 3}, DrawState{});
    for (int x = 0; x < W; ++x) {
      const float z = k.zLeft + (k.zRight - k.zLeft) * (static_cast<float>(x) + 0.5f) / W;
      const bool expectDrawn = z > 0.01f && z < 0.99f;
      const bool expectBlank = z < -0.01f || z > 1.01f;
      for (int y = 0; y < H; ++y) {
        if (expectDrawn) {
          ASSERT_EQ(c.Rgb(x, y), 0xFFFFFFu) << k.name << " x " << x;
        }
        if (expectBlank) {
          ASSERT_EQ(c.Rgb(x, y), 0u) << k.name << " x " << x;
        }
      }
    }
    EXPECT_EQ(c.Rgb(k.firstDrawn, H / 2), 0xFFFFFFu) << k.name;
    EXPECT_EQ(c.Rgb(k.lastDrawn, H / 2), 0xFFFFFFu) << k.name;
    EXPECT_TRUE(c.MarginsIntact());
  }
}

// A floor reaching behind the eye (w < 0 there) shows below the horizon
// only: the front plane cuts it before the divide.
TEST_P(BothFormats, GeometryBehindTheEyeIsClipped) {
  const int W = 48, H = 48;
  Canvas c(W, H, Format());
  RasterContext ctx(Kernels(4));
  const float n = 1, f = 100;
  auto project = [&](float x, float y, float z) {
    Vertex v{};
    v.x = 2 * x;  // tan(half fov) = 0.5, square viewport
    v.y = 2 * y;
    v.z = (z - n) * f / (f - n);
    v.w = z;
    v.r = v.g = v.b = v.a = 1;
    return v;
  };
  // The plane y = -1 from z = -20 (behind) to z = 90, wide enough to fill
  // the view below the horizon.
  std::vector<Vertex> v = {project(-500, -1, 90), project(500, -1, 90), project(500, -1, -20),
                           project(-500, -1, -20)};
  DrawState s;
  s.cullBack = false;
  Frame(ctx, c, v, {0, 1, 2, 0, 2, 3}, s);
  for (int x = 0; x < W; ++x) {
    for (int y = 0; y < H / 2 - 1; ++y) ASSERT_EQ(c.Rgb(x, y), 0u) << x << "," << y;
    for (int y = H / 2 + 2; y < H; ++y) ASSERT_EQ(c.Rgb(x, y), 0xFFFFFFu) << x << "," << y;
  }
  EXPECT_TRUE(c.MarginsIntact());
}

// Triangles crossing each edge of a viewport inside a larger buffer, some
// of them far beyond the guard band, draw only inside the viewport.
TEST_P(BothFormats, ViewportEdgesScissorEveryTriangle) {
  const int W = 90, H = 70, vx = 13, vy = 9, vw = 57, vh = 43;
  struct Case {
    const char* name;
    float ax, ay, bx, by, cx, cy;  // screen positions, clockwise
  };
  const float big = 1.0e6f;
  for (const Case& k : {
           Case{"left", -30, 20, 30, 25, -20, 40},
           Case{"right", 45, 15, 120, 30, 40, 45},
           Case{"top", 20, -40, 50, 20, 25, 25},
           Case{"bottom", 30, 30, 50, 100, 15, 40},
           Case{"all", -200, -200, 300, -100, -100, 300},
           Case{"huge", -big, -big, big, -big, 0, big},
       }) {
    Canvas c(W, H, Format());
    RasterContext ctx(Kernels(2));
    std::vector<Vertex> v = {At(k.ax + vx, k.ay + vy, 0.5f, vw, vh, vx, vy),
                             At(k.bx + vx, k.by + vy, 0.5f, vw, vh, vx, vy),
                             At(k.cx + vx, k.cy + vy, 0.5f, vw, vh, vx, vy)};
    ctx.Begin(c.View(), vx, vy, vw, vh);
    ctx.DrawTriangles(v, std::vector<std::uint32_t>{0, 1, 2}, DrawState{});
    ctx.End();
    int drawn = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const bool inside = x >= vx && x < vx + vw && y >= vy && y < vy + vh;
        if (!inside) {
          ASSERT_EQ(c.Raw(x, y), c.Sentinel()) << k.name << " " << x << "," << y;
        }
        if (inside && c.Raw(x, y) != c.Sentinel()) {
          ++drawn;
          ASSERT_EQ(c.Rgb(x, y), 0xFFFFFFu) << k.name;
        }
      }
    }
    EXPECT_GT(drawn, 20) << k.name;
    EXPECT_TRUE(c.MarginsIntact()) << k.name;
  }
  // The huge triangle covers the whole viewport.
  Canvas c(W, H, Format());
  RasterContext ctx(Kernels(1));
  std::vector<Vertex> v = {At(-big, -big, 0.5f, vw, vh, vx, vy), At(big, -big, 0.5f, vw, vh, vx, vy),
                           At(0, big, 0.5f, vw, vh, vx, vy)};
  ctx.Begin(c.View(), vx, vy, vw, vh);
  ctx.DrawTriangles(v, std::vector<std::uint32_t>{0, 1, 2}, DrawState{});
  ctx.End();
  for (int y = vy; y < vy + vh; ++y)
    for (int x = vx; x < vx + vw; ++x) ASSERT_EQ(c.Rgb(x, y), 0xFFFFFFu) << x << "," << y;
}

// Clockwise triangles are front faces; cullBack drops counter-clockwise
// ones, and degenerate ones never draw.
TEST_P(BothFormats, CullsBackFacesAndDegenerateTriangles) {
  struct Case {
    const char* name;
    std::vector<float> xy;  // three screen positions
    bool cull;
    bool drawn;
  };
  const std::vector<float> cw = {4, 4, 28, 6, 10, 20};
  const std::vector<float> ccw = {4, 4, 10, 20, 28, 6};
  const std::vector<float> line = {4, 4, 16, 10, 28, 16};
  for (const Case& k : {Case{"cw culled mode", cw, true, true}, Case{"ccw culled", ccw, true, false},
                        Case{"ccw kept", ccw, false, true}, Case{"cw kept", cw, false, true},
                        Case{"degenerate", line, false, false}}) {
    Canvas c(32, 24, Format());
    RasterContext ctx(Kernels(1));
    std::vector<Vertex> v;
    for (int i = 0; i < 3; ++i)
      v.push_back(At(k.xy[static_cast<std::size_t>(2 * i)],
                     k.xy[static_cast<std::size_t>(2 * i + 1)], 0.5f, 32, 24));
    DrawState s;
    s.cullBack = k.cull;
    Frame(ctx, c, v, {0, 1, 2}, s);
    int drawn = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) drawn += c.Rgb(x, y) != 0;
    if (k.drawn) {
      EXPECT_GT(drawn, 100) << k.name;
    } else {
      EXPECT_EQ(drawn, 0) << k.name;
    }
  }
}

// Alpha blending: src * a + dst * (1 - a) only when blending is on.
TEST_P(BothFormats, BlendsWithSourceAlpha) {
  struct Case {
    bool blend;
    float alpha;
    std::uint32_t textureAlpha;  // 0: untextured
    int r, b;                    // expected red and blue over a blue background
  };
  for (const Case& k : {Case{true, 0.25f, 0, 64, 191}, Case{false, 0.25f, 0, 255, 0},
                        Case{true, 1.0f, 0, 255, 0}, Case{true, 1.0f, 0x80, 128, 127},
                        Case{true, 0.5f, 0x80, 64, 191}}) {
    Canvas c(16, 16, PixelFormat::XRGB8888);
    RasterContext ctx(Kernels(1));
    std::vector<std::uint32_t> texel = {(k.textureAlpha << 24) | 0xFFFFFFu};
    Texture tex{texel.data(), 1, 1, true};
    std::vector<Vertex> v = {Colored(At(0, 0, 0.5f, 16, 16), 1, 0, 0, k.alpha),
                             Colored(At(16, 0, 0.5f, 16, 16), 1, 0, 0, k.alpha),
                             Colored(At(16, 16, 0.5f, 16, 16), 1, 0, 0, k.alpha),
                             Colored(At(0, 16, 0.5f, 16, 16), 1, 0, 0, k.alpha)};
    DrawState s;
    s.blend = k.blend;
    if (k.textureAlpha != 0) s.texture = &tex;
    Frame(ctx, c, v, {0, 1, 2, 0, 2, 3}, s, true, 0x0000FF);
    const std::uint32_t px = c.Rgb(8, 8);
    EXPECT_NEAR(static_cast<int>(px >> 16), k.r, 1) << "blend " << k.blend << " a " << k.alpha;
    EXPECT_EQ((px >> 8) & 255, 0u);
    EXPECT_NEAR(static_cast<int>(px & 255), k.b, 1) << "blend " << k.blend << " a " << k.alpha;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BothFormats,
                         ::testing::Combine(::testing::Values(PixelFormat::XRGB8888,
                                                              PixelFormat::RGB565),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return FormatName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_avx2" : "_sse2");
                         });

// A 4x4 texture of distinct colours over an 8x8 viewport: each pixel
// centre samples at u = (x + 0.5) / 8.
class TextureSampling : public ::testing::Test {
 protected:
  static std::uint32_t Texel(int i, int j) {  // column i, row j
    return 0xFF000000u | static_cast<std::uint32_t>((i * 60) << 16) |
           static_cast<std::uint32_t>((j * 60) << 8) | static_cast<std::uint32_t>(40 + 50 * ((i + j) % 3));
  }
  void SetUp() override {
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) texels_.push_back(Texel(i, j));
  }
  Canvas Draw(bool bilinear, float r = 1, float g = 1, float b = 1, float specular = 0) {
    Canvas c(8, 8, PixelFormat::XRGB8888);
    RasterContext ctx(1);
    Texture tex{texels_.data(), 4, 4, false};
    std::vector<Vertex> v = {At(0, 0, 0.5f, 8, 8), At(8, 0, 0.5f, 8, 8), At(8, 8, 0.5f, 8, 8),
                             At(0, 8, 0.5f, 8, 8)};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
      v[static_cast<std::size_t>(i)] = Colored(v[static_cast<std::size_t>(i)], r, g, b);
      v[static_cast<std::size_t>(i)].u = uv[i][0];
      v[static_cast<std::size_t>(i)].v = uv[i][1];
      v[static_cast<std::size_t>(i)].sr = specular;
    }
    DrawState s;
    s.texture = &tex;
    s.bilinear = bilinear;
    Frame(ctx, c, v, {0, 1, 2, 0, 2, 3}, s);
    return c;
  }
  static int Chan(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255); }
  std::vector<std::uint32_t> texels_;
};

TEST_F(TextureSampling, NearestTakesTheTexelUnderThePixelCentre) {
  const Canvas c = Draw(false);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(c.Rgb(x, y), Texel(x / 2, y / 2) & 0xFFFFFFu) << x << "," << y;
}

TEST_F(TextureSampling, BilinearWeighsFourTexelsAndWraps) {
  const Canvas c = Draw(true);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Texel space position of the centre, texel centres at integers.
      const double s = (x + 0.5) / 2.0 - 0.5, t = (y + 0.5) / 2.0 - 0.5;
      const int i0 = static_cast<int>(std::floor(s)), j0 = static_cast<int>(std::floor(t));
      const double fs = s - i0, ft = t - j0;
      for (int shift : {16, 8, 0}) {
        auto tx = [&](int i, int j) { return Chan(Texel((i + 4) % 4, (j + 4) % 4), shift); };
        const double want = (tx(i0, j0) * (1 - fs) + tx(i0 + 1, j0) * fs) * (1 - ft) +
                            (tx(i0, j0 + 1) * (1 - fs) + tx(i0 + 1, j0 + 1) * fs) * ft;
        ASSERT_NEAR(Chan(c.Rgb(x, y), shift), want, 1.0) << x << "," << y << " shift " << shift;
      }
    }
  }
  // The left column mixes in the right-hand texels (wrap addressing).
  EXPECT_GT(Chan(c.Rgb(0, 3), 16), Chan(Texel(0, 1), 16));
}

TEST_F(TextureSampling, TexelIsModulatedByDiffuseThenSpecularAdded) {
  const Canvas c = Draw(false, 0.5f, 1.0f, 0.25f, 0.2f);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const std::uint32_t t = Texel(x / 2, y / 2);
      const std::uint32_t p = c.Rgb(x, y);
      EXPECT_NEAR(Chan(p, 16), std::min(255.0, Chan(t, 16) * 0.5 + 0.2 * 255), 1.0);
      EXPECT_NEAR(Chan(p, 8), Chan(t, 8), 1.0);
      EXPECT_NEAR(Chan(p, 0), Chan(t, 0) * 0.25, 1.0);
    }
  }
}

// A checkerboard on a quad tilted away from the eye: the texel at each
// pixel matches the ray-plane intersection, which affine interpolation
// would miss by whole squares.
TEST(SoftRaster, TextureIsPerspectiveCorrect) {
  const int N = 64;
  Canvas c(N, N, PixelFormat::XRGB8888);
  RasterContext ctx(2);
  std::vector<std::uint32_t> checker(64);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i)
      checker[static_cast<std::size_t>(j * 8 + i)] = ((i + j) % 2) ? 0xFFFFFFFFu : 0xFF000000u;
  Texture tex{checker.data(), 8, 8, false};
  // Plane point for texture (u, v): (-1 + 2u, 1 - 2v, 6 - 4v); the camera
  // at the origin looks along +z with tan(half fov) = 0.5.
  auto corner = [](float u, float v) {
    const float x = -1 + 2 * u, y = 1 - 2 * v, z = 6 - 4 * v;
    Vertex p{};
    p.x = 2 * x;
    p.y = 2 * y;
    p.z = (z - 1) * 100 / 99;
    p.w = z;
    p.r = p.g = p.b = p.a = 1;
    p.u = u;
    p.v = v;
    return p;
  };
  std::vector<Vertex> v = {corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 1)};
  DrawState s;
  s.texture = &tex;
  Frame(ctx, c, v, {0, 1, 2, 0, 2, 3}, s, true, 0x808080);
  int checked = 0, affineWrong = 0;
  for (int py = 0; py < N; ++py) {
    for (int px = 0; px < N; ++px) {
      const double nx = (px + 0.5) / (N / 2.0) - 1, ny = 1 - (py + 0.5) / (N / 2.0);
      const double dx = nx * 0.5, dy = ny * 0.5;  // ray (dx, dy, 1)
      const double t = 4 / (1 - 2 * dy);           // meets z = 4 + 2y
      const double u = (t * dx + 1) / 2, vv = (1 - t * dy) / 2;
      if (u < 0 || u > 1 || vv < 0 || vv > 1) continue;
      const double fu = u * 8 - std::floor(u * 8), fv = vv * 8 - std::floor(vv * 8);
      if (fu < 0.15 || fu > 0.85 || fv < 0.15 || fv > 0.85) continue;  // near a square's edge
      const int i = static_cast<int>(u * 8), j = static_cast<int>(vv * 8);
      const std::uint32_t want = ((i + j) % 2) ? 0xFFFFFFu : 0u;
      ASSERT_EQ(c.Rgb(px, py), want) << px << "," << py << " u " << u << " v " << vv;
      ++checked;
      // Affine v along the screen's vertical: linear between the top edge
      // (v = 0, screen ny = 1/3) and the bottom (v = 1, ny = -1).
      const double va = (1.0 / 3 - ny) / (1.0 / 3 + 1);
      affineWrong += static_cast<int>(va * 8) != j;
    }
  }
  EXPECT_GT(checked, 500);
  EXPECT_GT(affineWrong, 100) << "the scene does not tell perspective from affine";
}

// Ordered dithering into RGB565 keeps every channel within one step of
// the exact value, varies over a flat area, and maps the ends exactly.
TEST(SoftRaster, DitheredRgb565StaysWithinOneStep) {
  const int W = 64, H = 16;
  Canvas c(W, H, PixelFormat::RGB565);
  RasterContext ctx(2);
  // A horizontal gradient of all 8-bit levels per channel, in Gouraud.
  std::vector<Vertex> v = {Colored(At(0, 0, 0.5f, W, H), 0, 1, 0.2f),
                           Colored(At(W, 0, 0.5f, W, H), 1, 0, 0.9f),
                           Colored(At(W, H, 0.5f, W, H), 1, 0, 0.9f),
                           Colored(At(0, H, 0.5f, W, H), 0, 1, 0.2f)};
  Frame(ctx, c, v, {0, 1, 2, 0, 2, 3}, DrawState{});
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const double f = (x + 0.5) / W;
      const double exact[3] = {f * 255, (1 - f) * 255, (0.2 + 0.7 * f) * 255};
      const std::uint32_t p = c.Raw(x, y);
      const int q[3] = {static_cast<int>(p >> 11), static_cast<int>((p >> 5) & 63),
                        static_cast<int>(p & 31)};
      const int levels[3] = {31, 63, 31};
      for (int ch = 0; ch < 3; ++ch) {
        // One 8-bit step of slack for the interpolation itself.
        const double lo = (exact[ch] - 1) * levels[ch] / 255, hi = (exact[ch] + 1) * levels[ch] / 255;
        ASSERT_GT(q[ch], lo - 1) << x << "," << y << " channel " << ch;
        ASSERT_LT(q[ch], hi + 1) << x << "," << y << " channel " << ch;
      }
    }
  }
  // A flat mid grey clear is dithered (two neighbouring levels appear), and
  // black and white clear to exact values.
  ctx.Begin(c.View(), 0, 0, W, H);
  ctx.Clear(true, 0x808080, false);
  ctx.End();
  std::vector<std::uint32_t> seen;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) seen.push_back(c.Raw(x, y));
  std::sort(seen.begin(), seen.end());
  EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 1);
  for (const auto& [rgb, want] : {std::pair{0xFFFFFFu, 0xFFFFu}, std::pair{0u, 0u},
                                  std::pair{0xFF0000u, 0xF800u}, std::pair{0x00FF00u, 0x07E0u}}) {
    ctx.Begin(c.View(), 0, 0, W, H);
    ctx.Clear(true, rgb, false);
    ctx.End();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(c.Raw(x, y), want) << std::hex << rgb;
  }
}

// A flat 16-bit clear shows the same dither pattern in tiles that get
// triangles and in tiles that get none: no seams along tile borders.
TEST(SoftRaster, DitheredClearMatchesAcrossTiles) {
  const int W = 150, H = 70;
  Canvas c(W, H, PixelFormat::RGB565);
  RasterContext ctx(3);
  Frame(ctx, c,
        {At(1, 1, 0.5f, W, H), At(5, 1, 0.5f, W, H), At(1, 5, 0.5f, W, H)},
        {0, 1, 2}, DrawState{}, true, 0x6A8F3C);
  EXPECT_EQ(c.Rgb(2, 2), 0xFFFFFFu);
  for (int y = 8; y < H; ++y)
    for (int x = 8; x < W; ++x) ASSERT_EQ(c.Raw(x, y), c.Raw(8 + (x & 3), 8 + (y & 3))) << x << "," << y;
}

// Pixels of a 16-bit target that a frame does not touch keep their exact
// value, even in tiles where other pixels are drawn.
TEST(SoftRaster, UntouchedRgb565PixelsKeepTheirValue) {
  const int W = 40, H = 20;
  Canvas c(W, H, PixelFormat::RGB565);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) c.Set(x, y, static_cast<std::uint32_t>((x * 977 + y * 131) & 0xFFFF));
  const Canvas before = c;
  RasterContext ctx(1);
  for (int frame = 0; frame < 3; ++frame) {
    ctx.Begin(c.View(), 0, 0, W, H);
    ctx.DrawTriangles(std::vector<Vertex>{At(2, 2, 0.5f, W, H), At(10, 2, 0.5f, W, H),
                                          At(2, 10, 0.5f, W, H)},
                      std::vector<std::uint32_t>{0, 1, 2}, DrawState{});
    ctx.End();
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (x + y > 13) {
        ASSERT_EQ(c.Raw(x, y), before.Raw(x, y)) << x << "," << y;
      }
  EXPECT_EQ(c.Raw(3, 3), 0xFFFFu);
}

// A clear between draws applies after what came before it, and only to
// the viewport.
TEST(SoftRaster, ClearKeepsItsPlaceInTheFrame) {
  const int W = 30, H = 20;
  Canvas c(W, H, PixelFormat::XRGB8888);
  RasterContext ctx(2);
  const std::vector<std::uint32_t> idx = {0, 1, 2, 0, 2, 3};
  auto quad = [&](float z, float r, float g, float b) {
    return std::vector<Vertex>{Colored(At(0, 0, z, W, H), r, g, b), Colored(At(W, 0, z, W, H), r, g, b),
                               Colored(At(W, H, z, W, H), r, g, b), Colored(At(0, H, z, W, H), r, g, b)};
  };
  ctx.Begin(c.View(), 0, 0, W, H);
  ctx.Clear(true, 0x000000, true);
  ctx.DrawTriangles(quad(0.2f, 1, 0, 0), idx, DrawState{});
  ctx.Clear(false, 0, true);  // depth only: the red stays, the next quad passes
  ctx.DrawTriangles(quad(0.8f, 0, 0, 1), idx, DrawState{});
  ctx.End();
  EXPECT_EQ(c.Rgb(15, 10), 0x0000FFu);
  ctx.Begin(c.View(), 0, 0, W, H);
  ctx.DrawTriangles(quad(0.5f, 0, 1, 0), idx, DrawState{});
  ctx.Clear(true, 0x123456, false);
  ctx.End();
  EXPECT_EQ(c.Rgb(15, 10), 0x123456u);
  ctx.Begin(c.View(), 5, 4, 10, 6);
  ctx.Clear(true, 0xABCDEF, true);
  ctx.End();
  EXPECT_EQ(c.Rgb(5, 4), 0xABCDEFu);
  EXPECT_EQ(c.Rgb(14, 9), 0xABCDEFu);
  EXPECT_EQ(c.Rgb(15, 9), 0x123456u);
  EXPECT_EQ(c.Rgb(4, 4), 0x123456u);
}

TEST(SoftRaster, RejectsBadInputWithoutDrawing) {
  Canvas c(8, 8, PixelFormat::XRGB8888);
  RasterContext ctx(1);
  const std::vector<Vertex> v = {At(0, 0, 0.5f, 8, 8), At(8, 0, 0.5f, 8, 8), At(0, 8, 0.5f, 8, 8)};
  EXPECT_THROW(ctx.DrawTriangles(v, std::vector<std::uint32_t>{0, 1, 2}, DrawState{}),
               std::logic_error);
  ctx.Begin(c.View(), 0, 0, 8, 8);
  for (const std::vector<std::uint32_t>& idx :
       {std::vector<std::uint32_t>{0, 1, 3}, std::vector<std::uint32_t>{0, 1, 2, 2, 1, 0, 0xFFFFFFFFu, 1, 2},
        std::vector<std::uint32_t>{0, 1, 2, 0, 3, 1, 0, 1, 2}}) {
    EXPECT_THROW(ctx.DrawTriangles(v, idx, DrawState{}), std::out_of_range);
  }
  EXPECT_THROW(ctx.DrawTriangles(v, std::vector<std::uint32_t>{0, 1}, DrawState{}),
               std::invalid_argument);
  ctx.End();
  EXPECT_EQ(c.Raw(1, 1), kSentinel32);
  EXPECT_THROW(ctx.Begin(c.View(), 0, 0, 9000, 8), std::invalid_argument);
  // Non-finite positions are dropped, not drawn.
  std::vector<Vertex> bad = v;
  bad[1].x = std::nanf("");
  ctx.Begin(c.View(), 0, 0, 8, 8);
  ctx.DrawTriangles(bad, std::vector<std::uint32_t>{0, 1, 2}, DrawState{});
  ctx.End();
  EXPECT_TRUE(c.MarginsIntact());
  EXPECT_EQ(c.Raw(1, 1), kSentinel32);
}

// A busy scene of many batches (textures, blending, depth modes, clipped
// and culled triangles) gives the same bytes on one thread and on many.
TEST(SoftRaster, SameImageOnOneThreadAndMany) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(-1.6f, 1.6f), zr(-0.2f, 1.2f), wr(0.5f, 3.0f),
      col(0.0f, 1.0f);
  std::vector<std::uint32_t> texels(32 * 16);
  for (auto& t : texels) t = static_cast<std::uint32_t>(rng());
  Texture tex{texels.data(), 32, 16, true};
  struct Batch {
    std::vector<Vertex> v;
    std::vector<std::uint32_t> idx;
    DrawState s;
  };
  std::vector<Batch> batches;
  for (int b = 0; b < 12; ++b) {
    Batch batch;
    for (int i = 0; i < 900; ++i) {
      const float w = wr(rng);
      const float cx = pos(rng), cy = pos(rng), size = (i % 50 == 0) ? 1.5f : 0.12f;
      Vertex v{};
      v.x = (cx + size * (col(rng) - 0.5f)) * w;
      v.y = (cy + size * (col(rng) - 0.5f)) * w;
      v.z = zr(rng) * w;
      v.w = w;
      v.r = col(rng), v.g = col(rng), v.b = col(rng), v.a = col(rng);
      v.sr = col(rng) * 0.3f, v.sg = 0, v.sb = col(rng) * 0.1f;
      v.u = pos(rng) * 3, v.v = pos(rng) * 3;
      batch.v.push_back(v);
    }
    for (std::uint32_t i = 0; i + 2 < 900; i += 3) batch.idx.insert(batch.idx.end(), {i, i + 1, i + 2});
    batch.s.texture = (b % 3 == 0) ? nullptr : &tex;
    batch.s.bilinear = b % 2 == 0;
    batch.s.blend = b % 4 == 1;
    batch.s.depthWrite = b % 5 != 2;
    batch.s.depthTest = b % 7 != 3;
    batch.s.cullBack = b % 2 == 1;
    batches.push_back(std::move(batch));
  }
  for (PixelFormat f : {PixelFormat::XRGB8888, PixelFormat::RGB565}) {
    std::vector<std::vector<std::uint8_t>> images;
    // Every other batch read in place instead of copied draws the same, and
    // so does a context that gave its working memory back between frames
    // (and was asked to in the middle of one, which it ignores).
    struct Way {
      int threads;
      bool inPlace, release;
    };
    for (const auto& [threads, inPlace, release] :
         {Way{1, false, false}, Way{2, false, false}, Way{7, false, false}, Way{16, false, false},
          Way{1, true, false}, Way{7, true, false}, Way{1, false, true}, Way{7, true, true}}) {
      Canvas c(301, 203, f);
      RasterContext ctx(threads);
      for (int frame = 0; frame < 2; ++frame) {
        if (release) ctx.ReleaseMemory();
        ctx.Begin(c.View(), 7, 3, 290, 197);
        if (release) ctx.ReleaseMemory();
        ctx.Clear(true, 0x204060, true);
        for (std::size_t i = 0; i < batches.size(); ++i) {
          const auto& b = batches[i];
          if (inPlace && i % 2 == 0) {
            ctx.DrawTrianglesInPlace(b.v, b.idx, b.s);
          } else {
            ctx.DrawTriangles(b.v, b.idx, b.s);
          }
        }
        ctx.End();
      }
      EXPECT_TRUE(c.MarginsIntact());
      int drawn = 0;
      for (int y = 3; y < 200; ++y)
        for (int x = 7; x < 297; ++x) drawn += c.Rgb(x, y) != c.Rgb(7, 3);
      EXPECT_GT(drawn, 20000) << "threads " << threads;
      images.push_back(c.bytes());
    }
    for (std::size_t i = 1; i < images.size(); ++i)
      EXPECT_TRUE(images[i] == images[0]) << FormatName(f) << " image " << i << " differs";
  }
}

// The AVX2 kernels and the SSE2 ones that stand in for them on other
// processors draw the same pixels: the same coverage from the same edge
// functions, and colours that differ at most by rounding. The scene has
// triangles from sub-pixel to tile size (each kernel has separate paths by
// width), at distinct depths, textured or not, opaque or blended, and a
// viewport smaller than the target that cuts many of them.
TEST(SoftRaster, WideAndPortableKernelsDrawTheSamePixels) {
  if (!RasterContext::WideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::uint32_t> texels(64 * 32);
  for (auto& t : texels) t = static_cast<std::uint32_t>(rng()) | 0x80000000u;
  Texture tex{texels.data(), 64, 32, true};
  constexpr int kW = 257, kH = 190;
  struct Batch {
    std::vector<Vertex> v;
    std::vector<std::uint32_t> idx;
    DrawState s;
  };
  std::vector<Batch> batches(8);
  for (std::size_t b = 0; b < batches.size(); ++b) {
    Batch& batch = batches[b];
    for (int i = 0; i < 600; ++i) {
      // Sizes from under a pixel to about 80 pixels, thin and fat.
      const float size = 0.5f + 80.0f * std::pow(unit(rng), 3.0f);
      const float cx = unit(rng) * kW, cy = unit(rng) * kH, z = 0.02f + 0.96f * unit(rng);
      for (int k = 0; k < 3; ++k) {
        Vertex v = At(cx + size * (unit(rng) - 0.5f), cy + size * (unit(rng) - 0.5f), z, kW, kH);
        v = Colored(v, unit(rng), unit(rng), unit(rng), unit(rng));
        v.u = unit(rng) * 2, v.v = unit(rng) * 2;
        v.sr = 0.2f * unit(rng), v.sb = 0.1f * unit(rng);
        batch.v.push_back(v);
      }
      const auto first = static_cast<std::uint32_t>(3 * i);
      batch.idx.insert(batch.idx.end(), {first, first + 1, first + 2});
    }
    batch.s.texture = b % 4 >= 2 ? &tex : nullptr;
    batch.s.bilinear = b % 8 >= 4;
    batch.s.blend = b % 2 == 1;
    batch.s.depthWrite = !batch.s.blend;
    // An opaque untextured batch and a textured one draw without the
    // depth test (the flat AVX2 kernels have a path of their own for it).
    batch.s.depthTest = b != 4 && b != 6;
    batch.s.cullBack = false;
  }
  for (PixelFormat f : {PixelFormat::XRGB8888, PixelFormat::RGB565}) {
    // One 565 step of red or blue is 8 levels after widening.
    const int tolerance = f == PixelFormat::XRGB8888 ? 1 : 8;
    Canvas portable(kW, kH, f), wide(kW, kH, f);
    for (const bool on : {false, true}) {
      Canvas& c = on ? wide : portable;
      RasterContext ctx(fw::soft::RasterOptions{3, on});
      ASSERT_EQ(ctx.wideKernels(), on);
      ctx.Begin(c.View(), 5, 4, kW - 13, kH - 9);
      ctx.Clear(true, 0x102030, true);
      for (const auto& b : batches) ctx.DrawTriangles(b.v, b.idx, b.s);
      ctx.End();
    }
    int worst = 0, changed = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const std::uint32_t a = portable.Rgb(x, y), b = wide.Rgb(x, y);
        changed += a != 0x102030u;
        for (int shift : {0, 8, 16})
          worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 255) -
                                           static_cast<int>((b >> shift) & 255)));
      }
    }
    EXPECT_GT(changed, kW * kH / 2) << FormatName(f);
    EXPECT_LE(worst, tolerance) << FormatName(f);
    EXPECT_TRUE(wide.MarginsIntact()) << FormatName(f);
  }
}

// The context does not clear again the whole tiles it left holding only
// the clear colour, while the caller says they are unchanged; it clears
// them when the caller reports a change there, cannot vouch for the target
// (no changes given), or the clear colour changes; tiles it drew into are
// cleared at the next frame. Each of two targets keeps its own record.
TEST(SoftRaster, KnownClearTilesAreClearedAgainOnlyWhenTheyMayHaveChanged) {
  for (PixelFormat f : {PixelFormat::XRGB8888, PixelFormat::RGB565}) {
    SCOPED_TRACE(FormatName(f));
    constexpr int kW = 200, kH = 140;
    Canvas a(kW, kH, f), b(kW, kH, f);
    RasterContext ctx(2);
    DrawState s;
    s.cullBack = false;
    const auto square = [&](float x0, float y0) {
      const float x1 = x0 + 20, y1 = y0 + 20;
      return std::vector<Vertex>{Colored(At(x0, y0, 0.5f, kW, kH), 1, 1, 0),
                                 Colored(At(x1, y0, 0.5f, kW, kH), 1, 1, 0),
                                 Colored(At(x1, y1, 0.5f, kW, kH), 1, 1, 0),
                                 Colored(At(x0, y1, 0.5f, kW, kH), 1, 1, 0)};
    };
    const std::vector<std::uint32_t> quad = {0, 1, 2, 0, 2, 3};
    const SurfaceChanges none{false, {}};
    const auto frame = [&](Canvas& c, const SurfaceChanges* changes, float x, float y,
                           std::uint32_t rgb = 0x203040) {
      ctx.Begin(c.View(), 0, 0, kW, kH, changes);
      ctx.Clear(true, rgb, true);
      ctx.DrawTriangles(square(x, y), quad, s);
      ctx.End();
    };
    const std::uint32_t mark = f == PixelFormat::XRGB8888 ? 0x00FF00FFu : 0xF81Fu;
    frame(a, nullptr, 10, 10);
    frame(b, nullptr, 10, 10);
    const std::uint32_t background = a.Raw(150, 100);
    // (22, 20), (150, 100) and (194, 136) have the same place in the
    // 16-bit dither pattern.
    EXPECT_NE(a.Raw(22, 20), background);

    // Unchanged: the mark stays, the square's old place is cleared.
    a.Set(150, 100, mark);
    frame(a, &none, 120, 10);
    EXPECT_EQ(a.Raw(150, 100), mark);
    EXPECT_EQ(a.Raw(22, 20), background);
    EXPECT_NE(a.Raw(130, 20), background);
    // Back again: the tile drawn into is no longer known to be clear.
    frame(a, &none, 10, 10);
    EXPECT_EQ(a.Raw(130, 20), background);
    frame(a, &none, 120, 10);

    // A change reported around the mark, no changes given, a new colour.
    const SurfaceChanges around{false, {148, 98, 152, 102}};
    frame(a, &around, 120, 10);
    EXPECT_EQ(a.Raw(150, 100), background);
    a.Set(150, 100, mark);
    frame(a, nullptr, 120, 10);
    EXPECT_EQ(a.Raw(150, 100), background);
    a.Set(150, 100, mark);
    frame(a, &none, 120, 10, 0x405060);
    EXPECT_NE(a.Raw(150, 100), mark);
    EXPECT_EQ(a.Raw(150, 100), a.Raw(194, 136));

    // The other target's record is its own.
    b.Set(150, 100, mark);
    frame(b, &none, 10, 10);
    EXPECT_EQ(b.Raw(150, 100), mark);
    EXPECT_TRUE(a.MarginsIntact());
    EXPECT_TRUE(b.MarginsIntact());
  }
}

// A tile known to hold the clear colour that the viewport now covers only
// in part keeps the depth outside the viewport: only what the viewport
// covers is cleared.
TEST(SoftRaster, KnownClearTileUnderASmallerViewportKeepsDepthOutsideIt) {
  for (PixelFormat f : {PixelFormat::XRGB8888, PixelFormat::RGB565}) {
    SCOPED_TRACE(FormatName(f));
    constexpr int kW = 128, kH = 64;  // two tiles
    Canvas c(kW, kH, f);
    RasterContext ctx(2);
    DrawState s;
    s.cullBack = false;
    const auto square = [&](float x0, float y0, float size, float z, float g) {
      const float x1 = x0 + size, y1 = y0 + size;
      return std::vector<Vertex>{Colored(At(x0, y0, z, kW, kH), 1, g, 0),
                                 Colored(At(x1, y0, z, kW, kH), 1, g, 0),
                                 Colored(At(x1, y1, z, kW, kH), 1, g, 0),
                                 Colored(At(x0, y1, z, kW, kH), 1, g, 0)};
    };
    const std::vector<std::uint32_t> quad = {0, 1, 2, 0, 2, 3};
    const SurfaceChanges none{false, {}};
    // A near square in the left tile, then a colour clear leaves that tile
    // known to be clear with the square's depth still in it.
    ctx.Begin(c.View(), 0, 0, kW, kH);
    ctx.Clear(true, 0x203040, true);
    ctx.DrawTriangles(square(10, 10, 20, 0.2f, 0), quad, s);
    ctx.End();
    ctx.Begin(c.View(), 0, 0, kW, kH, &none);
    ctx.Clear(true, 0x203040, false);
    ctx.End();
    // A viewport over the right part of the left tile and the right tile,
    // cleared, with something drawn in the right tile.
    ctx.Begin(c.View(), 40, 0, kW - 40, kH, &none);
    ctx.Clear(true, 0x203040, true);
    ctx.DrawTriangles(square(100, 10, 10, 0.5f, 0), quad, s);
    ctx.End();
    const std::uint32_t background = c.Raw(20, 20);
    // A farther square over the first one's place stays hidden.
    ctx.Begin(c.View(), 0, 0, kW, kH, &none);
    ctx.DrawTriangles(square(12, 12, 16, 0.6f, 1), quad, s);
    ctx.End();
    EXPECT_EQ(c.Raw(20, 20), background);
    EXPECT_TRUE(c.MarginsIntact());
  }
}

// The context's worker pool, which callers share for their own parallel
// work: every job runs exactly once on a valid thread index, runs follow
// each other back to back, and a job's exception reaches the caller and
// leaves the pool usable.
TEST(SoftRaster, WorkerPoolRunsEachJobOnceAndRethrows) {
  for (int threads : {1, 4, 15}) {
    RasterContext ctx(threads);
    fw::soft::WorkerPool& pool = ctx.pool();
    ASSERT_EQ(pool.size(), threads);
    for (int jobs : {1, 3, 1000}) {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(jobs));
        std::atomic<int> badThread{0};
        pool.Run(jobs, [&](int job, int thread) {
          runs[static_cast<std::size_t>(job)].fetch_add(1);
          if (thread < 0 || thread >= threads) badThread.fetch_add(1);
        });
        for (int j = 0; j < jobs; ++j)
          ASSERT_EQ(runs[static_cast<std::size_t>(j)].load(), 1) << threads << " threads, job " << j;
        ASSERT_EQ(badThread.load(), 0);
      }
    }
    EXPECT_THROW(pool.Run(64, [](int job, int) {
                   if (job == 37) throw std::runtime_error("job failed");
                 }),
                 std::runtime_error);
    std::atomic<int> total{0};
    pool.Run(100, [&](int, int) { total.fetch_add(1); });
    EXPECT_EQ(total.load(), 100);
  }
}

// Writing rows drawn over the clear colour through the shortcut for runs
// of background (with AVX2 also integer arithmetic sixteen pixels at a
// time, and many rows in one call) gives the same RGB565 pixels as
// dithering every pixel: whatever the rows' start, length and mix of
// background, and for every level of every channel at every place in the
// pattern.
TEST(SoftRaster, DitherOverTheClearColourMatchesDitheringEveryPixel) {
  using fw::soft::detail::Dither565;
  using fw::soft::detail::Dither565Over;
  std::mt19937 rng(11);
  constexpr std::uint32_t kClear = 0x4080C0u;
  const fw::soft::detail::ClearPattern565 pattern = fw::soft::detail::MakeClearPattern565(kClear);
  struct Block {
    int x, y, n;
    std::string what;
    std::vector<std::uint32_t> src;  // four rows of n
  };
  std::vector<Block> blocks;
  constexpr int kRows = 4;
  for (int x = 0; x < 8; ++x) {
    for (int n : {1, 3, 4, 7, 8, 13, 15, 16, 17, 24, 31, 64, 100}) {
      for (int background : {0, 50, 90, 100}) {  // percent of the pixels
        Block b{x, x * 3, n, "random, background " + std::to_string(background) + "%", {}};
        b.src.resize(static_cast<std::size_t>(n * kRows));
        for (auto& p : b.src)
          p = static_cast<int>(rng() % 100) < background ? kClear : (rng() & 0xFFFFFFu);
        blocks.push_back(std::move(b));
      }
    }
  }
  // Grey level i / 4 at pixel i: every level at every place of a row.
  for (int x : {0, 1}) {
    Block b{x, 0, 1024, "every level", {}};
    for (int r = 0; r < kRows; ++r)
      for (int i = 0; i < 1024; ++i) b.src.push_back(static_cast<std::uint32_t>(i >> 2) * 0x010101u);
    blocks.push_back(std::move(b));
  }

  for (const Block& b : blocks) {
    const auto n = static_cast<std::size_t>(b.n);
    std::vector<std::uint16_t> each(n * kRows, 1);
    for (int r = 0; r < kRows; ++r)
      Dither565(b.src.data() + r * n, each.data() + r * n, b.n, b.x, b.y + r, false);
    for (const bool wide : {false, true}) {
      if (wide && !RasterContext::WideKernelsAvailable()) continue;
      std::vector<std::uint16_t> over(n * kRows, 2);
      for (int r = 0; r < kRows; ++r)
        Dither565Over(b.src.data() + r * n, over.data() + r * n, b.n, b.x, b.y + r, kClear,
                      pattern, wide, wide);
      _mm_sfence();
      ASSERT_EQ(each, over) << b.what << ", x " << b.x << " n " << b.n
                            << (wide ? " AVX2" : " SSE2");
    }
    if (!RasterContext::WideKernelsAvailable()) continue;
    // All rows in one call, into rows longer than n whose ends must stay
    // as they were: every row 16-byte aligned (streamed when asked) or not.
    const bool aligned = b.x % 2 == 0;
    const std::size_t pitch = aligned ? (n + 5 + 7) / 8 * 8 : n + 5;
    const std::size_t offset = aligned ? 0 : 1;
    for (const bool stream : {false, true}) {
      std::vector<std::uint16_t> rows(pitch * kRows + offset, 3);
      fw::soft::detail::Dither565OverAvx2(
          b.src.data(), b.n, reinterpret_cast<std::uint8_t*>(rows.data() + offset),
          static_cast<std::ptrdiff_t>(pitch * 2), b.n, kRows, b.x, b.y, kClear, pattern, stream);
      _mm_sfence();
      for (std::size_t r = 0; r < kRows; ++r) {
        const auto at = rows.begin() + static_cast<std::ptrdiff_t>(offset + r * pitch);
        ASSERT_TRUE(std::equal(each.begin() + static_cast<std::ptrdiff_t>(r * n),
                               each.begin() + static_cast<std::ptrdiff_t>((r + 1) * n), at))
            << b.what << ", x " << b.x << " n " << b.n << " row " << r << " stream " << stream;
        ASSERT_TRUE(std::all_of(at + b.n, at + static_cast<std::ptrdiff_t>(pitch),
                                [](std::uint16_t v) { return v == 3; }))
            << b.what << ", x " << b.x << " n " << b.n << " row " << r << " written past its end";
      }
    }
  }
}

// A 16-bit frame drawn over a clear is the same drawing at 32 bits with
// each pixel dithered: the tile pass writes drawn tiles (whole, cut by the
// viewport or by the target's edge) and cleared ones through its shortcuts
// without changing a pixel, with either set of kernels, on one thread or
// several, and leaves the pixels outside the viewport alone.
TEST(SoftRaster, Rgb565FrameIsTheXrgbFrameDitheredPixelByPixel) {
  struct Case {
    const char* what;
    int w, h, vx, vy, vw, vh;
    std::uint32_t clear;
    float spread;  // the triangles lie in this share of the viewport's width
  };
  const Case cases[] = {
      {"whole tiles", 192, 128, 0, 0, 192, 128, 0x000000, 1.0f},
      {"viewport cutting tiles", 200, 150, 5, 3, 181, 133, 0x4080C0, 1.0f},
      {"target edge inside a tile", 150, 90, 0, 0, 150, 90, 0x6A8F3C, 1.0f},
      {"tiles left clear", 330, 140, 0, 0, 330, 140, 0x4080C0, 0.3f},
      {"tiles left clear, viewport cutting them", 330, 140, 7, 2, 318, 131, 0x6A8F3C, 0.3f},
  };
  std::mt19937 rng(23);
  for (const Case& k : cases) {
    // Small triangles scattered over the viewport, some blended, and one
    // large one across several tiles.
    std::vector<Vertex> v;
    std::vector<std::uint32_t> idx;
    ScatterTriangles(rng, {300, 20.0f, k.spread, true}, k.vx, k.vy, k.vw, k.vh, v, idx);
    const auto big = static_cast<std::uint32_t>(v.size());
    v.push_back(Colored(At(k.vx + 2.0f, k.vy + 40.0f, 0.5f, k.vw, k.vh, k.vx, k.vy), 1, 0.5f, 0));
    const float right = k.vx + k.spread * k.vw;
    v.push_back(Colored(At(right - 3.0f, k.vy + 2.0f, 0.5f, k.vw, k.vh, k.vx, k.vy), 0, 1, 0.5f));
    v.push_back(Colored(At(right - 9.0f, k.vy + k.vh - 1.0f, 0.5f, k.vw, k.vh, k.vx, k.vy), 0.5f, 0, 1));
    const std::vector<std::uint32_t> bigIdx = {big, big + 1, big + 2};
    const auto [opaque, blended] = OpaqueAndBlended();
    const auto [first, second] = Halves(idx);
    auto draw = [&](RasterContext& ctx, Canvas& c) {
      ctx.Begin(c.View(), k.vx, k.vy, k.vw, k.vh);
      ctx.Clear(true, k.clear, true);
      ctx.DrawTriangles(v, first, opaque);
      ctx.DrawTriangles(v, bigIdx, opaque);
      ctx.DrawTriangles(v, second, blended);
      ctx.End();
    };
    for (const bool wide : {false, true}) {
      if (wide && !RasterContext::WideKernelsAvailable()) continue;
      for (const int threads : {1, 4}) {
        const fw::soft::RasterOptions options{threads, wide};
        Canvas c32(k.w, k.h, PixelFormat::XRGB8888), c16(k.w, k.h, PixelFormat::RGB565);
        RasterContext ctx32(options), ctx16(options);
        draw(ctx32, c32);
        draw(ctx16, c16);
        int drawn = 0;
        for (int y = 0; y < k.h; ++y) {
          for (int x = 0; x < k.w; ++x) {
            const bool inside = x >= k.vx && x < k.vx + k.vw && y >= k.vy && y < k.vy + k.vh;
            if (!inside) {
              ASSERT_EQ(c16.Raw(x, y), kSentinel16) << k.what << " " << x << "," << y;
              continue;
            }
            const std::uint32_t p = c32.Raw(x, y);
            drawn += (p & 0xFFFFFFu) != k.clear;
            std::uint16_t want = 0;
            fw::soft::detail::Dither565(&p, &want, 1, x, y, false);
            ASSERT_EQ(c16.Raw(x, y), want) << k.what << " at " << x << "," << y << ", "
                                           << threads << " threads" << (wide ? ", AVX2" : "");
          }
        }
        EXPECT_GT(drawn, static_cast<int>(k.spread * static_cast<float>(k.vw * k.vh)) / 10) << k.what;
        EXPECT_TRUE(c16.MarginsIntact()) << k.what;
      }
    }
  }
}

// A 16-bit target with the screen's image beside it (PixelView::shown):
// after every frame the image holds exactly the widened 16-bit pixels
// (what converting the frame afterwards would give), and the 16-bit pixels
// are those of the same frames drawn without an image. Frames cleared and
// drawn, drawn again with the tiles known to be clear left alone, drawn
// over without a clear, and only cleared; targets and images with padded
// rows, odd widths and viewports that cut tiles; one thread and several
// (with and without streaming stores), both kernel sets.
TEST(SoftRaster, ScreenImageBesideA16BitTargetIsItsWidenedPixels) {
  struct Case {
    const char* what;
    int w, h, vx, vy, vw, vh;
    int padPixels, imagePadPixels;  // beyond the width: the target's and the image's rows
  };
  const Case cases[] = {
      {"whole tiles, tight rows", 192, 128, 0, 0, 192, 128, 0, 0},
      {"odd width, padded rows", 201, 97, 0, 0, 201, 97, 7, 8},
      {"viewport cutting tiles", 250, 150, 5, 3, 231, 139, 16, 3},
      {"one column", 1, 70, 0, 0, 1, 70, 1, 5},
      {"narrow, under a vector step", 13, 9, 2, 1, 9, 7, 0, 1},
  };
  constexpr std::uint32_t kImageSentinel = 0xDEADBEEFu;
  std::mt19937 rng(41);
  for (const Case& k : cases) {
    std::vector<Vertex> v;
    std::vector<std::uint32_t> idx;
    ScatterTriangles(rng, {120, 30.0f, 0.6f, false}, k.vx, k.vy, k.vw, k.vh, v, idx);
    const auto [opaque, blended] = OpaqueAndBlended();
    const auto [first, second] = Halves(idx);
    const SurfaceChanges none{false, {}};
    // Frame n: what it clears, and whether it draws.
    struct Step {
      bool clearColor, clearDepth, draw;
      std::uint32_t rgb;
      const SurfaceChanges* changes;
    };
    const Step steps[] = {{true, true, true, 0x4080C0, nullptr},
                          {true, true, true, 0x4080C0, &none},
                          {false, true, true, 0, &none},
                          {true, true, false, 0x6A8F3C, &none},
                          {true, false, true, 0x102030, nullptr}};
    for (const bool wide : {false, true}) {
      if (wide && !RasterContext::WideKernelsAvailable()) continue;
      // Pools of one thread and several, and a large pool with one thread
      // taking part (a paced run's pool, once fitted).
      for (const auto& [threads, active] : {std::pair{1, 1}, {4, 4}, {16, 16}, {16, 1}}) {
        SCOPED_TRACE(std::string(k.what) + ", " + std::to_string(active) + " of " +
                     std::to_string(threads) + " threads" + (wide ? ", AVX2" : ""));
        const int pitch = (k.w + k.padPixels) * 2, imagePitch = (k.w + k.imagePadPixels) * 4;
        std::vector<std::uint16_t> target(static_cast<std::size_t>(pitch / 2 * k.h)),
            plain(target.size());
        std::vector<std::uint32_t> image(static_cast<std::size_t>(imagePitch / 4 * k.h), kImageSentinel);
        // Something other than black to start from, the image its widened form.
        for (int y = 0; y < k.h; ++y)
          for (int x = 0; x < k.w; ++x) {
            const auto p = static_cast<std::uint16_t>(rng());
            target[static_cast<std::size_t>(y * pitch / 2 + x)] = p;
            image[static_cast<std::size_t>(y * imagePitch / 4 + x)] = fw::Expand565(p);
          }
        plain = target;
        fw::PixelView withImage{reinterpret_cast<std::uint8_t*>(target.data()), k.w, k.h, pitch,
                                PixelFormat::RGB565};
        withImage.shown = reinterpret_cast<std::uint8_t*>(image.data());
        withImage.shownPitch = imagePitch;
        const fw::PixelView without{reinterpret_cast<std::uint8_t*>(plain.data()), k.w, k.h, pitch,
                                    PixelFormat::RGB565};
        const fw::soft::RasterOptions options{threads, wide, false};
        RasterContext a(options), b(options);
        a.pool().SetActive(active);
        b.pool().SetActive(active);
        for (std::size_t n = 0; n < std::size(steps); ++n) {
          const Step& st = steps[n];
          for (auto [ctx, view] : {std::pair{&a, withImage}, std::pair{&b, without}}) {
            ctx->Begin(view, k.vx, k.vy, k.vw, k.vh, st.changes);
            if (st.clearColor || st.clearDepth) ctx->Clear(st.clearColor, st.rgb, st.clearDepth);
            if (st.draw) {
              ctx->DrawTriangles(v, first, opaque);
              ctx->DrawTriangles(v, second, blended);
            }
            ctx->End();
          }
          ASSERT_TRUE(target == plain) << "frame " << n << ": the 16-bit pixels differ";
          for (int y = 0; y < k.h; ++y) {
            for (int x = 0; x < k.w + k.imagePadPixels; ++x) {
              const std::uint32_t got = image[static_cast<std::size_t>(y * imagePitch / 4 + x)];
              if (x >= k.w) {
                ASSERT_EQ(got, kImageSentinel) << "frame " << n << ": written past the width at " << x << "," << y;
                continue;
              }
              ASSERT_EQ(got, fw::Expand565(target[static_cast<std::size_t>(y * pitch / 2 + x)]))
                  << "frame " << n << " at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

// Waits up to two seconds for done(); true when it came.
template <class Done>
bool Eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Between runs the workers sleep instead of spinning, at once when told
// that no run follows soon, and the next run wakes them; a pool limited
// to fewer active threads never has more of them inside its jobs at once,
// runs them on threads 0 up to that count only, and still runs every job
// exactly once, also when the count goes down and up again between runs.
TEST(SoftRaster, WorkerPoolSleepsBetweenRunsAndKeepsToItsActiveThreads) {
  fw::soft::WorkerPool pool(6);
  ASSERT_EQ(pool.active(), 6);
  std::atomic<int> ran{0};
  pool.Run(12, [&](int, int) { ran.fetch_add(1); });
  EXPECT_TRUE(Eventually([&] { return pool.asleep() == 5; })) << pool.asleep() << " asleep";
  pool.Rest();
  pool.Run(12, [&](int, int) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 24);
  EXPECT_TRUE(Eventually([&] { return pool.asleep() == 5; })) << pool.asleep() << " asleep";

  for (int active : {1, 2, 4, 3, 6, 2, 5}) {
    pool.SetActive(active);
    ASSERT_EQ(pool.active(), active);
    std::atomic<int> inside{0}, most{0}, outside{0};
    std::vector<std::atomic<int>> runs(200);
    for (int round = 0; round < 5; ++round) {
      pool.Run(40, [&](int job, int thread) {
        if (thread < 0 || thread >= active) outside.fetch_add(1);
        const int now = inside.fetch_add(1) + 1;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (std::chrono::steady_clock::now() < until) {
        }
        runs[static_cast<std::size_t>(round * 40 + job)].fetch_add(1);
        inside.fetch_sub(1);
      });
    }
    EXPECT_LE(most.load(), active);
    EXPECT_EQ(outside.load(), 0) << active << " active";
    for (const auto& r : runs) ASSERT_EQ(r.load(), 1) << active << " active";
    // Those that do not take part sleep.
    EXPECT_TRUE(Eventually([&] { return pool.asleep() == 5; })) << pool.asleep() << " asleep";
  }
  pool.SetActive(0);
  EXPECT_EQ(pool.active(), 1);
  pool.SetActive(99);
  EXPECT_EQ(pool.active(), 6);
}

// Thread fitting on a context, untimed (the decision itself is tested
// with a table in soft_thread_fit_test.cpp): frames with fitting on keep
// the count within the pool and draw the same pixels as frames with it
// off, which keep every thread; and a frame draws the same pixels whatever
// number of the pool's threads take part.
TEST(SoftRaster, FittingThreadsKeepsThePicture) {
  constexpr int kW = 256, kH = 256;
  DrawState s;
  s.cullBack = false;
  // A clear and a few hundred small triangles over several tiles.
  std::vector<Vertex> v;
  std::vector<std::uint32_t> idx;
  for (int i = 0; i < 600; ++i) {
    const float x = static_cast<float>(i % 30) * 8.0f + 4, y = static_cast<float>(i / 30) * 12.0f + 4;
    const float shade = static_cast<float>(i % 7) / 7.0f;
    for (const auto& [dx, dy] : {std::pair{0.0f, 0.0f}, {7.0f, 1.0f}, {1.0f, 10.0f}})
      v.push_back(Colored(At(x + dx, y + dy, 0.5f, kW, kH), shade, 1 - shade, 0.5f));
    const auto k = static_cast<std::uint32_t>(3 * i);
    idx.insert(idx.end(), {k, k + 1, k + 2});
  }
  Canvas reference(kW, kH, PixelFormat::XRGB8888);
  {
    RasterContext one(fw::soft::RasterOptions{1, true, false});
    Frame(one, reference, v, idx, s);
  }
  for (const bool fit : {true, false}) {
    SCOPED_TRACE(fit ? "fitting threads" : "all threads");
    RasterContext ctx(fw::soft::RasterOptions{4, true, fit});
    Canvas c(kW, kH, PixelFormat::XRGB8888);
    // Several fitting windows of frames.
    for (int i = 0; i < 80; ++i) {
      Frame(ctx, c, v, idx, s);
      ASSERT_GE(ctx.activeThreads(), 1);
      ASSERT_LE(ctx.activeThreads(), 4);
      if (!fit) {
        ASSERT_EQ(ctx.activeThreads(), 4);
      }
    }
    EXPECT_EQ(c.bytes(), reference.bytes());
  }
  RasterContext ctx(fw::soft::RasterOptions{4, true, false});
  for (const int active : {1, 2, 3, 4}) {
    SCOPED_TRACE(active);
    ctx.pool().SetActive(active);
    Canvas c(kW, kH, PixelFormat::XRGB8888);
    Frame(ctx, c, v, idx, s);
    EXPECT_EQ(ctx.activeThreads(), active);
    EXPECT_EQ(c.bytes(), reference.bytes());
  }
}

}  // namespace
