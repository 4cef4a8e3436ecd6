// The OpenGL renderer on its own (offscreen EGL context): surface text as
// the same glyphs as on a memory surface, uploads kept per mesh revision
// and texture, and nothing drawn outside the viewport.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/core/dx7.h"
#include "platform/gl/gl_context.h"
#include "platform/gl/gl_device.h"
#include "platform/gl/gl_renderer.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/rgb/rgb_device.h"
#include "platform/rm/d3drm.h"
#include "platform/virtual/virtual_display.h"
#include "tests/support/rm_models.h"

namespace fw {
namespace {

// A memory image of one format with its view.
struct Image {
  // Its pixels as 0x00RRGGBB or RGB565 values; the X byte of XRGB means nothing.
  std::vector<std::uint32_t> Pixels() const {
    const int bpp = BytesPerPixel(view.format);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(view.width) * view.height);
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::uint32_t p = 0;
      std::memcpy(&p, &bytes[i * bpp], bpp);
      out[i] = bpp == 4 ? p & 0xFFFFFFu : p;
    }
    return out;
  }
  Image(std::int32_t w, std::int32_t h, PixelFormat f, std::uint8_t fill)
      : bytes(static_cast<std::size_t>(w) * h * BytesPerPixel(f), fill),
        view{bytes.data(), w, h, w * BytesPerPixel(f), f} {}
  std::vector<std::uint8_t> bytes;
  PixelView view;
};

std::unique_ptr<gl::Renderer> MakeRenderer(std::string& why) {
  try {
    auto r = CreateGlOffscreenRenderer();
    return std::unique_ptr<gl::Renderer>(static_cast<gl::Renderer*>(r.release()));
  } catch (const DxError& e) {
    why = e.what();
    return nullptr;
  }
}

#define REQUIRE_GL(r)                                                        \
  std::string why;                                                          \
  auto r = MakeRenderer(why);                                               \
  if (!r) GTEST_SKIP() << "no OpenGL context can be made here: " << why

TEST(GlRenderer, TextIsTheSameGlyphsAsOnAMemorySurfaceAtTheTopLeft) {
  REQUIRE_GL(renderer);
  QtToolkit text(nullptr);
  for (PixelFormat format : {PixelFormat::XRGB8888, PixelFormat::RGB565}) {
    SCOPED_TRACE(format == PixelFormat::RGB565 ? "16-bit" : "32-bit");
    const std::int32_t grey = PackRGB(128, 128, 128);
    Image memory(160, 120, format, 0);
    text.DrawText(memory.view, 1, 1, "FPS: 123", grey);
    Image gl(160, 120, format, 0x5A);  // the clear must overwrite this
    renderer->Clear(gl.view, 0, 0, 160, 120, D3DRMCLEAR_ALL, {0, 0, 0});
    renderer->DrawText(text, gl.view, 1, 1, "FPS: 123", grey);
    const auto pixels = gl.Pixels();
    EXPECT_TRUE(memory.Pixels() == pixels);
    // Glyphs exist and all lie in the top-left corner.
    int glyphs = 0, outside = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) {
        if (pixels[static_cast<std::size_t>(y) * 160 + x] == 0) continue;
        ++glyphs;
        outside += x >= 80 || y >= 20;
      }
    EXPECT_GT(glyphs, 30);
    EXPECT_EQ(outside, 0);
  }
}

TEST(GlRenderer, TextImageIsRemadeOnlyWhenTheTextChanges) {
  REQUIRE_GL(renderer);
  QtToolkit text(nullptr);
  Image gl(200, 60, PixelFormat::XRGB8888, 0);
  const std::int32_t grey = PackRGB(128, 128, 128);
  for (int frame = 0; frame < 5; ++frame) {
    renderer->Clear(gl.view, 0, 0, 200, 60, D3DRMCLEAR_ALL, {0, 0, 0});
    renderer->DrawText(text, gl.view, 1, 1, "FPS: Still Checking", grey);
  }
  EXPECT_EQ(renderer->TextUploads(), 1);
  const auto before = gl.Pixels();
  renderer->Clear(gl.view, 0, 0, 200, 60, D3DRMCLEAR_ALL, {0, 0, 0});
  renderer->DrawText(text, gl.view, 1, 1, "FPS: 61", grey);
  EXPECT_EQ(renderer->TextUploads(), 2);
  EXPECT_TRUE(before != gl.Pixels()) << "the new text must be drawn, not the old";
  Image memory(200, 60, PixelFormat::XRGB8888, 0);
  text.DrawText(memory.view, 1, 1, "FPS: 61", grey);
  EXPECT_TRUE(memory.Pixels() == gl.Pixels());
}

// A 16-bit clear, pixel for pixel the software device's: its ordered
// dither where the colour lies between 16-bit steps, one colour where it
// does not (including colours whose dither is the same everywhere). Every
// 8-bit level of every channel is cleared once, at all 16 places of the
// pattern: the shader's dither arithmetic is exact for each of them.
TEST(GlRenderer, A16BitClearIsTheSoftwareDevicesClear) {
  REQUIRE_GL(renderer);
  std::unique_ptr<RMRenderer> soft = MakeSoftRenderer(1);
  std::vector<std::array<float, 3>> colours = {
      {0, 0, 0},           {1, 1, 1},
      {0.1f, 0.1f, 0.2f},                          // every channel between steps
      {132 / 255.0f, 130 / 255.0f, 132 / 255.0f},  // 16-bit steps that still dither
      {1, 0.5f, 0},                                // only green between steps
      {33 / 255.0f, 85 / 255.0f, 33 / 255.0f},     // the same everywhere in the pattern
  };
  for (int v = 0; v < 256; ++v)
    colours.push_back({v / 255.0f, (255 - v) / 255.0f, ((v * 101 + 7) % 256) / 255.0f});
  for (const auto& c : colours) {
    SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2]);
    Image gl(64, 24, PixelFormat::RGB565, 0x5A), want(64, 24, PixelFormat::RGB565, 0x5A);
    renderer->Clear(gl.view, 0, 0, 64, 24, D3DRMCLEAR_ALL, c);
    soft->Clear(want.view, 0, 0, 64, 24, D3DRMCLEAR_ALL, c);
    soft->FinishPending(true);
    EXPECT_TRUE(gl.Pixels() == want.Pixels());
  }
}

// A ring of the program's own data in front of the camera.
class GlRendererScene : public ::testing::Test {
 protected:
  void SetUp() override {
    rm_ = std::make_shared<Direct3DRM3>(v_.platform);
    mesh_ = rm_->CreateMeshBuilder();
    mesh_->LoadFromFile(std::string(FW_BIN_DIR) + "/Models/rm_Torus_Lo.x", 0, 0, nullptr,
                        nullptr);
    texture_ = rm_->LoadTexture(std::string(FW_BIN_DIR) + "/logo.bmp");
    mesh_->SetTexture(texture_);
  }
  RMFrameSetup Setup(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    RMFrameSetup s{};
    s.x = x, s.y = y, s.width = w, s.height = h;
    s.front = 1, s.back = 600, s.tanHalfFovY = 0.5f;
    s.quality = D3DRMRENDER_GOURAUD;
    s.textureQuality = D3DRMTEXTURE_LINEAR;
    s.renderMode = D3DRMRENDERMODE_BLENDEDTRANSPARENCY;
    s.lights.push_back({{0, 0, 0}, {1, 1, 1}});
    Matrix4 place;
    place.m[14] = 250;  // 250 in front of the camera
    s.items.push_back({mesh_.get(), place});
    return s;
  }
  VirtualPlatform v_ = MakeVirtualPlatform();
  std::shared_ptr<Direct3DRM3> rm_;
  MeshBuilderPtr mesh_;
  std::shared_ptr<Direct3DRMTexture3> texture_;
};

TEST_F(GlRendererScene, UploadsEachMeshRevisionAndTextureOnce) {
  REQUIRE_GL(renderer);
  Image image(128, 96, PixelFormat::XRGB8888, 0);
  const RMFrameSetup setup = Setup(0, 0, 128, 96);
  for (int frame = 0; frame < 10; ++frame) {
    renderer->Clear(image.view, 0, 0, 128, 96, D3DRMCLEAR_ALL, {0, 0, 0});
    renderer->Render(image.view, setup);
  }
  EXPECT_EQ(renderer->MeshUploads(), 1);
  EXPECT_EQ(renderer->TextureUploads(), 1);
  const Image first = image;
  mesh_->SetColorRGB(0.2f, 0.9f, 0.2f);  // a new revision: drawn in the new colour
  renderer->Clear(image.view, 0, 0, 128, 96, D3DRMCLEAR_ALL, {0, 0, 0});
  renderer->Render(image.view, setup);
  EXPECT_EQ(renderer->MeshUploads(), 2);
  EXPECT_EQ(renderer->TextureUploads(), 1);
  EXPECT_NE(first.bytes, image.bytes);
}

TEST_F(GlRendererScene, DrawsOnlyInsideTheViewport) {
  REQUIRE_GL(renderer);
  for (PixelFormat format : {PixelFormat::XRGB8888, PixelFormat::RGB565}) {
    SCOPED_TRACE(format == PixelFormat::RGB565 ? "16-bit" : "32-bit");
    Image image(160, 120, format, 0xA5);
    const int vx = 30, vy = 20, vw = 80, vh = 60;
    renderer->Clear(image.view, vx, vy, vw, vh, D3DRMCLEAR_ALL, {0, 0, 0});
    renderer->Render(image.view, Setup(vx, vy, vw, vh));
    const int bpp = BytesPerPixel(format);
    int touchedOutside = 0, geometry = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) {
        const bool inside = x >= vx && x < vx + vw && y >= vy && y < vy + vh;
        bool sentinel = true, black = true;
        for (int b = 0; b < bpp; ++b) {
          const std::uint8_t byte = image.bytes[(y * 160 + x) * bpp + b];
          sentinel = sentinel && byte == 0xA5;
          black = black && (byte == 0 || (bpp == 4 && b == 3));
        }
        if (!inside) touchedOutside += !sentinel;
        if (inside) geometry += !black && !sentinel;
      }
    EXPECT_EQ(touchedOutside, 0);
    EXPECT_GT(geometry, 100) << "the ring is drawn in the viewport";
  }
}

// The two models as one mesh: b's triangles after a's, with their own
// materials.
test::XModel Joined(test::XModel a, const test::XModel& b) {
  const auto vertices = static_cast<std::uint32_t>(a.positions.size());
  const auto materials = static_cast<std::uint32_t>(a.materials.size());
  a.positions.insert(a.positions.end(), b.positions.begin(), b.positions.end());
  a.normals.insert(a.normals.end(), b.normals.begin(), b.normals.end());
  a.texcoords.insert(a.texcoords.end(), b.texcoords.begin(), b.texcoords.end());
  for (auto t : b.triangles) a.triangles.push_back({t[0] + vertices, t[1] + vertices, t[2] + vertices});
  for (std::uint32_t m : b.faceMaterials) a.faceMaterials.push_back(m + materials);
  a.materials.insert(a.materials.end(), b.materials.begin(), b.materials.end());
  return a;
}

// A textured and a plain group of one mesh draw through programs of their
// own; each must get the item's place. Drawn first by a new renderer (so no
// program holds a place from before), the mesh must be exactly its two
// groups drawn as two items, lit, at both depths.
TEST(GlRenderer, AMeshOfTexturedAndPlainGroupsIsItsGroupsDrawnApart) {
  test::ScratchDir dir;
  std::filesystem::copy_file(std::string(FW_BIN_DIR) + "/logo.bmp", dir.path() / "logo.bmp");
  test::XMaterial textured = test::Coloured(0.9f, 0.8f, 0.7f);
  textured.texture = "logo.bmp";
  textured.power = 12;
  textured.specular = {0.5f, 0.5f, 0.5f};
  const test::XModel left = test::Quad(-40, -30, 0, 30, textured);
  const test::XModel right = test::Quad(0, -30, 40, 30, test::Coloured(0.2f, 0.6f, 0.9f));
  VirtualPlatform v = MakeVirtualPlatform();
  Direct3DRM3 rm(v.platform);
  auto load = [&](const char* name, const test::XModel& model) {
    MeshBuilderPtr mesh = rm.CreateMeshBuilder();
    mesh->LoadFromFile(dir.Write(name, test::XText(model)), 0, 0, nullptr, nullptr);
    return mesh;
  };
  const MeshBuilderPtr both = load("both.x", Joined(left, right));
  const MeshBuilderPtr a = load("left.x", left), b = load("right.x", right);
  ASSERT_EQ(both->materials().size(), 2u);
  ASSERT_NE(both->materials()[0].texture, nullptr);
  ASSERT_EQ(both->materials()[1].texture, nullptr);

  // Turned about y and 150 in front of the camera.
  Matrix4 place;
  const float turn = 0.5f;
  place.m[0] = std::cos(turn), place.m[2] = -std::sin(turn);
  place.m[8] = std::sin(turn), place.m[10] = std::cos(turn);
  place.m[14] = 150;
  RMFrameSetup setup{};
  setup.width = 128, setup.height = 96;
  setup.front = 1, setup.back = 600, setup.tanHalfFovY = 0.5f;
  setup.quality = D3DRMRENDER_GOURAUD;
  setup.textureQuality = D3DRMTEXTURE_LINEAR;
  setup.renderMode = D3DRMRENDERMODE_BLENDEDTRANSPARENCY;
  setup.ambient = {0.2f, 0.2f, 0.2f};
  setup.lights.push_back({{-20, 10, 60}, {1, 1, 1}});

  for (PixelFormat format : {PixelFormat::XRGB8888, PixelFormat::RGB565}) {
    SCOPED_TRACE(format == PixelFormat::RGB565 ? "16-bit" : "32-bit");
    REQUIRE_GL(renderer);
    Image together(128, 96, format, 0), apart(128, 96, format, 0), empty(128, 96, format, 0);
    RMFrameSetup one = setup, two = setup;
    one.items.push_back({both.get(), place});
    two.items.push_back({a.get(), place});
    two.items.push_back({b.get(), place});
    renderer->Clear(together.view, 0, 0, 128, 96, D3DRMCLEAR_ALL, {0, 0, 0});
    renderer->Render(together.view, one);
    renderer->Clear(apart.view, 0, 0, 128, 96, D3DRMCLEAR_ALL, {0, 0, 0});
    renderer->Render(apart.view, two);
    renderer->Clear(empty.view, 0, 0, 128, 96, D3DRMCLEAR_ALL, {0, 0, 0});
    EXPECT_TRUE(together.Pixels() == apart.Pixels());
    // Both halves are drawn: the pixels differ from the background on each
    // side of the picture's middle.
    const auto drawn = apart.Pixels(), background = empty.Pixels();
    int leftDrawn = 0, rightDrawn = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 128; ++x)
        if (drawn[y * 128 + x] != background[y * 128 + x]) ++(x < 64 ? leftDrawn : rightDrawn);
    EXPECT_GT(leftDrawn, 200);
    EXPECT_GT(rightDrawn, 200);
  }
}

// Each number of lights is drawn by its own program: n copies of one light
// at a n-th of its colour must light the ring as that light does, for every
// shading, up to kMaxLights (the copies past it are not drawn, so ten
// copies of an eighth are the light itself), and no light at all is a
// black light. Sums of the n parts may round differently in the last bit,
// so a channel may be off by one.
TEST_F(GlRendererScene, CopiesOfALightShareItsColourAtEveryLightCount) {
  REQUIRE_GL(renderer);
  struct Case {
    std::int32_t quality;
    int copies;
    float share;  // of the light's colour, per copy
  };
  constexpr std::int32_t kFlat = 136;
  const Case cases[] = {
      {D3DRMRENDER_GOURAUD, 2, 0.5f},    {D3DRMRENDER_GOURAUD, 4, 0.25f},
      {D3DRMRENDER_GOURAUD, 8, 0.125f},  {D3DRMRENDER_GOURAUD, 10, 0.125f},
      {kFlat, 2, 0.5f},                  {kFlat, 10, 0.125f},
      {D3DRMRENDER_UNLITFLAT, 3, 0.5f},  {D3DRMRENDER_GOURAUD, 0, 0.0f},
      {kFlat, 0, 0.0f},
  };
  const RMPointLight light{{-40, 30, 0}, {1.0f, 0.8f, 0.6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << ", " << c.copies << " copies");
    RMFrameSetup one = Setup(0, 0, 128, 96), copies = one;
    one.quality = copies.quality = c.quality;
    // No copies: the same as one black light.
    one.lights = {c.copies ? light : RMPointLight{light.position, {0, 0, 0}}};
    copies.lights.clear();
    for (int i = 0; i < c.copies; ++i)
      copies.lights.push_back({light.position,
                               {light.color[0] * c.share, light.color[1] * c.share,
                                light.color[2] * c.share}});
    Image a(128, 96, PixelFormat::XRGB8888, 0), b(128, 96, PixelFormat::XRGB8888, 0);
    for (auto [setup, image] : {std::pair{&one, &a}, std::pair{&copies, &b}}) {
      renderer->Clear(image->view, 0, 0, 128, 96, D3DRMCLEAR_ALL, {0, 0, 0});
      renderer->Render(image->view, *setup);
    }
    const auto pa = a.Pixels(), pb = b.Pixels();
    int lit = 0, worst = 0;
    for (std::size_t i = 0; i < pa.size(); ++i) {
      lit += pa[i] != 0;
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int(pa[i] >> shift & 0xFF) - int(pb[i] >> shift & 0xFF)));
    }
    EXPECT_GT(lit, 200) << "the ring is drawn";
    EXPECT_LE(worst, 1);
  }
}

TEST_F(GlRendererScene, ALegacyContextDrawsWhatTheCoreOneDraws) {
  REQUIRE_GL(core);
  std::unique_ptr<gl::Renderer> legacy;
  try {
    legacy = std::make_unique<gl::Renderer>(
        gl::CreateOffscreenContext(gl::ContextVersions::LegacyOnly));
  } catch (const DxError& e) {
    GTEST_SKIP() << "no 2.1 context here: " << e.what();
  }
  ASSERT_FALSE(legacy->context().core());
  QtToolkit text(nullptr);
  for (PixelFormat format : {PixelFormat::XRGB8888, PixelFormat::RGB565}) {
    SCOPED_TRACE(format == PixelFormat::RGB565 ? "16-bit" : "32-bit");
    Image a(128, 96, format, 0), b(128, 96, format, 0);
    for (auto [renderer, image] : {std::pair{core.get(), &a}, std::pair{legacy.get(), &b}}) {
      renderer->Clear(image->view, 0, 0, 128, 96, D3DRMCLEAR_ALL, {0, 0, 0});
      renderer->Render(image->view, Setup(0, 0, 128, 96));
      renderer->DrawText(text, image->view, 1, 1, "FPS: 7", PackRGB(128, 128, 128));
    }
    const auto pa = a.Pixels(), pb = b.Pixels();
    int differ = 0, lit = 0;
    for (std::size_t i = 0; i < pa.size(); ++i) {
      differ += pa[i] != pb[i];
      lit += pa[i] != 0;
    }
    EXPECT_GT(lit, 200);
    EXPECT_LE(differ, lit / 50) << "the same shaders and state in both versions";
  }
}

}  // namespace
}  // namespace fw
