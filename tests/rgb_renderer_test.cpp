// The software device's renderer driven directly with a frame set-up: faces
// are culled correctly under mirroring and unevenly scaling transforms, and
// the vector and scalar lighting give the same picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rm/rm_renderer.h"
#include "platform/rgb/rgb_device.h"
#include "tests/support/rm_models.h"

namespace fw {
namespace {

using test::XMaterial;
using test::XModel;

constexpr int kWidth = 160, kHeight = 120;

struct Picture {
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kWidth * kHeight, 0);
  PixelView View() {
    return {reinterpret_cast<std::uint8_t*>(pixels.data()), kWidth, kHeight, kWidth * 4,
            PixelFormat::XRGB8888};
  }
};

RMFrameSetup SceneSetup(std::vector<RMPointLight> lights) {
  RMFrameSetup s{};
  s.x = 0, s.y = 0, s.width = kWidth, s.height = kHeight;
  s.front = 1, s.back = 1000, s.tanHalfFovY = 0.5f;
  s.quality = D3DRMRENDER_GOURAUD;
  s.textureQuality = D3DRMTEXTURE_NEAREST;
  s.renderMode = 0;
  s.lights = std::move(lights);
  s.ambient = {0.1f, 0.1f, 0.1f};
  return s;
}

Picture Draw(RMRenderer& r, const RMFrameSetup& s) {
  Picture p;
  const PixelView view = p.View();
  r.Clear(view, 0, 0, kWidth, kHeight, D3DRMCLEAR_TARGET | D3DRMCLEAR_ZBUFFER, {0, 0, 0});
  r.Render(view, s);
  return p;
}

int Channel(std::uint32_t p, int shift) { return int(p >> shift & 255); }

// Largest difference of one channel between two pictures, and how many
// pixels are not black in the first.
struct Difference {
  int largest = 0;
  int differing = 0;
  int drawn = 0;
};
Difference Compare(const Picture& a, const Picture& b) {
  Difference d;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    int most = 0;
    for (int shift : {0, 8, 16})
      most = std::max(most, std::abs(Channel(a.pixels[i], shift) - Channel(b.pixels[i], shift)));
    d.largest = std::max(d.largest, most);
    d.differing += most > 0;
    d.drawn += (a.pixels[i] & 0xFFFFFF) != 0;
  }
  return d;
}

Matrix4 Affine(const std::array<float, 9>& linear, std::array<float, 3> position) {
  Matrix4 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[std::size_t(r * 4 + c)] = linear[std::size_t(r * 3 + c)];
  m.m[12] = position[0], m.m[13] = position[1], m.m[14] = position[2];
  return m;
}

// The model with the transform's linear part applied to its positions and
// normals (normals by the inverse transpose, renormalised); the faces keep
// their order of vertices.
XModel Baked(XModel model, const Matrix4& t) {
  const Matrix4 inv = AffineInverse(t);
  for (std::size_t i = 0; i < model.positions.size(); ++i) {
    const auto p = model.positions[i];
    const auto n = model.normals[i];
    for (int c = 0; c < 3; ++c) {
      model.positions[i][std::size_t(c)] =
          p[0] * t.m[std::size_t(c)] + p[1] * t.m[std::size_t(4 + c)] + p[2] * t.m[std::size_t(8 + c)];
      model.normals[i][std::size_t(c)] = n[0] * inv.m[std::size_t(c * 4)] +
                                         n[1] * inv.m[std::size_t(c * 4 + 1)] +
                                         n[2] * inv.m[std::size_t(c * 4 + 2)];
    }
    auto& m = model.normals[i];
    const float len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    for (float& v : m) v /= len;
  }
  return model;
}

struct CullCase {
  const char* name;
  std::array<float, 9> linear;
};

class SoftRendererCull : public ::testing::TestWithParam<CullCase> {};

// A sphere with a slice cut away (so that what shows depends on each face's
// winding, not only on the outline) drawn through the transform must look
// as the same shell with the transform applied to its vertices beforehand:
// the winding in camera space decides, whatever the transform's handedness.
TEST_P(SoftRendererCull, SameAsTheTransformBakedIntoTheVertices) {
  test::RmScreen screen(16, 16);
  XMaterial material = test::Coloured(0.9f, 0.6f, 0.3f);
  material.power = 8;
  material.specular = {0.5f, 0.5f, 0.5f};
  XModel bowl = test::Sphere(30, 32, 16, material);
  // Keep the faces whose first vertex lies left of x = 8: an open shell.
  std::vector<std::array<std::uint32_t, 3>> kept;
  for (const auto& t : bowl.triangles)
    if (bowl.positions[t[0]][0] < 8) kept.push_back(t);
  bowl.triangles = kept;
  bowl.faceMaterials.assign(kept.size(), 0);

  const Matrix4 transform = Affine(GetParam().linear, {0, 0, 0});
  const std::array<float, 3> place{0, 0, 100};
  auto asIs = screen.AddModel(bowl, {0, 0, 0}, D3DRMRENDER_GOURAUD);
  auto baked = screen.AddModel(Baked(bowl, transform), {0, 0, 0}, D3DRMRENDER_GOURAUD);

  RMFrameSetup s = SceneSetup({{{-60, 50, 40}, {1, 1, 1}}});
  auto renderer = MakeSoftRenderer(2);
  s.items = {{asIs.get(), Affine(GetParam().linear, place)}};
  const Picture drawn = Draw(*renderer, s);
  s.items = {{baked.get(), Affine({1, 0, 0, 0, 1, 0, 0, 0, 1}, place)}};
  const Picture reference = Draw(*renderer, s);

  const Difference d = Compare(reference, drawn);
  EXPECT_GT(d.drawn, 1000) << "the shell covers much of the picture";
  // Only rounding of the positions may move a pixel on an edge.
  EXPECT_LE(d.differing, d.drawn / 100);
}

INSTANTIATE_TEST_SUITE_P(
    Transforms, SoftRendererCull,
    ::testing::Values(CullCase{"Plain", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
                      CullCase{"MirroredX", {-1, 0, 0, 0, 1, 0, 0, 0, 1}},
                      CullCase{"MirroredZ", {1, 0, 0, 0, 1, 0, 0, 0, -1}},
                      CullCase{"UnevenScale", {2.5f, 0, 0, 0, 0.4f, 0, 0, 0, 1.5f}},
                      // Turned a quarter about y with the axes swapped (mirrored),
                      // then sheared and squashed.
                      CullCase{"MirroredAndSheared", {0, 0, 1.2f, 0.3f, 0.8f, 0, 1, 0, 0}},
                      CullCase{"FlatZ", {1, 0, 0, 0, 1, 0, 0, 0, 0.05f}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LightCase {
  const char* name;
  float power;
  std::array<float, 3> specular;
  int lights;  // 1 to 3
};

class SoftRendererLighting : public ::testing::TestWithParam<LightCase> {};

// The vector lighting (AVX2, with its own power function) against the
// scalar code: the same picture but for rounding.
TEST_P(SoftRendererLighting, VectorAndScalarAgree) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
    GTEST_SKIP() << "this processor has no AVX2 and FMA: only the scalar lighting runs";
  const LightCase& c = GetParam();
  test::RmScreen screen(16, 16);
  XMaterial material = test::Coloured(0.7f, 0.5f, 0.9f);
  material.power = c.power;
  material.specular = c.specular;
  material.emissive = {0.05f, 0, 0};
  const XModel sphere = test::Sphere(40, 48, 24, material);
  auto mesh = screen.AddModel(sphere, {0, 0, 0}, D3DRMRENDER_GOURAUD);
  // Some 3,000 vertices: many runs, and a last run with a partial group of eight.
  const std::array<float, 3> place{5, -3, 110};
  std::vector<RMPointLight> lights = {{{-80, 60, 40}, {1, 0.9f, 0.8f}},
                                      {{70, -20, 60}, {0.2f, 0.6f, 0.3f}},
                                      {{0, 0, 0}, {0.5f, 0.5f, 1}}};
  lights.resize(std::size_t(c.lights));
  RMFrameSetup s = SceneSetup(lights);
  // Tipped toward the camera so that the top vertex shows.
  const float a = 0.6f;
  s.items = {{mesh.get(), Affine({1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)},
                                 place)}};
  if (c.lights == 3) {
    // The third light sits exactly on the sphere's top vertex: it lights
    // that vertex not at all.
    const auto& m = s.items[0].modelToCamera.m;
    const auto& p = sphere.positions[0];
    s.lights[2].position = {p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12],
                            p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13],
                            p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14]};
  }
  auto vector = MakeSoftRenderer(3, true);
  auto scalar = MakeSoftRenderer(3, false);
  const Picture wide = Draw(*vector, s);
  const Picture plain = Draw(*scalar, s);
  const Difference d = Compare(plain, wide);
  EXPECT_GT(d.drawn, 3000);
  EXPECT_LE(d.largest, 1) << "a channel differs by more than rounding";
  if (c.power > 0 && c.power <= 16) {
    // The highlight is there.
    int brightest = 0;
    for (std::uint32_t p : wide.pixels)
      brightest = std::max(brightest, Channel(p, 0) + Channel(p, 8) + Channel(p, 16));
    EXPECT_GT(brightest, 600);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Materials, SoftRendererLighting,
    ::testing::Values(LightCase{"Matte", 0, {0, 0, 0}, 2},
                      LightCase{"PowerBelowOne", 0.5f, {0.6f, 0.6f, 0.6f}, 1},
                      LightCase{"Shiny", 16, {1, 1, 1}, 2},
                      LightCase{"VeryShiny", 120, {1, 1, 1}, 1},
                      LightCase{"LightOnAVertex", 1, {1, 1, 1}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Many threads light every vertex beside its transform in one pool run, few
// light only the vertices of front faces in a second run; either way the
// picture is the same, with units of one run of faces and of many.
TEST(SoftRendererThreads, LightingAllOrOnlyUsedVerticesGivesTheSamePicture) {
  test::RmScreen screen(16, 16);
  XMaterial shiny = test::Coloured(0.8f, 0.7f, 0.6f);
  shiny.power = 12;
  shiny.specular = {1, 1, 1};
  auto big = screen.AddModel(test::Sphere(30, 64, 32, shiny), {0, 0, 0}, D3DRMRENDER_GOURAUD);
  auto small = screen.AddModel(test::Sphere(12, 12, 6, test::Coloured(0.2f, 0.9f, 0.4f)),
                               {0, 0, 0}, D3DRMRENDER_GOURAUD);
  RMFrameSetup s = SceneSetup({{{-60, 50, 20}, {1, 1, 1}}, {{50, -30, 60}, {0.3f, 0.2f, 0.6f}}});
  s.items = {{big.get(), Affine({1, 0, 0, 0, 1, 0, 0, 0, 1}, {-15, 0, 110})},
             {small.get(), Affine({-1, 0, 0, 0, 1, 0, 0, 0, 1}, {35, 10, 90})}};
  auto one = MakeSoftRenderer(1);
  const Picture reference = Draw(*one, s);
  for (int threads : {2, 8, 12}) {
    auto many = MakeSoftRenderer(threads);
    const Difference d = Compare(reference, Draw(*many, s));
    EXPECT_GT(d.drawn, 3000) << threads << " threads";
    EXPECT_EQ(d.differing, 0) << threads << " threads";
  }
}

}  // namespace
}  // namespace fw
