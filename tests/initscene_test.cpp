// InitScene against the virtual display: the twenty-three calls with their
// paths for both details, the scene graph they leave, a missing logo model,
// a missing bitmap and the viewport's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/system_rig.h"

namespace {

using fw::test::Count;
using fw::test::CountPrefix;

// The three log entries one model leaves. LoadFromFile is logged even when it fails, while
// SetQuality follows only a load that succeeded, so a missing file makes the second entry the last
// one in the log.
std::vector<std::string> ModelCalls(const std::string& path, int quality) {
  return {"Direct3DRM3.CreateMeshBuilder()",
          "MeshBuilder3.LoadFromFile(\"" + path + "\",0,0,null,null)",
          "MeshBuilder3.SetQuality(" + std::to_string(quality) + ")"};
}

// Builds the whole log of one InitScene run. Entries name an object by its type alone, so "Frame3"
// can be any frame; which frame got which mesh or position has to be checked on the scene graph
// instead. The ring and logo paths bring their own leading backslash, because app is joined to
// them as it stands.
std::vector<std::string> ExpectedCalls(const std::string& app, const std::string& ring,
                                       const std::string& logo, int w, int h) {
  std::vector<std::string> e = {
      "Direct3DRM3.CreateFrame(null)",    // 1 Scene
      "Direct3DRM3.CreateFrame(Frame3)",  // 2 Camera
      "Direct3DRM3.CreateFrame(Frame3)",  // 3 Frames(0..4)
      "Direct3DRM3.CreateFrame(Frame3)",
      "Direct3DRM3.CreateFrame(Frame3)",
      "Direct3DRM3.CreateFrame(Frame3)",
      "Direct3DRM3.CreateFrame(Frame3)",
      "Frame3.SetSceneBackgroundRGB(0,0,0)",                        // 4
      "Frame3.SetPosition(null,0,0,-450)",                          // 5
      "Direct3DRM3.CreateViewport(Device3,Frame3,0,0," + std::to_string(w) + "," +
          std::to_string(h) + ")",                                  // 6
  };
  // All four rings read the same file and differ only in the scale they get later. The loads come
  // as one block, before any mesh is attached to a frame.
  for (int i = 0; i < 4; ++i) {                                      // 7
    const auto m = ModelCalls(app + ring, 137);
    e.insert(e.end(), m.begin(), m.end());
  }
  // The logo is loaded fifth, with quality 128 (unlit flat) where the rings have 137 (Gouraud).
  const auto m = ModelCalls(app + logo, 128);
  e.insert(e.end(), m.begin(), m.end());
  // The first AddVisual has no ScaleMesh before it: ring 0 keeps its size from the file, which
  // makes it the base for the size ratios of the other rings.
  const std::vector<std::string> rest = {
      "Frame3.AddVisual(MeshBuilder3)",            // 8
      "MeshBuilder3.ScaleMesh(1.3,1.3,1.3)",       // 9
      "Frame3.AddVisual(MeshBuilder3)",
      "MeshBuilder3.ScaleMesh(1.7,1.7,1.7)",       // 10
      "Frame3.AddVisual(MeshBuilder3)",
      "MeshBuilder3.ScaleMesh(2.3,2.3,2.3)",       // 11
      "Frame3.AddVisual(MeshBuilder3)",
      "Direct3DRM3.LoadTexture(\"" + app + "\\logo.bmp\")",  // 12
      "MeshBuilder3.SetColorRGB(0.5,0.5,0.5)",     // 13
      "MeshBuilder3.SetTexture(Texture3)",         // 14
      "MeshBuilder3.ScaleMesh(0.3,0.3,0.3)",       // 15
      "Frame3.AddVisual(MeshBuilder3)",            // 16
      "Frame3.SetPosition(null,0,0,50)",           // 17
      "Frame3.SetRotation(null,0,1,0,1)",          // 18
      "Frame3.SetRotation(null,0,0,0,1.1)",        // 19
      "Frame3.SetRotation(null,0,1,0,1)",          // 20
      "Frame3.SetRotation(null,0,0,0,1.1)",        // 21
      "Viewport2.SetBack(600)",                    // 22
      // 23: LightStuff
      "Direct3DRM3.CreateFrame(Frame3)",
      "Direct3DRM3.CreateLightRGB(1,1,0,0)",
      "Frame3.AddLight(Light)",
      "Frame3.SetPosition(null,0,0,-30)",
      "Light.SetColorRGB(0.55,0.5,0.45)",
  };
  e.insert(e.end(), rest.begin(), rest.end());
  return e;
}

// One detail value with the model files it selects; the paths are relative to the program
// directory and start with a backslash.
struct DetailCase {
  std::int16_t detail;
  const char* ring;
  const char* logo;
};

// Largest distance of a mesh's vertices from its origin.
float Extent(const fw::Direct3DRMMeshBuilder3& mesh) {
  // A mesh without vertices gives 0, so a ratio with that mesh as its base would not be finite.
  float best = 0;
  for (const auto& p : mesh.positions())
    best = std::max(best, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
  return best;
}

TEST(InitSceneTest, CallsInOrderForBothDetailsWithThePathsFromTheProgramDirectory) {
  for (const DetailCase c : {DetailCase{0, "\\Models\\rm_Torus_Lo.x", "\\Models\\rm_Logo_Lo.x"},
                             DetailCase{1, "\\Models\\rm_Torus_Hi.x", "\\Models\\rm_Logo_Hi.x"}}) {
    SCOPED_TRACE(c.detail);
    fw::test::SystemRig rig;
    rig.SetUpDisplay(320, 240);
    // Drops what SetUpDisplay logged, since the comparison below covers the whole log and one
    // extra entry would fail it.
    rig.v.log->Clear();
    rig.mf->InitScene(320, 240, c.detail);
    const std::string app = rig.data.path().string();  // plain concatenation, no separator added
    EXPECT_EQ(rig.Log(), ExpectedCalls(app, c.ring, c.logo, 320, 240));

    // The graph those calls leave.
    MainFrm& m = *rig.mf;
    EXPECT_EQ(m.Scene->GetParent(), nullptr);
    const auto& children = m.Scene->GetChildren();
    // Children stand in the order they were created, so frame i is child i + 1 behind the camera,
    // and the light frame is last: 1 + 5 + 1 = 7. The assertion also guards the indexing that
    // follows.
    ASSERT_EQ(children.size(), 7u);  // camera, five frames, light frame
    EXPECT_EQ(children[0], m.Camera);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(children[static_cast<std::size_t>(i) + 1], m.Frames[i]);
      ASSERT_EQ(m.Frames[i]->GetVisuals().size(), 1u);
      EXPECT_EQ(m.Frames[i]->GetVisuals()[0], m.Meshes[i]);
    }
    // Element 14 is the z part of the translation: row 3, column 2 of a 4x4 matrix stored by rows,
    // 3 * 4 + 2.
    EXPECT_EQ(m.Camera->GetLocalTransform().m[14], -450.0f);
    EXPECT_EQ(m.Frames[4]->GetLocalTransform().m[14], 50.0f);
    EXPECT_EQ(m.Meshes[4]->quality(), fw::D3DRMRENDER_UNLITFLAT);
    EXPECT_EQ(m.Meshes[0]->quality(), fw::D3DRMRENDER_GOURAUD);
    EXPECT_EQ(m.Viewport->GetBack(), 600.0f);
    // The rings grow with their scales, applied to the meshes themselves.
    const float base = Extent(*m.Meshes[0]);
    EXPECT_NEAR(Extent(*m.Meshes[1]) / base, 1.3f, 1e-4);
    EXPECT_NEAR(Extent(*m.Meshes[2]) / base, 1.7f, 1e-4);
    EXPECT_NEAR(Extent(*m.Meshes[3]) / base, 2.3f, 1e-4);
    ASSERT_NE(m.LogoTexture, nullptr);
    EXPECT_EQ(m.LogoTexture->width(), 256);
  }
}

// Rings 0 and 2 turn about y; rings 1 and 3 have a zero axis and keep
// their orientation; the logo does not turn.
TEST(InitSceneTest, OnlyRingsZeroAndTwoTurn) {
  fw::test::SystemRig rig;
  rig.SetUpScene();
  MainFrm& m = *rig.mf;
  // Rotation only takes effect when the scene moves. A rate of 1 over a time of 0.5 turns a ring
  // by 0.5 radians, which brings m[0] and m[10] down to about 0.878.
  m.Scene->Move(0.5f);
  // Looks only at the diagonal of the rotation part, so the logo's offset of 50 along z does not
  // count as a change. The exact comparison holds because a frame that does not turn keeps its
  // ones without rounding.
  auto unchanged = [](const fw::FramePtr& f) {
    const auto t = f->GetLocalTransform().m;
    return t[0] == 1.0f && t[5] == 1.0f && t[10] == 1.0f;
  };
  EXPECT_FALSE(unchanged(m.Frames[0]));
  EXPECT_TRUE(unchanged(m.Frames[1]));
  EXPECT_FALSE(unchanged(m.Frames[2]));
  EXPECT_TRUE(unchanged(m.Frames[3]));
  EXPECT_TRUE(unchanged(m.Frames[4]));
  // About y: the y axis stays put.
  EXPECT_FLOAT_EQ(m.Frames[0]->GetLocalTransform().m[5], 1.0f);
  // Rings 0 and 2 share axis and rate. Their different sizes do not show here, as the scale went
  // into the mesh vertices and not into the frame.
  EXPECT_EQ(m.Frames[0]->GetLocalTransform().m, m.Frames[2]->GetLocalTransform().m);
}

TEST(InitSceneTest, MissingLogoModelFailsOnTheFifthLoadBeforeAnythingIsAttached) {
  // Leaves this file out of the rig's data. It has to be the Lo model, because detail 0 below asks
  // for that one.
  fw::test::SystemRig rig({"Models/rm_Logo_Lo.x"});
  rig.SetUpDisplay();
  rig.v.log->Clear();
  EXPECT_THROW(rig.mf->InitScene(320, 240, 0), fw::DxError);
  const auto log = rig.Log();
  EXPECT_EQ(CountPrefix(log, "MeshBuilder3.LoadFromFile("), 5);
  EXPECT_EQ(log.back(), "MeshBuilder3.LoadFromFile(\"" + rig.data.path().string() +
                            "\\Models\\rm_Logo_Lo.x\",0,0,null,null)");
  // The frames exist by now, since they are created before the first load; only their visuals are
  // missing.
  for (const auto& frame : rig.mf->Frames) EXPECT_TRUE(frame->GetVisuals().empty());
  EXPECT_EQ(rig.mf->LogoTexture, nullptr);
  EXPECT_EQ(rig.mf->Light, nullptr);
}

// The texture is loaded between attaching ring 3 and attaching the logo, so a failure there leaves
// a half-built scene: four frames with a mesh, the fifth empty, and no rotation or light yet.
// Nothing already attached is taken back.
TEST(InitSceneTest, MissingBitmapFailsAfterTheRingsAreAttached) {
  fw::test::SystemRig rig({"logo.bmp"});
  rig.SetUpDisplay();
  rig.v.log->Clear();
  EXPECT_THROW(rig.mf->InitScene(320, 240, 1), fw::DxError);
  const auto log = rig.Log();
  EXPECT_EQ(log.back(), "Direct3DRM3.LoadTexture(\"" + rig.data.path().string() + "\\logo.bmp\")");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.mf->Frames[i]->GetVisuals().size(), 1u);
  EXPECT_TRUE(rig.mf->Frames[4]->GetVisuals().empty());
  EXPECT_EQ(CountPrefix(log, "Frame3.SetRotation("), 0);
  EXPECT_EQ(CountPrefix(log, "Direct3DRM3.CreateLightRGB("), 0);
  // Null because this rig has had no earlier scene; LightStuff, which creates the frame, is the
  // last step.
  EXPECT_EQ(rig.mf->LightFrame, nullptr);
}

TEST(InitSceneTest, ViewportCoversTheMode) {
  // Two modes, so that a viewport of fixed size could not pass.
  for (const auto& size : {std::pair{640, 480}, std::pair{1024, 768}}) {
    fw::test::SystemRig rig;
    rig.SetUpDisplay(size.first, size.second);
    rig.mf->InitScene(size.first, size.second, 0);
    EXPECT_EQ(rig.mf->Viewport->x(), 0);
    EXPECT_EQ(rig.mf->Viewport->y(), 0);
    EXPECT_EQ(rig.mf->Viewport->width(), size.first);
    EXPECT_EQ(rig.mf->Viewport->height(), size.second);
  }
}

TEST(InitSceneTest, SecondSceneReplacesEveryObject) {
  fw::test::SystemRig rig;
  rig.SetUpScene();
  MainFrm& m = *rig.mf;
  // These copies are taken before the second call because it overwrites the members, and mesh0 is
  // still read after it.
  const auto scene = m.Scene;
  const auto mesh0 = m.Meshes[0];
  const auto texture = m.LogoTexture;
  m.InitScene(320, 240, 0);
  EXPECT_NE(m.Scene, scene);
  EXPECT_NE(m.Meshes[0], mesh0);
  EXPECT_NE(m.LogoTexture, texture);
  // The new meshes are scaled once, not on top of the old ones.
  EXPECT_NEAR(Extent(*m.Meshes[3]) / Extent(*mesh0), 2.3f, 1e-4);
}

// Only 0 and 1 select a set of models; 2 is the first value past them. Each model begins with
// CreateMeshBuilder, so a count of zero shows that the error came before the first load. The
// missing SetBack shows that the later steps did not run either.
TEST(InitSceneTest, UnknownDetailIsRefusedBeforeAnyModelIsTouched) {
  fw::test::SystemRig rig;
  rig.SetUpDisplay();
  rig.v.log->Clear();
  EXPECT_THROW(rig.mf->InitScene(320, 240, 2), fw::DxError);
  EXPECT_EQ(CountPrefix(rig.Log(), "Direct3DRM3.CreateMeshBuilder("), 0);
  EXPECT_EQ(Count(rig.Log(), "Viewport2.SetBack(600)"), 0);
}

}  // namespace
