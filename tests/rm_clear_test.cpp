// The software device draws a viewport's Clear together with the Render
// that follows it. These tests show that the picture is the one a clear
// drawn on its own gives, and that a clear nobody renders after is still
// on the surface before anyone else uses it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/rm_models.h"

namespace fw {
namespace {

using test::RmScreen;

// The back buffer's bytes, row by row (Lock does any drawing put off).
std::vector<std::uint8_t> BackBytes(RmScreen& s) {
  const PixelView v = s.back->Lock();
  const int row = v.width * (v.format == PixelFormat::XRGB8888 ? 4 : 2);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(row) * static_cast<std::size_t>(v.height));
  for (int y = 0; y < v.height; ++y)
    std::memcpy(out.data() + static_cast<std::size_t>(y) * row, v.data + std::ptrdiff_t{y} * v.pitch,
                static_cast<std::size_t>(row));
  return out;
}

void FillBack(RmScreen& s, std::uint8_t byte) {
  const PixelView v = s.back->Lock();
  for (int y = 0; y < v.height; ++y)
    std::memset(v.data + std::ptrdiff_t{y} * v.pitch, byte,
                static_cast<std::size_t>(v.width) * (v.format == PixelFormat::XRGB8888 ? 4 : 2));
}

// A back buffer pixel as 0xRRGGBB (16-bit pixels widened).
std::uint32_t BackPixel(RmScreen& s, int x, int y) {
  const PixelView v = s.back->Lock();
  const std::uint8_t* row = v.data + std::ptrdiff_t{y} * v.pitch;
  if (v.format == PixelFormat::XRGB8888) {
    std::uint32_t p;
    std::memcpy(&p, row + 4 * x, 4);
    return p & 0xFFFFFFu;
  }
  std::uint16_t p;
  std::memcpy(&p, row + 2 * x, 2);
  const std::uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
  return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// Within one 565 step per channel (the dithered background at 16 bits).
bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int(a >> shift & 255) - int(b >> shift & 255);
    if (d > 9 || d < -9) return false;
  }
  return true;
}

class RmClear : public ::testing::TestWithParam<int> {
 protected:
  int bpp() const { return GetParam(); }

  // A lit sphere and a textured quad before a blue-grey background.
  static void BuildScene(RmScreen& s) {
    s.camera->SetPosition(nullptr, 0, 0, -200);
    s.scene->SetSceneBackgroundRGB(0.2f, 0.4f, 0.6f);
    s.AddModel(test::Sphere(40, 24, 12, test::Coloured(0.9f, 0.8f, 0.7f)), {-20, 0, 0},
               D3DRMRENDER_GOURAUD);
    auto quad = s.AddModel(test::Quad(-30, -30, 30, 30, test::XMaterial{}), {40, 10, 50},
                           D3DRMRENDER_UNLITFLAT);
    const std::uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    quad->SetTexture(std::make_shared<Direct3DRMTexture3>(
        "t", 2, 2, std::vector<std::uint32_t>(texels, texels + 4), false));
    auto lightFrame = s.d3drm->CreateFrame(s.scene);
    lightFrame->SetPosition(nullptr, -100, 80, -150);
    lightFrame->AddLight(s.d3drm->CreateLightRGB(D3DRMLIGHT_POINT, 1, 1, 1));
  }
};

TEST_P(RmClear, ClearThenRenderGivesThePictureOfAClearDrawnFirst) {
  RmScreen s(200, 150, bpp());
  BuildScene(s);
  // Whole screen and a viewport over part of it: outside a part, the
  // surface keeps what it had.
  auto part = s.d3drm->CreateViewport(s.device, s.camera, 30, 20, 120, 100);
  part->SetBack(600);
  for (const auto& viewport : {s.viewport, part}) {
    SCOPED_TRACE(viewport == part ? "part of the screen" : "whole screen");
    FillBack(s, 0xAB);
    const std::uint32_t old = BackPixel(s, 0, 0);
    viewport->Clear(D3DRMCLEAR_ALL);
    s.device->Update();
    viewport->Render(s.scene);
    const auto merged = BackBytes(s);

    FillBack(s, 0xAB);
    viewport->Clear(D3DRMCLEAR_ALL);
    (void)s.back->Lock();  // the clear is drawn here, on its own
    s.device->Update();
    viewport->Render(s.scene);
    const auto separate = BackBytes(s);
    EXPECT_TRUE(merged == separate) << "the pictures differ";

    // Background where nothing is drawn, the mesh's colours elsewhere, the
    // old bytes outside the viewport.
    const std::uint32_t background = BackPixel(s, 32, 22);
    if (bpp() == 32) {
      EXPECT_EQ(background, 0x336699u);
    }
    int drawn = 0, cleared = 0;
    for (int y = 20; y < 120; ++y)
      for (int x = 30; x < 150; ++x) {
        const std::uint32_t p = BackPixel(s, x, y);
        EXPECT_NE(p, old) << x << "," << y;
        (Near(p, background) ? cleared : drawn) += 1;
      }
    EXPECT_GT(drawn, 1000);
    EXPECT_GT(cleared, 1000);
    if (viewport == part) {
      for (auto [x, y] : {std::pair{10, 10}, {29, 60}, {150, 60}, {199, 149}})
        EXPECT_EQ(BackPixel(s, x, y), old) << x << "," << y;
    }
  }
}

TEST_P(RmClear, AClearWithNothingRenderedAfterItIsStillDrawn) {
  struct Case {
    const char* name;
    std::function<void(RmScreen&)> after;
    bool front;  // the picture is read from the front buffer
  };
  const Case cases[] = {
      {"flip", [](RmScreen& s) { s.primary->Flip(nullptr, DDFLIP_WAIT); }, true},
      {"text", [](RmScreen& s) { s.back->DrawText(0, 0, "FPS: 1", false); }, false},
      {"lock", [](RmScreen&) {}, false},
      {"clear of another viewport",
       [](RmScreen& s) {
         s.d3drm->CreateViewport(s.device, s.camera, 0, 0, 8, 8)->Clear(D3DRMCLEAR_ZBUFFER);
       },
       false},
      {"render of another viewport",
       [](RmScreen& s) { s.d3drm->CreateViewport(s.device, s.camera, 0, 0, 8, 8)->Render(s.scene); },
       false},
      {"device released",
       [](RmScreen& s) {
         s.viewport.reset();
         s.device.reset();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RmScreen s(96, 72, bpp());
    s.scene->SetSceneBackgroundRGB(1, 0, 0);
    FillBack(s, 0x00);
    s.viewport->Clear(D3DRMCLEAR_TARGET | D3DRMCLEAR_ZBUFFER);
    c.after(s);
    for (auto [x, y] : {std::pair{40, 30}, {95, 71}, {20, 60}})
      EXPECT_EQ(c.front ? s.Pixel(x, y) & 0xFFFFFFu : BackPixel(s, x, y), 0xFF0000u)
          << x << "," << y;
  }
}

TEST_P(RmClear, AClearPendingWhenTheSurfacesAreLostIsDropped) {
  RmScreen s(64, 48, bpp());
  s.scene->SetSceneBackgroundRGB(0, 1, 0);
  s.viewport->Clear(D3DRMCLEAR_ALL);
  s.v.display->SetLost(true);
  try {
    s.primary->Flip(nullptr, DDFLIP_WAIT);
    ADD_FAILURE() << "no error while lost";
  } catch (const DxError& e) {
    EXPECT_EQ(e.code(), DDERR_SURFACELOST);
  }
  s.v.display->SetLost(false);
  s.dd->RestoreAllSurfaces();
  s.scene->SetSceneBackgroundRGB(0, 0, 1);
  s.Frame();
  EXPECT_EQ(s.Pixel(5, 5) & 0xFFFFFFu, 0x0000FFu);
}

// The device does not clear again background it knows is unchanged; what
// others drew into a buffer (text, a Lock's bytes) and what the device drew
// in an earlier frame are gone once every buffer of the chain has been
// drawn again: the last picture is the one of a run without them. (What
// happens in frame 3 is drawn into the buffer that frame 5 shows.)
TEST_P(RmClear, WhatOthersDrewIsGoneOnceTheBuffersAreDrawnAgain) {
  using Between = std::function<void(RmScreen&, int)>;
  const auto lastPicture = [&](const Between& between) {
    // Wide enough that some tiles are only background.
    RmScreen s(400, 300, bpp());
    BuildScene(s);
    for (int frame = 0; frame < 6; ++frame) {
      s.viewport->Clear(D3DRMCLEAR_ALL);
      s.device->Update();
      s.viewport->Render(s.scene);
      between(s, frame);
      s.primary->Flip(nullptr, DDFLIP_WAIT);
    }
    std::vector<std::uint32_t> out;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) out.push_back(s.Pixel(x, y));
    return out;
  };
  const auto reference = lastPicture([](RmScreen&, int) {});
  const std::pair<const char*, Between> cases[] = {
      {"text", [](RmScreen& s, int f) {
         if (f == 3) s.back->DrawText(300, 250, "FPS: 1234", false);
       }},
      {"lock", [](RmScreen& s, int f) {
         if (f != 3) return;
         const PixelView v = s.back->Lock();
         for (int y = 5; y < 30; ++y)
           std::memset(v.data + std::ptrdiff_t{y} * v.pitch, 0x5A, static_cast<std::size_t>(v.pitch) / 2);
       }},
      {"camera moved and back", [](RmScreen& s, int f) {
         if (f == 2) s.camera->SetPosition(nullptr, -120, -70, -200);
         if (f == 3) s.camera->SetPosition(nullptr, 0, 0, -200);
       }},
  };
  for (const auto& [name, between] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(lastPicture(between) == reference);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, RmClear, ::testing::Values(16, 32),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

}  // namespace
}  // namespace fw
