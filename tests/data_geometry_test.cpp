// The generated data files, loaded through the retained-mode layer as the
// program loads them: the rings nest without touching at every angle, stay
// inside the back plane, leave room for the logo, and face the right way;
// the logo plate faces the camera with the bitmap mapped onto it; the
// bitmap is 256x256 at 24 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/rm/d3drm.h"
#include "platform/virtual/virtual_display.h"
#include "tests/support/system_rig.h"

namespace {

using V = std::array<double, 3>;

V Sub(const V& a, const V& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V Add(const V& a, const V& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V Mul(const V& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V Cross(const V& a, const V& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Len(const V& a) { return std::sqrt(Dot(a, a)); }

// The point of triangle abc closest to p (Ericson, Real-Time Collision
// Detection, 5.1.5).
V ClosestOnTriangle(const V& p, const V& a, const V& b, const V& c) {
  const V ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
  const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const V bp = Sub(p, b);
  const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return Add(a, Mul(ab, d1 / (d1 - d3)));
  const V cp = Sub(p, c);
  const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return Add(a, Mul(ac, d2 / (d2 - d6)));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return Add(b, Mul(Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  const double denom = 1.0 / (va + vb + vc);
  return Add(a, Add(Mul(ab, vb * denom), Mul(ac, vc * denom)));
}

struct Triangle {
  V a, b, c;
};

struct Model {
  std::vector<V> positions;
  std::vector<Triangle> triangles;
  std::vector<std::array<float, 2>> texcoords;
  std::vector<fw::RMMaterial> materials;
};

Model Load(const std::string& file) {
  auto v = fw::MakeVirtualPlatform();
  fw::Direct3DRM3 rm(v.platform);
  auto mesh = rm.CreateMeshBuilder();
  mesh->LoadFromFile((fw::test::GeneratedDataDir() / "Models" / file).string(), 0, 0, nullptr,
                     nullptr);
  Model m;
  for (const auto& p : mesh->positions()) m.positions.push_back({p[0], p[1], p[2]});
  for (const auto& g : mesh->groups())
    for (std::size_t i = 0; i + 2 < g.indices.size(); i += 3)
      m.triangles.push_back({m.positions[g.indices[i]], m.positions[g.indices[i + 1]],
                             m.positions[g.indices[i + 2]]});
  m.texcoords = mesh->texcoords();
  m.materials = mesh->materials();
  return m;
}

// Distance range from the origin over every point of the surface.
struct Range {
  double nearest = std::numeric_limits<double>::infinity();
  double farthest = 0;
};

Range DistanceRange(const Model& m) {
  Range r;
  for (const auto& p : m.positions) r.farthest = std::max(r.farthest, Len(p));  // convex: vertices
  const V origin{0, 0, 0};
  for (const auto& t : m.triangles)
    r.nearest = std::min(r.nearest, Len(ClosestOnTriangle(origin, t.a, t.b, t.c)));
  return r;
}

constexpr double kScales[] = {1.0, 1.3, 1.7, 2.3};
constexpr double kMargin = 0.5;        // units kept clear between surfaces
constexpr double kBeyondOrigin = 150;  // back plane 600 - camera distance 450

struct DetailFiles {
  const char* ring;
  const char* logo;
  std::size_t minRingTriangles;
};

class DataGeometryTest : public ::testing::TestWithParam<DetailFiles> {};

TEST_P(DataGeometryTest, RingsNestInsideTheBackPlaneAtEveryAngle) {
  const Model ring = Load(GetParam().ring);
  ASSERT_GE(ring.triangles.size(), GetParam().minRingTriangles);
  const Range r = DistanceRange(ring);
  // Spinning keeps distances from the origin: disjoint ranges never touch.
  for (int i = 0; i + 1 < 4; ++i)
    EXPECT_LT(kScales[i] * r.farthest + kMargin, kScales[i + 1] * r.nearest)
        << "rings " << i << " and " << i + 1;
  EXPECT_LT(kScales[3] * r.farthest + kMargin, kBeyondOrigin);
  // A torus about the z axis: flat in z, centred on the origin.
  double zMax = 0;
  V sum{0, 0, 0};
  for (const auto& p : ring.positions) {
    zMax = std::max(zMax, std::fabs(p[2]));
    sum = Add(sum, p);
  }
  EXPECT_LT(zMax, (r.farthest - r.nearest));
  EXPECT_LT(Len(Mul(sum, 1.0 / ring.positions.size())), 1e-3);
}

// Front faces appear clockwise on screen: cross(b - a, c - a) points out of
// the tube, toward whoever sees the face.
TEST_P(DataGeometryTest, RingFacesPointOutOfTheTube) {
  const Model ring = Load(GetParam().ring);
  const Range r = DistanceRange(ring);
  const double major = (r.farthest + r.nearest) / 2;
  for (const auto& t : ring.triangles) {
    const V centroid = Mul(Add(Add(t.a, t.b), t.c), 1.0 / 3);
    const double rho = std::hypot(centroid[0], centroid[1]);
    const V tubeCentre{centroid[0] / rho * major, centroid[1] / rho * major, 0};
    ASSERT_GT(Dot(Cross(Sub(t.b, t.a), Sub(t.c, t.a)), Sub(centroid, tubeCentre)), 0);
  }
  ASSERT_EQ(ring.materials.size(), 1u);
  EXPECT_GT(ring.materials[0].power, 0.0f);  // a metallic highlight
}

TEST_P(DataGeometryTest, LogoStaysInsideTheInnermostRingAtEveryAngle) {
  const Range ring = DistanceRange(Load(GetParam().ring));
  const Model logo = Load(GetParam().logo);
  double farthest = 0;
  for (const auto& p : logo.positions)  // as shown: scale 0.3 at (0, 0, 50)
    farthest = std::max(farthest, Len(Add(Mul(p, 0.3), V{0, 0, 50})));
  EXPECT_LT(farthest + kMargin, ring.nearest);
}

TEST_P(DataGeometryTest, LogoPlateFacesTheCameraWithTheBitmapOnIt) {
  const Model logo = Load(GetParam().logo);
  ASSERT_FALSE(logo.triangles.empty());
  for (const auto& p : logo.positions) EXPECT_EQ(p[2], 0.0);
  for (const auto& t : logo.triangles)
    ASSERT_LT(Cross(Sub(t.b, t.a), Sub(t.c, t.a))[2], 0);  // toward -z, the camera
  ASSERT_EQ(logo.texcoords.size(), logo.positions.size());
  double radius = 0;
  for (const auto& p : logo.positions) radius = std::max(radius, std::hypot(p[0], p[1]));
  for (std::size_t i = 0; i < logo.positions.size(); ++i) {
    const auto& p = logo.positions[i];
    // u runs with x, v against y (bitmap rows top to bottom), the disc's
    // rim on the bitmap's inscribed circle.
    EXPECT_NEAR(logo.texcoords[i][0], 0.5 + 0.5 * p[0] / radius, 1e-5);
    EXPECT_NEAR(logo.texcoords[i][1], 0.5 - 0.5 * p[1] / radius, 1e-5);
  }
  ASSERT_EQ(logo.materials.size(), 1u);
  EXPECT_EQ(logo.materials[0].diffuse, (std::array<float, 4>{1, 1, 1, 1}));
}

INSTANTIATE_TEST_SUITE_P(Details, DataGeometryTest,
                         ::testing::Values(DetailFiles{"rm_Torus_Lo.x", "rm_Logo_Lo.x", 24 * 8 * 2},
                                           DetailFiles{"rm_Torus_Hi.x", "rm_Logo_Hi.x",
                                                       64 * 24 * 2}));

TEST(DataBitmapTest, LogoIs256By256At24Bits) {
  std::ifstream f(fw::test::GeneratedDataDir() / "logo.bmp", std::ios::binary);
  std::vector<std::uint8_t> head(54);
  f.read(reinterpret_cast<char*>(head.data()), 54);
  ASSERT_TRUE(f);
  auto u32 = [&](int at) {
    return std::uint32_t(head[at]) | std::uint32_t(head[at + 1]) << 8 |
           std::uint32_t(head[at + 2]) << 16 | std::uint32_t(head[at + 3]) << 24;
  };
  EXPECT_EQ(head[0], 'B');
  EXPECT_EQ(head[1], 'M');
  EXPECT_EQ(u32(18), 256u);
  EXPECT_EQ(u32(22), 256u);
  EXPECT_EQ(head[28] | head[29] << 8, 24);

  auto v = fw::MakeVirtualPlatform();
  fw::Direct3DRM3 rm(v.platform);
  const auto texture = rm.LoadTexture((fw::test::GeneratedDataDir() / "logo.bmp").string());
  EXPECT_EQ(texture->width(), 256);
  EXPECT_EQ(texture->height(), 256);
  // An emblem, not a blank: many colours.
  std::vector<std::uint32_t> texels = texture->texels();
  std::sort(texels.begin(), texels.end());
  EXPECT_GT(std::unique(texels.begin(), texels.end()) - texels.begin(), 200);
}

}  // namespace
