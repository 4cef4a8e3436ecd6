// Rendering through the viewport into a virtual-display surface with the
// software device, at 16 and 32 bits: lighting faces the light, the
// background colour, depth order, and an unlit textured quad.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "platform/rm/rm_renderer.h"
#include "tests/support/rm_models.h"

// Every allocation of this test program is counted, to show that steady
// frames allocate nothing.
namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace fw {
namespace {

using test::RmScreen;
using test::XMaterial;

struct Rgb {
  int r, g, b;
};
Rgb Split(std::uint32_t p) { return {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)}; }
int Luma(std::uint32_t p) {
  Rgb c = Split(p);
  return c.r + c.g + c.b;
}

// Within one step of a 565 channel (8 levels) for 16 bits, 2 levels for 32.
void ExpectColour(std::uint32_t got, Rgb want, int bpp, const char* what) {
  const int tol = bpp == 16 ? 9 : 2;
  Rgb c = Split(got);
  EXPECT_NEAR(c.r, want.r, tol) << what;
  EXPECT_NEAR(c.g, want.g, tol) << what;
  EXPECT_NEAR(c.b, want.b, tol) << what;
}

class RmRender : public ::testing::TestWithParam<int> {
 protected:
  int bpp() const { return GetParam(); }
};

TEST_P(RmRender, ClearFillsTheViewportWithTheScenesBackground) {
  RmScreen s(64, 48, bpp());
  s.scene->SetSceneBackgroundRGB(0.2f, 0.4f, 0.6f);
  s.Frame();
  for (auto [x, y] : {std::pair{0, 0}, {63, 47}, {32, 20}})
    ExpectColour(s.Pixel(x, y), {51, 102, 153}, bpp(), "background");
  // A viewport over part of the screen clears only its own rectangle. With
  // one back buffer, two frames on, the back buffer holds the first frame.
  s.Frame();
  auto part = s.d3drm->CreateViewport(s.device, s.camera, 8, 8, 16, 16);
  s.scene->SetSceneBackgroundRGB(1, 0, 0);
  part->Clear(D3DRMCLEAR_TARGET);
  s.primary->Flip(nullptr, DDFLIP_WAIT);
  ExpectColour(s.Pixel(10, 10), {255, 0, 0}, bpp(), "inside");
  ExpectColour(s.Pixel(30, 30), {51, 102, 153}, bpp(), "outside");
}

TEST_P(RmRender, LitSphereIsBrightestWhereItFacesTheLight) {
  RmScreen s(128, 96, bpp());
  s.camera->SetPosition(nullptr, 0, 0, -200);
  s.AddModel(test::Sphere(50, 48, 24, test::Coloured(1, 1, 1, 1)), {0, 0, 0}, D3DRMRENDER_GOURAUD);
  // The light up and to the left, in front of the sphere.
  auto lightFrame = s.d3drm->CreateFrame(s.scene);
  lightFrame->SetPosition(nullptr, -300, 300, -300);
  lightFrame->AddLight(s.d3drm->CreateLightRGB(D3DRMLIGHT_POINT, 1, 1, 1));
  s.Frame();

  int bestX = -1, bestY = -1, best = -1, lit = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x) {
      int l = Luma(s.Pixel(x, y));
      if (l > 0) ++lit;
      if (l > best) best = l, bestX = x, bestY = y;
    }
  // The sphere of radius 50 at distance 200 spans about a quarter of the
  // 96-pixel height on each side of the centre.
  EXPECT_GT(lit, 600) << "the sphere is drawn";
  EXPECT_GT(best, 3 * 230);
  // The point whose normal points at the light: (-1, 1, -1)/sqrt(3) * 50.
  // Camera space (x, y, z + 200) projects to the screen as
  // x_s = 64 + x/(0.5 * 4/3 * z) * 64, y_s = 48 - y/(0.5 z) * 48.
  const float px = -28.87f, py = 28.87f, pz = 200 - 28.87f;
  const float ex = 64 + px / (0.5f * 4 / 3.0f * pz) * 64, ey = 48 - py / (0.5f * pz) * 48;
  EXPECT_NEAR(bestX, ex, 6);
  EXPECT_NEAR(bestY, ey, 6);
  // The far side from the light gets no light at all.
  const float qx = 64 + 28.87f / (0.5f * 4 / 3.0f * pz) * 64, qy = 48 + 28.87f / (0.5f * pz) * 48;
  EXPECT_LT(Luma(s.Pixel(int(qx), int(qy))), 3 * 40);
}

TEST_P(RmRender, NearerMeshHidesTheFartherInEitherDrawingOrder) {
  for (bool nearFirst : {true, false}) {
    SCOPED_TRACE(nearFirst);
    RmScreen s(64, 48, bpp());
    s.camera->SetPosition(nullptr, 0, 0, -100);
    XMaterial red = test::Coloured(1, 0, 0), green = test::Coloured(0, 1, 0);
    auto nearQuad = test::Quad(-20, -20, 10, 10, red);
    auto farQuad = test::Quad(-10, -10, 20, 20, green);
    if (nearFirst) {
      s.AddModel(nearQuad, {0, 0, 0}, D3DRMRENDER_UNLITFLAT);
      s.AddModel(farQuad, {0, 0, 30}, D3DRMRENDER_UNLITFLAT);
    } else {
      s.AddModel(farQuad, {0, 0, 30}, D3DRMRENDER_UNLITFLAT);
      s.AddModel(nearQuad, {0, 0, 0}, D3DRMRENDER_UNLITFLAT);
    }
    s.Frame();
    ExpectColour(s.Pixel(32, 24), {255, 0, 0}, bpp(), "overlap shows the near quad");
    // On screen the near quad spans x 22..37, y 19..34, the far one
    // x 28..39, y 17..28.
    ExpectColour(s.Pixel(24, 31), {255, 0, 0}, bpp(), "near quad alone");
    ExpectColour(s.Pixel(38, 18), {0, 255, 0}, bpp(), "far quad alone");
    ExpectColour(s.Pixel(2, 2), {0, 0, 0}, bpp(), "background");
  }
}

TEST_P(RmRender, BackFacesAreNotDrawn) {
  RmScreen s(64, 48, bpp());
  s.camera->SetPosition(nullptr, 0, 0, -100);
  s.AddModel(test::Quad(-20, -20, 20, 20, test::Coloured(1, 1, 1, 1)), {0, 0, 0},
             D3DRMRENDER_UNLITFLAT);
  s.Frame();
  EXPECT_GT(Luma(s.Pixel(32, 24)), 700) << "the front is seen";
  // Half a turn about y shows the camera the quad's back.
  auto frame = s.scene->GetChildren().back();
  frame->SetRotation(nullptr, 0, 1, 0, 3.14159265f);
  frame->Move(1.0f);
  s.Frame();
  EXPECT_EQ(Luma(s.Pixel(32, 24)), 0) << "the back is culled";
}

TEST_P(RmRender, UnlitFlatTexturedQuadShowsItsTextureAtHalfBrightness) {
  RmScreen s(64, 64, bpp());
  s.device->SetTextureQuality(D3DRMTEXTURE_NEAREST);
  s.camera->SetPosition(nullptr, 0, 0, -100);
  // 2x2 texture: red, green / blue, white.
  const std::uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  auto texture = std::make_shared<Direct3DRMTexture3>(
      "quad", 2, 2, std::vector<std::uint32_t>(texels, texels + 4), false);
  // Covers x, y in [-40, 40] at distance 100: the middle 80% of the screen.
  auto mesh = s.AddModel(test::Quad(-40, -40, 40, 40, XMaterial{}), {0, 0, 0},
                         D3DRMRENDER_UNLITFLAT);
  mesh->SetColorRGB(0.5f, 0.5f, 0.5f);
  mesh->SetTexture(texture);
  // A light changes nothing for unlit quality.
  auto lightFrame = s.d3drm->CreateFrame(s.scene);
  lightFrame->AddLight(s.d3drm->CreateLightRGB(D3DRMLIGHT_POINT, 1, 1, 1));
  lightFrame->SetPosition(nullptr, 0, 0, -50);
  s.Frame();
  ExpectColour(s.Pixel(20, 20), {128, 0, 0}, bpp(), "top left texel, halved");
  ExpectColour(s.Pixel(44, 20), {0, 128, 0}, bpp(), "top right");
  ExpectColour(s.Pixel(20, 44), {0, 0, 128}, bpp(), "bottom left");
  ExpectColour(s.Pixel(44, 44), {128, 128, 128}, bpp(), "bottom right");
  ExpectColour(s.Pixel(2, 2), {0, 0, 0}, bpp(), "outside");
}

TEST_P(RmRender, GouraudQualityOfTheDeviceAppliesWhenTheMeshHasNone) {
  RmScreen s(64, 48, bpp());
  s.camera->SetPosition(nullptr, 0, 0, -100);
  auto path = s.dir.Write("q.x", test::XText(test::Quad(-20, -20, 20, 20, test::Coloured(1, 1, 1, 1))));
  auto mesh = s.d3drm->CreateMeshBuilder();
  mesh->LoadFromFile(path, 0, 0, nullptr, nullptr);
  auto frame = s.d3drm->CreateFrame(s.scene);
  frame->AddVisual(mesh);
  // No light in the scene: lit quality draws it black, unlit white.
  s.device->SetQuality(D3DRMRENDER_GOURAUD);
  s.Frame();
  EXPECT_EQ(Luma(s.Pixel(32, 24)), 0);
  s.device->SetQuality(D3DRMRENDER_UNLITFLAT);
  s.Frame();
  EXPECT_GT(Luma(s.Pixel(32, 24)), 700);
  // The mesh's own quality wins over the device's.
  mesh->SetQuality(D3DRMRENDER_GOURAUD);
  s.Frame();
  EXPECT_EQ(Luma(s.Pixel(32, 24)), 0);
}

TEST_P(RmRender, LitFlatQualityGivesEachFaceOneColour) {
  // A light close in front of the quad's top right corner: Gouraud shades
  // from that bright corner to the dim others; lit flat gives each
  // triangle the one colour of its centre.
  constexpr std::int32_t kLitFlat = 0x80 | 0x08;  // solid fill, lighting on, flat shading
  int spread[2] = {0, 0};
  for (std::int32_t quality : {D3DRMRENDER_GOURAUD, kLitFlat}) {
    RmScreen s(64, 48, bpp());
    s.camera->SetPosition(nullptr, 0, 0, -100);
    s.AddModel(test::Quad(-30, -30, 30, 30, test::Coloured(1, 1, 1)), {0, 0, 0}, quality);
    auto lightFrame = s.d3drm->CreateFrame(s.scene);
    lightFrame->SetPosition(nullptr, 25, 25, -10);
    lightFrame->AddLight(s.d3drm->CreateLightRGB(D3DRMLIGHT_POINT, 1, 1, 1));
    s.Frame();
    // Two points inside the upper right triangle (top left, top right,
    // bottom right): one near its centroid, one near the top right corner.
    int a = Luma(s.Pixel(38, 18)), b = Luma(s.Pixel(45, 12));
    EXPECT_GT(a, 0);
    spread[quality == kLitFlat] = std::abs(a - b);
  }
  EXPECT_GT(spread[0], 60) << "Gouraud varies across a face";
  EXPECT_LE(spread[1], bpp() == 16 ? 27 : 3) << "lit flat does not";
}

TEST_P(RmRender, LightsAndItemsReachTheRendererInCameraSpace) {
  RmScreen s(64, 48, bpp());
  s.camera->SetPosition(nullptr, 0, 0, -450);
  auto mesh = s.AddModel(test::Quad(-1, -1, 1, 1, XMaterial{}), {0, 0, 50}, D3DRMRENDER_GOURAUD);
  auto lightFrame = s.d3drm->CreateFrame(s.scene);
  lightFrame->SetPosition(nullptr, 0, 0, -30);
  lightFrame->AddLight(s.d3drm->CreateLightRGB(D3DRMLIGHT_POINT, 1, 0, 0));
  lightFrame->AddLight(s.d3drm->CreateLightRGB(D3DRMLIGHT_AMBIENT, 0.25f, 0.25f, 0.25f));
  s.Frame();
  const RMFrameSetup& setup = s.viewport->LastSetup();
  ASSERT_EQ(setup.lights.size(), 1u);
  EXPECT_EQ(setup.lights[0].position, (std::array<float, 3>{0, 0, 420}));
  EXPECT_EQ(setup.lights[0].color, (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(setup.ambient, (std::array<float, 3>{0.25f, 0.25f, 0.25f}));
  ASSERT_EQ(setup.items.size(), 1u);
  EXPECT_EQ(setup.items[0].mesh, mesh.get());
  EXPECT_EQ(TransformPoint(setup.items[0].modelToCamera, {0, 0, 0}),
            (std::array<float, 3>{0, 0, 500}));
  EXPECT_EQ(setup.width, 64);
  EXPECT_FLOAT_EQ(setup.back, 600);
}

TEST_P(RmRender, LostSurfacesFailTheDrawingCallsUntilRestored) {
  RmScreen s(64, 48, bpp());
  s.scene->SetSceneBackgroundRGB(0, 0, 1);
  s.v.display->SetLost(true);
  for (auto call : {+[](RmScreen& x) { x.viewport->Clear(D3DRMCLEAR_ALL); },
                    +[](RmScreen& x) { x.viewport->Render(x.scene); }}) {
    try {
      call(s);
      ADD_FAILURE() << "no error while lost";
    } catch (const DxError& e) {
      EXPECT_EQ(e.code(), DDERR_SURFACELOST);
    }
  }
  s.v.display->SetLost(false);
  s.dd->RestoreAllSurfaces();
  s.Frame();
  ExpectColour(s.Pixel(5, 5), {0, 0, 255}, bpp(), "drawn again after the restore");
}

TEST_P(RmRender, SameImageOnOneThreadAndMany) {
  // Enough geometry for many runs of vertices and faces per mesh.
  auto draw = [&](int threads) {
    RmScreen s(160, 120, bpp(), IID_IDirect3DRGBDevice, true, threads);
    s.camera->SetPosition(nullptr, 0, 0, -200);
    XMaterial shiny = test::Coloured(0.8f, 0.7f, 0.6f);
    shiny.power = 16;
    shiny.specular = {1, 1, 1};
    s.AddModel(test::Sphere(50, 64, 32, shiny), {-20, 0, 0}, D3DRMRENDER_GOURAUD);
    s.AddModel(test::Sphere(30, 48, 24, test::Coloured(0, 1, 0)), {40, 10, -30},
               D3DRMRENDER_GOURAUD);
    auto lightFrame = s.d3drm->CreateFrame(s.scene);
    lightFrame->SetPosition(nullptr, -100, 80, -150);
    lightFrame->AddLight(s.d3drm->CreateLightRGB(D3DRMLIGHT_POINT, 1, 1, 1));
    s.Frame();
    PixelView view = s.v.display->FrontView();
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < view.height; ++y)
      for (int x = 0; x < view.width; ++x) pixels.push_back(s.Pixel(x, y));
    return pixels;
  };
  const auto one = draw(1);
  EXPECT_GT(std::count_if(one.begin(), one.end(), [](std::uint32_t p) { return p != 0; }), 3000);
  EXPECT_EQ(draw(4), one);
  EXPECT_EQ(draw(0), one);
}

TEST_P(RmRender, SteadyFramesAllocateNothing) {
  RmScreen s(160, 120, bpp(), IID_IDirect3DRGBDevice, /*keepLog=*/false);
  s.camera->SetPosition(nullptr, 0, 0, -200);
  s.AddModel(test::Sphere(40, 24, 12, test::Coloured(1, 1, 1)), {-20, 0, 0}, D3DRMRENDER_GOURAUD);
  auto logo = s.AddModel(test::Quad(-30, -30, 30, 30, XMaterial{}), {20, 0, 50},
                         D3DRMRENDER_UNLITFLAT);
  const std::uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  logo->SetTexture(std::make_shared<Direct3DRMTexture3>(
      "t", 2, 2, std::vector<std::uint32_t>(texels, texels + 4), false));
  auto lightFrame = s.d3drm->CreateFrame(s.scene);
  lightFrame->SetPosition(nullptr, 0, 0, -30);
  auto light = s.d3drm->CreateLightRGB(D3DRMLIGHT_POINT, 1, 0.5f, 0);
  lightFrame->AddLight(light);
  // Half a turn per time unit: one whole turn every 40 frames of 0.05, so
  // the frames measured show the poses the warm-up showed (buffers that
  // grow to the largest frame have grown by then).
  s.scene->GetChildren()[1]->SetRotation(nullptr, 0, 1, 0, 3.14159265f);
  auto frame = [&] {
    s.scene->Move(0.05f);
    light->SetColorRGB(0.5f, 0.5f, 0.5f);
    s.viewport->Clear(D3DRMCLEAR_TARGET | D3DRMCLEAR_ZBUFFER);
    s.device->Update();
    s.viewport->Render(s.scene);
  };
  for (int i = 0; i < 40; ++i) frame();
  const long before = allocations.load();
  for (int i = 0; i < 40; ++i) frame();
  EXPECT_EQ(allocations.load() - before, 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, RmRender, ::testing::Values(16, 32),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

}  // namespace
}  // namespace fw
