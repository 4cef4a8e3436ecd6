// The retained-mode objects: what each call records, loading models and
// bitmaps from files written here, the mesh edits, the errors of missing
// and bad files, and device creation by identifier.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

#include "platform/rm/rm_renderer.h"
#include "tests/support/rm_models.h"

namespace fw {
namespace {

using test::RmScreen;
using test::ScratchDir;
using test::XMaterial;
using test::XModel;

// Writes a bitmap through QImage; pixel (x, y) gets colour(x, y) as 0xRRGGBB.
std::string WriteBitmap(const ScratchDir& dir, const std::string& name, int w, int h,
                        std::uint32_t (*colour)(int, int)) {
  // RGB32 keeps a pixel as 0xffRRGGBB, so the top byte is set to opaque and the caller's colour
  // fills the other three bytes unchanged.
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, 0xFF000000u | colour(x, y));
  std::string path = (dir.path() / name).string();
  // EXPECT, not ASSERT: a failed save marks the test as failed but still returns the path, so a
  // load error that follows it may only be a consequence.
  EXPECT_TRUE(img.save(QString::fromStdString(path), "BMP"));
  return path;
}

// Red grows with x and green with y, so swapped axes, rows or channels change the value: (2, 1)
// gives 80 and 40, or 0x502811. It holds for x and y up to 6 (240); at 7 the product is 280, which
// no longer fits in a byte and spills into the next channel. The largest bitmap drawn with it here
// is 5 by 4.
std::uint32_t Gradient(int x, int y) { return std::uint32_t(x * 40) << 16 | std::uint32_t(y * 40) << 8 | 0x11; }

// Two triangles sharing an edge, one per material: the shared vertices
// must be copied so each material lights its own.
XModel TwoMaterialModel(const std::string& texture) {
  XModel m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.normals = {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  m.texcoords = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  // The triangles share corners 0 and 2. The first one in the file uses material 1 and the second
  // material 0, so grouping by material has to reverse the file order, which the loading test
  // relies on.
  m.triangles = {{0, 3, 2}, {0, 2, 1}};
  m.faceMaterials = {1, 0};
  // The initialisers are diffuse with alpha, power, specular, emissive, texture name. The two
  // materials differ in each of them, so a field read into the wrong place or the wrong material
  // is noticed.
  XMaterial red{{1, 0, 0, 1}, 8, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, ""};
  XMaterial textured{{1, 1, 1, 0.5f}, 0, {0, 0, 0}, {0.1f, 0.2f, 0.3f}, texture};
  m.materials = {red, textured};
  return m;
}

// The whole log is compared with one list, so a missing, extra or reordered entry fails, as does a
// number written in another form. Adding a call here means adding its entry at the same place in
// the list.
TEST(RmLog, EveryCallRecordsItselfInOrder) {
  RmScreen s;
  auto rm = s.d3drm;
  // Building the screen logs its own calls; without this they would come before the expected
  // entries.
  s.v.log->Clear();
  // Made directly rather than through the root object, so it has no entry of its own and shows up
  // only as the argument of SetTexture.
  auto tex = std::make_shared<Direct3DRMTexture3>("t", 1, 1, std::vector<std::uint32_t>{0}, false);
  auto mesh = rm->CreateMeshBuilder();
  // The scratch folder's path is not fixed, so it is kept to build the expected LoadFromFile
  // entry.
  auto path = s.dir.Write("m.x", test::XText(test::Quad(0, 0, 1, 1, {})));
  mesh->LoadFromFile(path, 0, 0, nullptr, nullptr);
  mesh->ScaleMesh(1.3f, 1.3f, 1.3f);
  mesh->SetColorRGB(0.5f, 0.5f, 0.5f);
  mesh->SetQuality(128);
  mesh->SetTexture(tex);
  auto frame = rm->CreateFrame(s.scene);
  // Made only to have a null parent recorded; the frame itself is not used again.
  auto root = rm->CreateFrame(nullptr);
  frame->AddVisual(mesh);
  frame->SetPosition(nullptr, 0, 0, -450);
  frame->SetRotation(nullptr, 0, 1, 0, 1.0f);
  frame->Move(0.05f);
  frame->SetSceneBackgroundRGB(0, 0, 0);
  auto light = rm->CreateLightRGB(D3DRMLIGHT_POINT, 1, 0, 0);
  frame->AddLight(light);
  light->SetColorRGB(0.55f, 0.5f, 0.45f);
  auto vp = rm->CreateViewport(s.device, s.camera, 0, 0, 64, 48);
  vp->SetBack(600);
  s.device->SetBufferCount(2);
  s.device->SetQuality(137);
  s.device->SetTextureQuality(1);
  s.device->SetRenderMode(1);
  vp->Clear(3);
  s.device->Update();
  vp->Render(s.scene);
  // A call that throws is logged all the same, so it must be recorded before the file is opened.
  // The entry keeps the single backslash as passed, neither turned into a slash nor doubled.
  EXPECT_THROW(rm->LoadTexture("nowhere\\logo.bmp"), DxError);

  const std::vector<std::string> want = {
      "Direct3DRM3.CreateMeshBuilder()",
      "MeshBuilder3.LoadFromFile(\"" + path + "\",0,0,null,null)",
      "MeshBuilder3.ScaleMesh(1.3,1.3,1.3)",
      "MeshBuilder3.SetColorRGB(0.5,0.5,0.5)",
      "MeshBuilder3.SetQuality(128)",
      "MeshBuilder3.SetTexture(Texture3)",
      "Direct3DRM3.CreateFrame(Frame3)",
      "Direct3DRM3.CreateFrame(null)",
      "Frame3.AddVisual(MeshBuilder3)",
      "Frame3.SetPosition(null,0,0,-450)",
      "Frame3.SetRotation(null,0,1,0,1)",
      "Frame3.Move(0.05)",
      "Frame3.SetSceneBackgroundRGB(0,0,0)",
      "Direct3DRM3.CreateLightRGB(1,1,0,0)",
      "Frame3.AddLight(Light)",
      "Light.SetColorRGB(0.55,0.5,0.45)",
      "Direct3DRM3.CreateViewport(Device3,Frame3,0,0,64,48)",
      "Viewport2.SetBack(600)",
      "Device3.SetBufferCount(2)",
      "Device3.SetQuality(137)",
      "Device3.SetTextureQuality(1)",
      "Device3.SetRenderMode(1)",
      "Viewport2.Clear(3)",
      "Device3.Update()",
      "Viewport2.Render(Frame3)",
      "Direct3DRM3.LoadTexture(\"nowhere\\logo.bmp\")",
  };
  EXPECT_EQ(s.v.log->Entries(), want);
}

TEST(RmLog, SetUpCallsRecordTheirArguments) {
  auto v = MakeVirtualPlatform();
  auto dx = std::make_shared<DirectX7>(v.platform);
  auto rm = dx->Direct3DRMCreate();
  // Refused for its null arguments, yet still the second entry below, with nulls written as null
  // and the empty identifier as a pair of quotes.
  EXPECT_THROW(rm->CreateDeviceFromSurface("", nullptr, nullptr, 0), DxError);
  EXPECT_EQ(v.log->Entries(),
            (std::vector<std::string>{"DirectX7.Direct3DRMCreate()",
                                      "Direct3DRM3.CreateDeviceFromSurface(\"\",null,null,0)"}));
  RmScreen s;  // its set-up goes through the same calls
  auto entries = s.v.log->Entries();
  // Searched for rather than compared with the full list, because the set-up logs other calls as
  // well.
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      "Direct3DRM3.CreateDeviceFromSurface(\"IID_IDirect3DRGBDevice\",DirectDraw4,"
                      "DirectDrawSurface4,0)"),
            entries.end());
}

TEST(RmMesh, LoadsAModelWithItsMaterialsGroupsAndTexture) {
  ScratchDir dir;
  // The model names the bitmap without a folder, so it must lie beside the model for the load to
  // find it.
  WriteBitmap(dir, "wood.bmp", 3, 2, Gradient);
  auto v = MakeVirtualPlatform();
  Direct3DRM3 rm(v.platform);
  auto mesh = rm.CreateMeshBuilder();
  auto before = mesh->revision();
  auto path = dir.Write("two.x", test::XText(TwoMaterialModel("wood.bmp")));
  mesh->LoadFromFile(path, 0, 0, nullptr, nullptr);
  EXPECT_GT(mesh->revision(), before);

  ASSERT_EQ(mesh->materials().size(), 2u);
  const RMMaterial& red = mesh->materials()[0];
  EXPECT_EQ(red.diffuse, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_FLOAT_EQ(red.power, 8);
  EXPECT_EQ(red.specular, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(red.texture, nullptr);
  const RMMaterial& tex = mesh->materials()[1];
  EXPECT_FLOAT_EQ(tex.diffuse[3], 0.5f);
  EXPECT_EQ(tex.emissive, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
  ASSERT_NE(tex.texture, nullptr) << "texture read from the model's folder";
  EXPECT_EQ(tex.texture->width(), 3);
  EXPECT_EQ(tex.texture->height(), 2);
  // Texels run row by row from the top, so (2, 1) in a bitmap 3 wide is texel 1 * 3 + 2 = 5. The
  // mask drops the alpha byte, which Gradient leaves at zero.
  EXPECT_EQ(tex.texture->texels()[1 * 3 + 2] & 0xFFFFFF, Gradient(2, 1));

  // One group per material; each owns its vertex range, the two shared
  // corners copied into both.
  ASSERT_EQ(mesh->groups().size(), 2u);
  // Four corners in the file, with 0 and 2 held once per group, make 4 + 2 = 6. Positions, normals
  // and texture coordinates are parallel arrays, so all three grow alike.
  EXPECT_EQ(mesh->positions().size(), 6u);
  EXPECT_EQ(mesh->normals().size(), 6u);
  EXPECT_EQ(mesh->texcoords().size(), 6u);
  // The vertex ranges must follow each other without gap or overlap: the first group starts at 0,
  // the second at 3. Indices count from the start of the mesh's arrays, not from the group's first
  // vertex.
  std::uint32_t next = 0;
  for (const RMMeshGroup& g : mesh->groups()) {
    EXPECT_EQ(g.firstVertex, next);
    EXPECT_EQ(g.vertexCount, 3u);
    next += g.vertexCount;
    ASSERT_EQ(g.indices.size(), 3u);
    for (std::uint32_t i : g.indices) {
      EXPECT_GE(i, g.firstVertex);
      EXPECT_LT(i, g.firstVertex + g.vertexCount);
    }
  }
  // Group of material 0 holds the file's second triangle (0, 2, 1).
  const RMMeshGroup& g0 = mesh->groups()[0];
  EXPECT_EQ(g0.material, 0u);
  // The third corner of (0, 2, 1) is file vertex 1, at (1,0,0) with texture coordinates (1,1).
  // Looking it up through the index shows that both attributes moved together when the vertices
  // were copied.
  EXPECT_EQ(mesh->positions()[g0.indices[2]], (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(mesh->texcoords()[g0.indices[2]], (std::array<float, 2>{1, 1}));
}

TEST(RmMesh, MissingOrUnreadableTextureLeavesTheMaterialUntextured) {
  ScratchDir dir;
  dir.Write("broken.bmp", "BM not really a bitmap");
  auto v = MakeVirtualPlatform();
  Direct3DRM3 rm(v.platform);
  for (const char* texture : {"missing.bmp", "broken.bmp"}) {
    SCOPED_TRACE(texture);
    auto mesh = rm.CreateMeshBuilder();
    // Must not throw: within a model a texture that cannot be had is tolerated, whereas
    // LoadTexture called directly on such a file raises an error.
    mesh->LoadFromFile(dir.Write("m.x", test::XText(TwoMaterialModel(texture))), 0, 0, nullptr,
                       nullptr);
    ASSERT_EQ(mesh->materials().size(), 2u);
    EXPECT_EQ(mesh->materials()[1].texture, nullptr);
    EXPECT_FLOAT_EQ(mesh->materials()[1].diffuse[3], 0.5f) << "the material itself is kept";
  }
}

TEST(RmMesh, ProgramStylePathsUseBackslashes) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "Models");
  dir.Write("Models/rm_Torus_Lo.x", test::XText(test::Quad(0, 0, 1, 1, {})));
  auto v = MakeVirtualPlatform();
  Direct3DRM3 rm(v.platform);
  auto mesh = rm.CreateMeshBuilder();
  // The scratch folder's own path has the platform's separators, so this also covers a path that
  // mixes both kinds.
  mesh->LoadFromFile(dir.path().string() + "\\Models\\rm_Torus_Lo.x", 0, 0, nullptr, nullptr);
  EXPECT_EQ(mesh->positions().size(), 4u);
  EXPECT_EQ(NativePath("C:\\Demo\\Models\\x.x"), "C:/Demo/Models/x.x");
}

TEST(RmMesh, ScaleMeshScalesPositionsAndInverseScalesNormals) {
  ScratchDir dir;
  XModel m;
  m.positions = {{1, 2, 3}, {-1, 0, 2}, {0, 1, 0}};
  float r = 1 / std::sqrt(2.0f);
  m.normals = {{r, r, 0}, {0, 0, -1}, {1, 0, 0}};
  m.triangles = {{0, 1, 2}};
  m.faceMaterials = {0};
  m.materials = {XMaterial{}};
  auto v = MakeVirtualPlatform();
  Direct3DRM3 rm(v.platform);
  auto mesh = rm.CreateMeshBuilder();
  mesh->LoadFromFile(dir.Write("m.x", test::XText(m)), 0, 0, nullptr, nullptr);
  auto rev = mesh->revision();
  mesh->ScaleMesh(2, 1, 0.5f);
  EXPECT_GT(mesh->revision(), rev);
  // Finds a vertex by position, so the test does not depend on the order the loader leaves them
  // in. Exact comparison works because scaling these coordinates by 2, 1 and 0.5 is exact in
  // float. If nothing matches, the failure is recorded and 0 returned, a valid index that lets the
  // test go on.
  auto find = [&](std::array<float, 3> p) {
    for (std::size_t i = 0; i < mesh->positions().size(); ++i)
      if (mesh->positions()[i] == p) return i;
    ADD_FAILURE() << "no vertex at " << p[0] << "," << p[1] << "," << p[2];
    return std::size_t{0};
  };
  // (1, 2, 3) scaled by (2, 1, 0.5).
  std::size_t a = find({2, 2, 1.5f});
  // Called only for the failure it records if (-1, 0, 2) did not move here.
  find({-2, 0, 1});
  // (1,1,0) by (1/2, 1, 2) is (0.5, 1, 0): renormalised.
  auto n = mesh->normals()[a];
  // The length of (0.5, 1, 0) is sqrt(0.25 + 1), so the unit normal is about (0.447, 0.894, 0).
  EXPECT_NEAR(n[0], 0.5f / std::sqrt(1.25f), 1e-6f);
  EXPECT_NEAR(n[1], 1.0f / std::sqrt(1.25f), 1e-6f);
  EXPECT_NEAR(n[2], 0, 1e-6f);
  for (const auto& nn : mesh->normals())
    EXPECT_NEAR(std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]), 1.0f, 1e-6f);

  // A mirroring scale keeps the normals' sense and turns the winding back.
  auto before = mesh->groups()[0].indices;
  // Negating one axis turns each triangle's winding round, so the last two indices are swapped to
  // restore it. Vertices stay in their places, which keeps the index found above valid, and only
  // the x part of its normal changes sign.
  mesh->ScaleMesh(-1, 1, 1);
  auto after = mesh->groups()[0].indices;
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[2]);
  EXPECT_EQ(after[2], before[1]);
  EXPECT_NEAR(mesh->normals()[a][0], -0.5f / std::sqrt(1.25f), 1e-6f);
  EXPECT_NEAR(mesh->normals()[a][1], 1.0f / std::sqrt(1.25f), 1e-6f);
}

TEST(RmMesh, ColourTextureAndQualityApplyToEveryMaterial) {
  ScratchDir dir;
  auto v = MakeVirtualPlatform();
  Direct3DRM3 rm(v.platform);
  auto mesh = rm.CreateMeshBuilder();
  mesh->LoadFromFile(dir.Write("m.x", test::XText(TwoMaterialModel(""))), 0, 0, nullptr, nullptr);
  EXPECT_FALSE(mesh->hasQuality());
  // With no quality of its own, the mesh is drawn with the one passed in, here 137.
  EXPECT_EQ(EffectiveQuality(*mesh, 137), 137);

  auto rev = mesh->revision();
  mesh->SetColorRGB(0.5f, 0.25f, 0.75f);
  EXPECT_GT(mesh->revision(), rev);
  EXPECT_EQ(mesh->materials()[0].diffuse, (std::array<float, 4>{0.5f, 0.25f, 0.75f, 1}));
  EXPECT_EQ(mesh->materials()[1].diffuse, (std::array<float, 4>{0.5f, 0.25f, 0.75f, 0.5f}))
      << "alpha kept";

  auto texture = rm.LoadTexture(WriteBitmap(dir, "t.bmp", 2, 2, Gradient));
  rev = mesh->revision();
  mesh->SetTexture(texture);
  EXPECT_GT(mesh->revision(), rev);
  // Compares pointers: both materials must share the one object that was set, including the one
  // that had no texture.
  for (const auto& m : mesh->materials()) EXPECT_EQ(m.texture, texture);

  rev = mesh->revision();
  mesh->SetQuality(D3DRMRENDER_UNLITFLAT);
  EXPECT_GT(mesh->revision(), rev);
  EXPECT_TRUE(mesh->hasQuality());
  // Once set, the mesh's own value (128) replaces the 137 passed in; the two are not combined.
  EXPECT_EQ(EffectiveQuality(*mesh, 137), 128);
  EXPECT_FALSE(QualityLit(128));
  EXPECT_TRUE(QualityFlat(128));
  EXPECT_TRUE(QualityLit(137));
  EXPECT_FALSE(QualityFlat(137));
}

TEST(RmTexture, LoadsABitmapWrittenByQImage) {
  ScratchDir dir;
  auto v = MakeVirtualPlatform();
  Direct3DRM3 rm(v.platform);
  auto texture = rm.LoadTexture(WriteBitmap(dir, "logo.bmp", 5, 4, Gradient));
  ASSERT_EQ(texture->width(), 5);
  ASSERT_EQ(texture->height(), 4);
  EXPECT_FALSE(texture->hasAlpha());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(texture->texels()[y * 5 + x] & 0xFFFFFF, Gradient(x, y)) << x << "," << y;
  // Loading the same file again gives a separate object with its own id, so an id stands for a
  // texture object and not for a file.
  auto other = rm.LoadTexture((dir.path() / "logo.bmp").string());
  EXPECT_NE(other->id(), texture->id());
}

TEST(RmFiles, MissingAndBadFilesRaiseTheRightErrorNamingTheFile) {
  ScratchDir dir;
  auto garbage = dir.Write("garbage.x", "this is not a model");
  // The header is valid and the mesh promises three vertices, but the text ends after two, so the
  // error has to come from the parser running out of input.
  auto truncated = dir.Write("truncated.x", "xof 0303txt 0032\nMesh m { 3; 0;0;0;, 1;0;0;");
  auto badBmp = dir.Write("bad.bmp", "BM\x10\x00\x00\x00");
  auto missing = (dir.path() / "missing.x").string();
  auto missingBmp = (dir.path() / "missing.bmp").string();
  auto v = MakeVirtualPlatform();
  Direct3DRM3 rm(v.platform);
  struct Case { std::string path; bool model; HRESULT code; const char* text; };
  const Case cases[] = {
      {missing, true, D3DRMERR_FILENOTFOUND, "cannot open model file: "},
      {dir.path().string(), true, D3DRMERR_FILENOTFOUND, "cannot open model file: "},
      {garbage, true, D3DRMERR_BADFILE, "bad model file "},
      {truncated, true, D3DRMERR_BADFILE, "bad model file "},
      {missingBmp, false, D3DRMERR_FILENOTFOUND, "cannot open bitmap file: "},
      {badBmp, false, D3DRMERR_BADFILE, "bad bitmap file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto mesh = rm.CreateMeshBuilder();
    try {
      if (c.model) {
        mesh->LoadFromFile(c.path, 0, 0, nullptr, nullptr);
      } else {
        rm.LoadTexture(c.path);
      }
      // Reached only when the load did not throw; ADD_FAILURE records the failure without
      // throwing, so the loop goes on to the next case.
      ADD_FAILURE() << "no error";
    } catch (const DxError& e) {
      EXPECT_EQ(e.code(), c.code) << ResultName(e.code());
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix and leaves the reason after the path free.
      EXPECT_EQ(std::string(e.what()).rfind(std::string(c.text) + c.path, 0), 0u) << e.what();
    }
  }
  // A failed load leaves the mesh as it was.
  auto mesh = rm.CreateMeshBuilder();
  mesh->LoadFromFile(dir.Write("good.x", test::XText(test::Quad(0, 0, 1, 1, {}))), 0, 0, nullptr,
                     nullptr);
  auto rev = mesh->revision();
  EXPECT_THROW(mesh->LoadFromFile(garbage, 0, 0, nullptr, nullptr), DxError);
  EXPECT_EQ(mesh->positions().size(), 4u);
  // The revision moves when the mesh changes, so a failed load must leave it alone as well as the
  // data.
  EXPECT_EQ(mesh->revision(), rev);
}

// A renderer that only counts what it is given.
struct CountingRenderer : RMRenderer {
  // Points at a counter in the test, since the renderer itself is handed over to the device. The
  // counter must outlive every render.
  int* renders;
  explicit CountingRenderer(int* r) : renders(r) {}
  void Clear(const PixelView&, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
             std::int32_t, std::array<float, 3>) override {}
  void Render(const PixelView&, const RMFrameSetup&) override { ++*renders; }
};

TEST(RmDevice, CreatedByIdentifier) {
  struct Case { const char* guid; HRESULT code; const char* deviceGuid; };
  const Case cases[] = {
      {IID_IDirect3DRGBDevice, DD_OK, IID_IDirect3DRGBDevice},
      {"", DD_OK, IID_IDirect3DRGBDevice},  // empty: the software device
      {IID_IDirect3DHALDevice, DDERR_UNSUPPORTED, nullptr},
      {"IID_IDirect3DMMXDevice", D3DRMERR_BADDEVICE, nullptr},
      {"iid_idirect3drgbdevice", D3DRMERR_BADDEVICE, nullptr},  // compared exactly
  };
  RmScreen s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid);
    try {
      auto device = s.d3drm->CreateDeviceFromSurface(c.guid, s.dd, s.back, 0);
      // Reached only when creation succeeded, so an identifier that should have been refused fails
      // here. A known device that this platform does not offer is unsupported; a name that is not
      // known at all is a bad device.
      EXPECT_EQ(c.code, DD_OK);
      EXPECT_EQ(device->guid(), c.deviceGuid);
      EXPECT_EQ(device->target(), s.back);
    } catch (const DxError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.guid), std::string::npos) << e.what();
    }
  }
}

TEST(RmDevice, RefusesASurfaceThatIsNotABackBuffer) {
  RmScreen s;
  // The primary surface and a null pointer must give the same error code.
  for (auto surface : {s.primary, std::shared_ptr<DirectDrawSurface4>()}) {
    try {
      s.d3drm->CreateDeviceFromSurface(IID_IDirect3DRGBDevice, s.dd, surface, 0);
      ADD_FAILURE() << "no error";
    } catch (const DxError& e) {
      EXPECT_EQ(e.code(), D3DRMERR_BADOBJECT);
    }
  }
}

TEST(RmDevice, ARegisteredRendererServesItsIdentifier) {
  auto v = MakeVirtualPlatform();
  // The device is registered on a copy of the platform, and the root object below must be built on
  // that copy to find it.
  auto platform = std::make_shared<Platform>(*v.platform);
  int renders = 0;
  std::shared_ptr<DirectDrawSurface4> seen;
  platform->RegisterDevice(
      IID_IDirect3DHALDevice,
      [&](const std::shared_ptr<DirectDraw4>&, const std::shared_ptr<DirectDrawSurface4>& back) {
        seen = back;
        return std::make_unique<CountingRenderer>(&renders);
      });
  RmScreen s;  // for a chain; the device is made on our platform
  auto rm = std::make_shared<Direct3DRM3>(platform);
  auto device = rm->CreateDeviceFromSurface(IID_IDirect3DHALDevice, s.dd, s.back, 0);
  EXPECT_EQ(seen, s.back);
  auto scene = rm->CreateFrame(nullptr);
  auto viewport = rm->CreateViewport(device, rm->CreateFrame(scene), 0, 0, 64, 48);
  // The call has to travel from the viewport through its device to the renderer the factory made,
  // and arrive there once.
  viewport->Render(scene);
  EXPECT_EQ(renders, 1);
}

// The software device is a registry entry like any other: a platform that
// registers only other devices has none, and a factory that makes no
// renderer is refused.
TEST(RmDevice, EveryDeviceComesFromTheRegistry) {
  auto v = MakeVirtualPlatform();
  auto platform = std::make_shared<Platform>(*v.platform);
  // An empty registry replaces the one copied from the virtual platform, which would otherwise
  // bring the software device with it.
  platform->devices = DeviceRegistry{};
  int renders = 0;
  platform->RegisterDevice(IID_IDirect3DHALDevice,
                           [&](const std::shared_ptr<DirectDraw4>&,
                               const std::shared_ptr<DirectDrawSurface4>&) {
                             return std::make_unique<CountingRenderer>(&renders);
                           });
  // The factory is registered and does get called, but returns a null pointer; device creation
  // must turn that into an error instead of keeping a device that cannot draw.
  platform->RegisterDevice("IID_NoRenderer", [](const std::shared_ptr<DirectDraw4>&,
                                                const std::shared_ptr<DirectDrawSurface4>&) {
    return std::unique_ptr<RMRenderer>();
  });
  EXPECT_EQ(platform->devices.Guids(),
            (std::vector<std::string>{IID_IDirect3DHALDevice, "IID_NoRenderer"}));
  struct Case { const char* guid; HRESULT code; };
  // The software identifier is still a known name when it is not registered, hence unsupported and
  // not a bad device; IID_Other is neither known nor registered. The hardware identifier, refused
  // on the default platform, works here because it was registered.
  const Case cases[] = {
      {IID_IDirect3DRGBDevice, DDERR_UNSUPPORTED},
      {"", DDERR_UNSUPPORTED},  // the software device, not registered here
      {IID_IDirect3DHALDevice, DD_OK},
      {"IID_NoRenderer", DDERR_UNSUPPORTED},
      {"IID_Other", D3DRMERR_BADDEVICE},
  };
  RmScreen s;
  auto rm = std::make_shared<Direct3DRM3>(platform);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid);
    try {
      auto device = rm->CreateDeviceFromSurface(c.guid, s.dd, s.back, 0);
      EXPECT_EQ(c.code, DD_OK);
      EXPECT_EQ(device->guid(), c.guid);
    } catch (const DxError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
  }
}

TEST(RmDevice, SettingsAreKeptAndBadValuesRefused) {
  RmScreen s;
  s.device->SetBufferCount(2);
  s.device->SetQuality(128);
  s.device->SetTextureQuality(1);
  s.device->SetRenderMode(1);
  EXPECT_EQ(s.device->GetBufferCount(), 2);
  EXPECT_EQ(s.device->GetQuality(), 128);
  EXPECT_EQ(s.device->GetTextureQuality(), 1);
  EXPECT_EQ(s.device->GetRenderMode(), 1);
  // The refused count must leave the earlier value of 2 in place, as the next line checks.
  EXPECT_THROW(s.device->SetBufferCount(0), DxError);
  EXPECT_EQ(s.device->GetBufferCount(), 2);
  EXPECT_THROW(s.viewport->SetBack(0.5f), DxError);
  // A viewport of zero width and one without a device are both refused at creation, unlike the
  // oversized one further down.
  EXPECT_THROW(s.d3drm->CreateViewport(s.device, s.camera, 0, 0, 0, 48), DxError);
  EXPECT_THROW(s.d3drm->CreateViewport(nullptr, s.camera, 0, 0, 64, 48), DxError);
  EXPECT_THROW(s.d3drm->CreateLightRGB(3, 1, 1, 1), DxError);
  // A viewport larger than the surface fails when used, without drawing.
  auto big = s.d3drm->CreateViewport(s.device, s.camera, 0, 0, 65, 48);
  EXPECT_THROW(big->Clear(3), DxError);
  EXPECT_THROW(big->Render(s.scene), DxError);
}

}  // namespace
}  // namespace fw
