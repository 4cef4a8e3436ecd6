// What the devices keep, counted and given back: the side a texture is
// reduced to follows the screen and the device, its cost counts the
// texels, the decoder's rows and every device copy, a scene's textures are
// reduced at load once a device is made (the root's and the models'
// alike), the budget refuses the first limit under what a texture needs
// and takes the one at it, a mesh counts what the device holds to draw
// it, and a lost target makes the renderer give its working memory back
// once, after which it draws the same picture.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/gl/gl_device.h"
#include "platform/rm/d3drm.h"
#include "platform/rm/rm_load.h"
#include "platform/rm/rm_renderer.h"
#include "tests/support/hostile_models.h"
#include "tests/support/rm_models.h"

namespace fw {
namespace {

using rm::CostOfTexture;
using rm::DeviceKeep;
using rm::TextureSideFor;

TEST(TextureBudget, SideFollowsTheScreenAndTheDevice) {
  struct Case {
    std::int32_t width, height, deviceMax, side;
  };
  const Case cases[] = {
      {640, 480, 32767, 1024},    {1024, 768, 32767, 1024},  {1025, 768, 32767, 2048},
      {1280, 1024, 16384, 2048},  {1920, 1080, 16384, 2048}, {480, 640, 16384, 1024},  // portrait
      {3840, 2160, 16384, 4096},  {1920, 1080, 1024, 1024},  // the device's own limit
      {16000, 9000, 32767, 8192},  // never past the largest bitmap
      {0, 0, 16384, 16384},        // no screen: the device alone
      {320, 200, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", device " +
                 std::to_string(c.deviceMax));
    EXPECT_EQ(TextureSideFor(c.width, c.height, c.deviceMax), c.side);
  }
}

TEST(TextureBudget, CostCountsTexelsDecodingRowsAndDeviceCopies) {
  struct Case {
    bmp::Size file;
    DeviceKeep keep;
    bmp::Size size;
    std::uint64_t texels, decoding, deviceCopy;
  };
  const Case cases[] = {
      // The shipped logo, kept whole: no rows, and no copy on the software device.
      {{256, 256}, {1024, 0}, {256, 256}, 256 * 256 * 4, 0, 0},
      {{256, 256}, {1024, 4}, {256, 256}, 256 * 256 * 4, 0, 256 * 256 * 4},
      // 7000 x 7000 on a 640 x 480 screen: an eighth a side; the decoder
      // holds one full row and the sums of one reduced row.
      {{7000, 7000}, {1024, 4}, {875, 875}, 875 * 875 * 4, 7000 * 4 + 875 * 32, 875 * 875 * 4},
      {{7000, 7000}, {1024, 8}, {875, 875}, 875 * 875 * 4, 7000 * 4 + 875 * 32, 875 * 875 * 8},
      {{8192, 8192}, {8192, 4}, {8192, 8192}, 8192ull * 8192 * 4, 0, 8192ull * 8192 * 4},
      {{8192, 3}, {2048, 0}, {2048, 1}, 2048 * 4, 8192 * 4 + 2048 * 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file.width) + " x " + std::to_string(c.file.height) + " at " +
                 std::to_string(c.keep.maxSide) + ", copy " +
                 std::to_string(c.keep.deviceBytesPerTexel));
    const rm::TextureCost cost = CostOfTexture(c.file, c.keep);
    EXPECT_EQ(cost.size.width, c.size.width);
    EXPECT_EQ(cost.size.height, c.size.height);
    EXPECT_EQ(cost.texels, c.texels);
    EXPECT_EQ(cost.decoding, c.decoding);
    EXPECT_EQ(cost.deviceCopy, c.deviceCopy);
  }
}

// A renderer that draws nothing and says what it keeps of a texture.
struct KeepingRenderer : RMRenderer {
  std::int32_t maxSide;
  std::uint32_t copyBytes, triangleBytes, vertexBytes;
  int* releases = nullptr;  // counts ReleaseWorkingMemory
  KeepingRenderer(std::int32_t side, std::uint32_t bytes, std::uint32_t triangle, std::uint32_t vertex)
      : maxSide(side), copyBytes(bytes), triangleBytes(triangle), vertexBytes(vertex) {}
  void Clear(const PixelView&, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
             std::int32_t, std::array<float, 3>) override {}
  void Render(const PixelView&, const RMFrameSetup&) override {}
  std::int32_t MaxTextureSide() const override { return maxSide; }
  std::uint32_t TextureCopyBytesPerTexel() const override { return copyBytes; }
  std::uint32_t MeshBytesPerTriangle() const override { return triangleBytes; }
  std::uint32_t MeshBytesPerVertex() const override { return vertexBytes; }
  void ReleaseWorkingMemory() override {
    if (releases) ++*releases;
  }
};

// A 640 x 480 screen whose "IID_KeepingDevice" keeps textures and meshes
// as KeepingRenderer(side, bytes, triangle, vertex) says.
struct KeepingScreen {
  KeepingScreen(std::int32_t side, std::uint32_t bytes, std::uint32_t triangle = 0,
                std::uint32_t vertex = 0) {
    platform->RegisterDevice("IID_KeepingDevice", [=, this](const std::shared_ptr<DirectDraw4>&,
                                                           const std::shared_ptr<DirectDrawSurface4>&) {
      auto r = std::make_unique<KeepingRenderer>(side, bytes, triangle, vertex);
      r->releases = &releases;
      return r;
    });
  }
  int releases = 0;
  std::shared_ptr<Direct3DRMDevice3> MakeDevice(Direct3DRM3& rm) {
    return rm.CreateDeviceFromSurface("IID_KeepingDevice", s.dd, s.back, 0);
  }
  test::RmScreen s{640, 480};
  std::shared_ptr<Platform> platform = std::make_shared<Platform>(*s.v.platform);
};

TEST(TextureBudget, TexturesAreReducedAtLoadToWhatTheDeviceUses) {
  test::ScratchDir dir;
  const std::string large = dir.Write("large.bmp", test::StripedRleBitmap(7000, 7000));
  const std::string wide = dir.Write("t.bmp", test::GreyBitmap(1500, 700));
  const std::string model =
      dir.Write("m.x", test::AsTextFile(test::TextureSpellingsBody(1, "t.bmp")));
  struct Case {
    const char* what;
    std::int32_t deviceSide;
    std::uint32_t copyBytes;
    bool device;  // made before the loads
    std::int32_t largeSide, wideWidth, wideHeight;
  };
  const Case cases[] = {
      {"no device yet: as the files are", 32767, 4, false, 7000, 1500, 700},
      {"the screen's 1024", 32767, 4, true, 875, 750, 350},
      {"the device's 256", 256, 0, true, 219, 188, 88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeepingScreen screen(c.deviceSide, c.copyBytes);
    auto root = std::make_shared<Direct3DRM3>(screen.platform);
    std::shared_ptr<Direct3DRMDevice3> device;
    if (c.device) device = screen.MakeDevice(*root);
    const auto& load = *root->SceneLoading();

    const std::uint64_t before = load.used().bytes;
    const auto big = root->LoadTexture(large);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width(), c.largeSide);
    EXPECT_EQ(big->height(), c.largeSide);
    // The scene holds the texels once, a device copy of the cached texture
    // and one of the object handed out; the file's bytes went back.
    const std::uint64_t texels = std::uint64_t(c.largeSide) * c.largeSide;
    const std::uint64_t copies = c.device ? 2 * texels * c.copyBytes : 0;
    EXPECT_EQ(load.used().bytes - before, texels * 4 + copies);

    // A model's texture goes through the same reduction.
    auto mesh = root->CreateMeshBuilder();
    mesh->LoadFromFile(model, 0, 0, nullptr, nullptr);
    ASSERT_FALSE(mesh->materials().empty());
    const auto& tex = mesh->materials()[0].texture;
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->width(), c.wideWidth);
    EXPECT_EQ(tex->height(), c.wideHeight);
    EXPECT_EQ(tex->texels().size(), std::size_t(c.wideWidth) * std::size_t(c.wideHeight));
  }
}

TEST(TextureBudget, TheSceneRefusesALimitUnderWhatATextureNeedsAndTakesOneAtIt) {
  test::ScratchDir dir;
  const std::string path = dir.Write("large.bmp", test::StripedRleBitmap(7000, 7000));
  KeepingScreen screen(32767, 4);
  // What the load needs at its peak: the file's bytes, the texels, the
  // decoder's rows and the device copy.
  std::uint64_t peak = 0, kept = 0;
  {
    rm::SceneLoad load(screen.platform);
    load.DeviceMade({TextureSideFor(640, 480, 32767), 4});
    const auto t = load.Texture(path);
    peak = load.peakBytes();
    kept = load.used().bytes;
    const rm::TextureCost cost = CostOfTexture({7000, 7000}, load.deviceKeep());
    EXPECT_EQ(kept, cost.texels + cost.deviceCopy);
    EXPECT_GE(peak, kept + cost.decoding + std::filesystem::file_size(path));
    // Far under what the picture would hold whole (196 MB, and a copy).
    EXPECT_LT(peak, 16u << 20);
  }
  for (const std::uint64_t limit : {peak, peak - 1}) {
    SCOPED_TRACE(limit);
    rm::SceneLimits limits;
    limits.bytes = limit;
    rm::SceneLoad load(screen.platform, limits);
    load.DeviceMade({TextureSideFor(640, 480, 32767), 4});
    if (limit == peak) {
      EXPECT_EQ(load.Texture(path)->width(), 875);
    } else {
      EXPECT_THROW(load.Texture(path), rm::BudgetError);
      EXPECT_EQ(load.used().bytes, 0u);  // nothing kept of a refused texture
    }
  }
}

TEST(TextureBudget, AMeshCountsWhatTheDevicesHoldToDrawIt) {
  test::ScratchDir dir;
  // Two triangles over four vertices, and 100,000 triangles over three.
  const std::string text = test::XText(test::Quad(0, 0, 1, 1, {}));
  const std::string quad = dir.Write("quad.x", text);
  const std::string many =
      dir.Write("many.x", test::AsCompressedFile(test::ManyMaterialsBody(1, 100000)));
  auto heldFor = [&](std::uint32_t triangle, std::uint32_t vertex, bool device,
                     const std::string& path) {
    KeepingScreen screen(32767, 0, triangle, vertex);
    auto root = std::make_shared<Direct3DRM3>(screen.platform);
    std::shared_ptr<Direct3DRMDevice3> made;
    if (device) made = screen.MakeDevice(*root);
    auto mesh = root->CreateMeshBuilder();
    mesh->LoadFromFile(path, 0, 0, nullptr, nullptr);
    return root->SceneLoading()->used().bytes;
  };
  const std::uint64_t alone = heldFor(100, 10, false, quad);
  EXPECT_EQ(heldFor(100, 10, true, quad), alone + 2 * 100 + 4 * 10);
  EXPECT_EQ(heldFor(1000, 0, true, quad), alone + 2 * 1000);
  // 100,000 triangles at 4,000 bytes each are more than the scene may hold
  // (400 MB): refused, though the mesh alone is 1.2 MB.
  EXPECT_LT(heldFor(0, 0, true, many), 4u << 20);
  try {
    heldFor(4000, 0, true, many);
    ADD_FAILURE() << "loaded";
  } catch (const DxError& e) {
    EXPECT_EQ(e.code(), D3DRMERR_BADFILE);
    EXPECT_NE(std::string(e.what()).find("of memory a scene may use"), std::string::npos) << e.what();
  }
}

// A renderer gives back what it keeps between frames once when its
// target is found lost, and again only after it has drawn into it since.
TEST(TextureBudget, ALostTargetReleasesTheRenderersWorkingMemoryOnce) {
  KeepingScreen screen(32767, 0);
  auto root = std::make_shared<Direct3DRM3>(screen.platform);
  auto device = screen.MakeDevice(*root);
  auto scene = root->CreateFrame(nullptr);
  auto viewport = root->CreateViewport(device, root->CreateFrame(scene), 0, 0, 64, 48);
  auto lostRender = [&] {
    try {
      viewport->Render(scene);
      ADD_FAILURE() << "rendered into a lost surface";
    } catch (const DxError& e) {
      EXPECT_EQ(e.code(), DDERR_SURFACELOST);
    }
  };
  viewport->Render(scene);
  EXPECT_EQ(screen.releases, 0);
  screen.s.v.display->SetLost(true);
  lostRender();
  lostRender();
  EXPECT_EQ(screen.releases, 1);
  screen.s.v.display->SetLost(false);
  screen.s.dd->RestoreAllSurfaces();
  viewport->Render(scene);
  screen.s.v.display->SetLost(true);
  lostRender();
  EXPECT_EQ(screen.releases, 2);
}

// The software device draws the same picture after giving its working
// memory back as before.
TEST(TextureBudget, TheSoftwareDeviceDrawsTheSameAfterReleasingItsWorkingMemory) {
  test::RmScreen s(64, 48);
  s.camera->SetPosition(nullptr, 0, 0, -200);
  s.AddModel(test::Sphere(50, 48, 24, test::Coloured(1, 1, 1, 1)), {0, 0, 0}, D3DRMRENDER_GOURAUD);
  auto light = s.d3drm->CreateFrame(s.scene);
  light->SetPosition(nullptr, -300, 300, -300);
  light->AddLight(s.d3drm->CreateLightRGB(D3DRMLIGHT_POINT, 1, 1, 1));
  auto picture = [&] {
    s.Frame();
    std::vector<std::uint32_t> p;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) p.push_back(s.Pixel(x, y));
    return p;
  };
  const auto before = picture();
  ASSERT_NE(before, std::vector<std::uint32_t>(before.size(), before[0]));  // something drawn
  s.device->renderer().ReleaseWorkingMemory();
  EXPECT_EQ(picture(), before);
}

// The program's own high-detail scene (four rings, the logo and its
// bitmap) on each real device takes a small part of the budget, with what
// the device holds for it counted.
TEST(TextureBudget, TheShippedSceneTakesASmallPartOfTheBudget) {
  const std::string bin = FW_BIN_DIR;
  for (const char* guid : {IID_IDirect3DRGBDevice, IID_IDirect3DHALDevice}) {
    SCOPED_TRACE(guid);
    test::RmScreen s(640, 480);
    auto platform = std::make_shared<Platform>(*s.v.platform);
    RegisterGlDevice(*platform);  // offscreen on the virtual display
    auto root = std::make_shared<Direct3DRM3>(platform);
    std::shared_ptr<Direct3DRMDevice3> device;
    try {
      device = root->CreateDeviceFromSurface(guid, s.dd, s.back, 0);
    } catch (const DxError& e) {
      if (std::string(guid) == IID_IDirect3DHALDevice) GTEST_SKIP() << "no OpenGL here: " << e.what();
      throw;
    }
    const rm::DeviceKeep& keep = root->SceneLoading()->deviceKeep();
    EXPECT_GT(keep.meshBytesPerTriangle, 0u);
    std::vector<MeshBuilderPtr> meshes;
    for (int i = 0; i < 5; ++i) {
      meshes.push_back(root->CreateMeshBuilder());
      meshes.back()->LoadFromFile(bin + (i < 4 ? "/Models/rm_Torus_Hi.x" : "/Models/rm_Logo_Hi.x"),
                                  0, 0, nullptr, nullptr);
    }
    const auto logo = root->LoadTexture(bin + "/logo.bmp");
    EXPECT_EQ(logo->width(), 256);  // never reduced
    const auto& load = *root->SceneLoading();
    std::printf("%s: the high-detail scene holds %.1f MiB of the %llu MiB budget\n", guid,
                double(load.used().bytes) / (1 << 20),
                static_cast<unsigned long long>(load.limits().bytes >> 20));
    EXPECT_LT(load.used().bytes, load.limits().bytes / 8);
  }
}

}  // namespace
}  // namespace fw
