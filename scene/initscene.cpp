// MainFrm's scene construction: root frame, camera, viewport, four nested
// rings and the textured logo, each in a frame of its own, then the light.
// The calls are made in a fixed order; a failing one stops the build and
// travels to the caller.
#include <string>

#include "fullscreen/mainfrm.h"

namespace {

// Model files beside the program, by detail level. The separators are the
// program's own; the retained-mode layer maps them to the native ones.
constexpr const char* kRingLo = "\\Models\\rm_Torus_Lo.x";
constexpr const char* kLogoLo = "\\Models\\rm_Logo_Lo.x";
constexpr const char* kRingHi = "\\Models\\rm_Torus_Hi.x";
constexpr const char* kLogoHi = "\\Models\\rm_Logo_Hi.x";
constexpr const char* kLogoBitmap = "\\logo.bmp";

constexpr float kCameraZ = -450.0f;
constexpr float kBackPlane = 600.0f;

}  // namespace

void MainFrm::InitScene(std::int32_t Width, std::int32_t Height, std::int16_t Detail) {
  // 1-3: the frames.
  Scene = D3DRM->CreateFrame(nullptr);
  Camera = D3DRM->CreateFrame(Scene);
  for (auto& frame : Frames) frame = D3DRM->CreateFrame(Scene);
  // 4-6: background, camera, viewport over the whole mode.
  Scene->SetSceneBackgroundRGB(0.0f, 0.0f, 0.0f);
  Camera->SetPosition(nullptr, 0.0f, 0.0f, kCameraZ);
  Viewport = D3DRM->CreateViewport(Device, Camera, 0, 0, Width, Height);

  // 7: every model is loaded before any is attached. A detail level other
  // than 0 or 1 names no files, and the attach steps would then work on
  // missing (or an old run's) mesh builders: it is refused as an error.
  const std::string appPath = platform_->toolkit->AppPath();
  if (Detail != 0 && Detail != 1)
    throw fw::DxError(fw::D3DRMERR_BADVALUE,
                      "InitScene: no models for detail level " + std::to_string(Detail));
  const char* ringFile = Detail == 0 ? kRingLo : kRingHi;
  const char* logoFile = Detail == 0 ? kLogoLo : kLogoHi;
  for (int i = 0; i < 4; ++i) {
    Meshes[i] = D3DRM->CreateMeshBuilder();
    Meshes[i]->LoadFromFile(appPath + ringFile, 0, fw::D3DRMLOAD_FROMFILE, nullptr, nullptr);
    Meshes[i]->SetQuality(fw::D3DRMRENDER_GOURAUD);
  }
  Meshes[4] = D3DRM->CreateMeshBuilder();
  Meshes[4]->LoadFromFile(appPath + logoFile, 0, fw::D3DRMLOAD_FROMFILE, nullptr, nullptr);
  Meshes[4]->SetQuality(fw::D3DRMRENDER_UNLITFLAT);

  // 8-11: the rings, growing; scaling goes into the mesh geometry.
  Frames[0]->AddVisual(Meshes[0]);
  Meshes[1]->ScaleMesh(1.3f, 1.3f, 1.3f);
  Frames[1]->AddVisual(Meshes[1]);
  Meshes[2]->ScaleMesh(1.7f, 1.7f, 1.7f);
  Frames[2]->AddVisual(Meshes[2]);
  Meshes[3]->ScaleMesh(2.3f, 2.3f, 2.3f);
  Frames[3]->AddVisual(Meshes[3]);

  // 12-17: the logo, textured and grey, in front of the rings' centre.
  LogoTexture = D3DRM->LoadTexture(appPath + kLogoBitmap);
  Meshes[4]->SetColorRGB(0.5f, 0.5f, 0.5f);
  Meshes[4]->SetTexture(LogoTexture);
  Meshes[4]->ScaleMesh(0.3f, 0.3f, 0.3f);
  Frames[4]->AddVisual(Meshes[4]);
  Frames[4]->SetPosition(nullptr, 0.0f, 0.0f, 50.0f);

  // 18-21: rings 0 and 2 spin about y; 1 and 3 get a zero axis.
  Frames[0]->SetRotation(nullptr, 0.0f, 1.0f, 0.0f, 1.0f);
  Frames[1]->SetRotation(nullptr, 0.0f, 0.0f, 0.0f, 1.1f);
  Frames[2]->SetRotation(nullptr, 0.0f, 1.0f, 0.0f, 1.0f);
  Frames[3]->SetRotation(nullptr, 0.0f, 0.0f, 0.0f, 1.1f);

  // 22-23.
  Viewport->SetBack(kBackPlane);
  LightStuff();
}
