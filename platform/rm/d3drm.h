// The retained-mode object layer: root object, device, viewport, frames,
// mesh builders, texture and light, with the operations the system calls.
// Counted through std::shared_ptr; a failing call throws fw::DxError.
//
// Conventions: left-handed, x right, y up, z into the screen; a camera looks
// along its own +z; perspective with the front plane at 1,
// tan(half vertical field) = 0.5, the viewport's aspect ratio and the back
// plane from SetBack. Colours are red, green, blue from 0 to 1.
//
// Rotation sense: a positive angle turns clockwise when looking along the
// axis toward the origin (from the axis' positive end), e.g. a turn about +y
// by a small positive angle takes +x toward -z. Spins compose as
// orientation = orientation * Rotation(axis, angle * delta), the axis in the
// parent's space; the frame keeps the total angle turned and rebuilds its
// orientation from it (re-orthonormalised), so it does not drift.
//
// Call log (when the platform has one), recorded before the call acts, so a
// failing call is logged too. Floats print with %g, texts quoted, object
// arguments as their kind ("Frame3", "MeshBuilder3", ...) or null:
//   DirectX7.Direct3DRMCreate()
//   Direct3DRM3.CreateDeviceFromSurface("IID_IDirect3DRGBDevice",DirectDraw4,DirectDrawSurface4,0)
//   Direct3DRM3.CreateFrame(null)            Direct3DRM3.CreateFrame(Frame3)
//   Direct3DRM3.CreateViewport(Device3,Frame3,0,0,640,480)
//   Direct3DRM3.CreateMeshBuilder()
//   Direct3DRM3.LoadTexture("C:\Demo\logo.bmp")   (the path as passed)
//   Direct3DRM3.CreateLightRGB(1,1,0,0)
//   Device3.SetBufferCount(1)  Device3.SetQuality(137)  Device3.SetTextureQuality(1)
//   Device3.SetRenderMode(1)   Device3.Update()
//   Viewport2.Clear(3)  Viewport2.Render(Frame3)  Viewport2.SetBack(600)
//   Frame3.AddVisual(MeshBuilder3)  Frame3.AddLight(Light)
//   Frame3.SetPosition(null,0,0,-450)  Frame3.SetRotation(null,0,1,0,1)
//   Frame3.Move(0.05)  Frame3.SetSceneBackgroundRGB(0,0,0)
//   MeshBuilder3.LoadFromFile("...\Models\rm_Torus_Lo.x",0,0,null,null)
//     (a texture callback or user argument that is given shows as callback / arg)
//   MeshBuilder3.ScaleMesh(1.3,1.3,1.3)  MeshBuilder3.SetColorRGB(0.5,0.5,0.5)
//   MeshBuilder3.SetQuality(128)  MeshBuilder3.SetTexture(Texture3)
//   Light.SetColorRGB(0.55,0.5,0.45)
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/dx7.h"

namespace fw {

class Direct3DRMFrame3;
class Direct3DRMMeshBuilder3;
class Direct3DRMTexture3;
class Direct3DRMLight;
class Direct3DRMViewport2;
class Direct3DRMDevice3;
class RMRenderer;  // a device's renderer: software or OpenGL (rm_renderer.h)
struct RMFrameSetup;
namespace rm {
class SceneLoad;  // the scene's budget and texture cache (rm_load.h)
}

using FramePtr = std::shared_ptr<Direct3DRMFrame3>;
using MeshBuilderPtr = std::shared_ptr<Direct3DRMMeshBuilder3>;

// Row-major 4x4 affine transform acting on row vectors: p' = p * M.
struct Matrix4 {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// a * b: first a, then b.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b);
// The inverse of an affine transform (its last column 0, 0, 0, 1).
Matrix4 AffineInverse(const Matrix4& a);
// Rotation by angle radians about the axis (normalised here); identity for a
// zero or non-finite axis.
Matrix4 RotationMatrix(float x, float y, float z, float angle);
std::array<float, 3> TransformPoint(const Matrix4& a, std::array<float, 3> p);
std::array<float, 3> TransformVector(const Matrix4& a, std::array<float, 3> v);

// What a frame can carry as a visual.
class Direct3DRMVisual {
 public:
  virtual ~Direct3DRMVisual() = default;
};

class Direct3DRM3 : public std::enable_shared_from_this<Direct3DRM3> {
 public:
  explicit Direct3DRM3(PlatformPtr platform);

  // guid "IID_IDirect3DRGBDevice" (software; also chosen for an empty guid)
  // or "IID_IDirect3DHALDevice" (OpenGL, where the display offers it).
  // backBuffer must be the back buffer of a flipping chain
  // (D3DRMERR_BADOBJECT otherwise); a device without a renderer on this
  // platform gives DDERR_UNSUPPORTED, an unknown identifier
  // D3DRMERR_BADDEVICE.
  std::shared_ptr<Direct3DRMDevice3> CreateDeviceFromSurface(
      const std::string& guid, const std::shared_ptr<DirectDraw4>& dd,
      const std::shared_ptr<DirectDrawSurface4>& backBuffer, std::int32_t flags);
  // Without parent: a scene root.
  FramePtr CreateFrame(const FramePtr& parent);
  std::shared_ptr<Direct3DRMViewport2> CreateViewport(
      const std::shared_ptr<Direct3DRMDevice3>& device, const FramePtr& camera, std::int32_t x,
      std::int32_t y, std::int32_t width, std::int32_t height);
  MeshBuilderPtr CreateMeshBuilder();
  // A Windows bitmap; D3DRMERR_FILENOTFOUND when it cannot be read,
  // D3DRMERR_BADFILE when it cannot be decoded. The file is read once per
  // root object (by any name that reaches it, and the models' textures
  // too); each call gives a texture of its own. Null once loading has been
  // abandoned.
  std::shared_ptr<Direct3DRMTexture3> LoadTexture(const std::string& path);
  std::shared_ptr<Direct3DRMLight> CreateLightRGB(std::int32_t type, float r, float g, float b);

  // Loading for this scene is no longer wanted (the run is ending): a load
  // under way stops at its next check, and every later LoadFromFile and
  // LoadTexture of this root and its mesh builders returns at once without
  // reading anything.
  void AbandonLoading();

  const PlatformPtr& platform() const { return platform_; }
  // The budget and textures shared by everything this root object loads.
  const std::shared_ptr<rm::SceneLoad>& SceneLoading();

 private:
  PlatformPtr platform_;
  std::shared_ptr<rm::SceneLoad> sceneLoad_;  // made on first use
};

class Direct3DRMDevice3 {
 public:
  Direct3DRMDevice3(PlatformPtr platform, std::string guid,
                    std::shared_ptr<DirectDrawSurface4> target,
                    std::unique_ptr<RMRenderer> renderer);
  ~Direct3DRMDevice3();

  void SetBufferCount(std::int32_t count);
  void SetQuality(std::int32_t quality);
  void SetTextureQuality(std::int32_t quality);
  void SetRenderMode(std::int32_t mode);
  void Update();

  std::int32_t GetBufferCount() const { return bufferCount_; }
  std::int32_t GetQuality() const { return quality_; }
  std::int32_t GetTextureQuality() const { return textureQuality_; }
  std::int32_t GetRenderMode() const { return renderMode_; }
  const std::string& guid() const { return guid_; }
  const std::shared_ptr<DirectDrawSurface4>& target() const { return target_; }
  RMRenderer& renderer() { return *renderer_; }
  // The target was found lost (the run ended, or the screen was taken):
  // the renderer gives back what it keeps between frames, once until the
  // target is drawn into again, and malloc its free pages.
  void TargetLost();
  void TargetFound() { released_ = false; }

 private:
  PlatformPtr platform_;
  std::string guid_;
  std::shared_ptr<DirectDrawSurface4> target_;
  std::unique_ptr<RMRenderer> renderer_;
  bool released_ = false;
  std::int32_t bufferCount_ = 1;
  std::int32_t quality_ = D3DRMRENDER_GOURAUD;
  std::int32_t textureQuality_ = D3DRMTEXTURE_NEAREST;
  std::int32_t renderMode_ = 0;
};

class Direct3DRMViewport2 {
 public:
  Direct3DRMViewport2(PlatformPtr platform, std::shared_ptr<Direct3DRMDevice3> device,
                      FramePtr camera, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height);
  ~Direct3DRMViewport2();

  // D3DRMCLEAR_TARGET: the viewport to the background of the camera's
  // scene root; D3DRMCLEAR_ZBUFFER: its depth to the back plane.
  void Clear(std::int32_t flags);
  // Draws every mesh under the scene root, lit by every light under it, and
  // returns when the picture is in the back buffer.
  void Render(const FramePtr& scene);
  // Must lie beyond the front plane (1); D3DRMERR_BADVALUE otherwise.
  void SetBack(float distance);

  // The draw list the last Render handed to the renderer.
  const RMFrameSetup& LastSetup() const { return *setup_; }

  float GetBack() const { return back_; }
  float GetFront() const { return 1.0f; }
  std::int32_t x() const { return x_; }
  std::int32_t y() const { return y_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  const FramePtr& camera() const { return camera_; }

 private:
  PlatformPtr platform_;
  std::shared_ptr<Direct3DRMDevice3> device_;
  FramePtr camera_;
  std::int32_t x_, y_, width_, height_;
  float back_ = 100.0f;
  std::unique_ptr<RMFrameSetup> setup_;  // reused every frame, so it allocates once

  PixelView LockTarget(const char* what) const;
  void Collect(const Direct3DRMFrame3& frame, const Matrix4& toWorld, const Matrix4& view);
};


class Direct3DRMFrame3 : public std::enable_shared_from_this<Direct3DRMFrame3> {
 public:
  Direct3DRMFrame3(PlatformPtr platform, std::weak_ptr<Direct3DRMFrame3> parent);

  void AddVisual(const std::shared_ptr<Direct3DRMVisual>& visual);
  void AddLight(const std::shared_ptr<Direct3DRMLight>& light);
  // reference null: relative to the parent; else the point is given in the
  // reference frame's space.
  void SetPosition(const FramePtr& reference, float x, float y, float z);
  // A spin of `angle` radians per time unit about the axis (in the parent's
  // space, or the reference frame's when one is given, converted to the
  // parent's space now); a zero axis gives no turn.
  void SetRotation(const FramePtr& reference, float x, float y, float z, float angle);
  // Advances this frame and every frame below it by its spin times delta.
  void Move(float delta);
  void SetSceneBackgroundRGB(float r, float g, float b);

  // Read-only access for renderers and tests.
  FramePtr GetParent() const { return parent_.lock(); }
  const std::vector<FramePtr>& GetChildren() const { return children_; }
  const std::vector<std::shared_ptr<Direct3DRMVisual>>& GetVisuals() const { return visuals_; }
  const std::vector<std::shared_ptr<Direct3DRMLight>>& GetLights() const { return lights_; }
  // Transform from this frame to its parent (orientation then position).
  Matrix4 GetLocalTransform() const;
  // Transform from this frame to the scene root.
  Matrix4 GetWorldTransform() const;
  std::array<float, 3> GetSceneBackground() const { return background_; }
  // Rows: right, up, forward, in the parent's space.
  const std::array<float, 9>& GetOrientation() const { return orientation_; }
  std::array<float, 3> GetPositionInParent() const { return position_; }

 private:
  friend class Direct3DRM3;
  void Spin(float delta);  // this frame and every frame below it
  PlatformPtr platform_;
  std::weak_ptr<Direct3DRMFrame3> parent_;
  std::vector<FramePtr> children_;
  std::vector<std::shared_ptr<Direct3DRMVisual>> visuals_;
  std::vector<std::shared_ptr<Direct3DRMLight>> lights_;
  std::array<float, 3> position_{0, 0, 0};
  std::array<float, 9> orientation_{1, 0, 0, 0, 1, 0, 0, 0, 1};  // rows: right, up, forward
  std::array<float, 3> spinAxis_{0, 0, 0};
  float spinAngle_ = 0.0f;
  // The spin is kept as the orientation when it was set and the angle
  // turned since (wrapped to one turn), so long runs do not drift.
  std::array<float, 9> spinBase_{1, 0, 0, 0, 1, 0, 0, 0, 1};
  double spunAngle_ = 0.0;
  std::array<float, 3> background_{0, 0, 0};
};

class Direct3DRMTexture3 {
 public:
  using Texels = std::vector<std::uint32_t>;
  // ARGB8888 texels (0xAARRGGBB), rows top to bottom.
  Direct3DRMTexture3(std::string name, std::int32_t width, std::int32_t height, Texels texels,
                     bool hasAlpha);
  // A texture of its own over another's texels, which are never changed
  // and so shared rather than copied.
  Direct3DRMTexture3(std::string name, std::int32_t width, std::int32_t height,
                     std::shared_ptr<const Texels> texels, bool hasAlpha);
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  const Texels& texels() const { return *texels_; }
  const std::shared_ptr<const Texels>& sharedTexels() const { return texels_; }
  bool hasAlpha() const { return hasAlpha_; }
  const std::string& name() const { return name_; }
  std::uint64_t id() const { return id_; }  // unique per texture, for renderer caches

 private:
  std::string name_;
  std::int32_t width_, height_;
  std::shared_ptr<const Texels> texels_;
  bool hasAlpha_;
  std::uint64_t id_;
};

// A light shines on every mesh of the scene it is in; point lights have no
// attenuation.
class Direct3DRMLight {
 public:
  Direct3DRMLight(PlatformPtr platform, std::int32_t type, float r, float g, float b);
  void SetColorRGB(float r, float g, float b);
  std::int32_t type() const { return type_; }
  std::array<float, 3> color() const { return color_; }

 private:
  PlatformPtr platform_;
  std::int32_t type_;
  std::array<float, 3> color_;
};

// A material of a mesh, as .x files give it.
struct RMMaterial {
  std::array<float, 4> diffuse{1, 1, 1, 1};  // r, g, b, alpha
  float power = 0.0f;
  std::array<float, 3> specular{0, 0, 0};
  std::array<float, 3> emissive{0, 0, 0};
  std::shared_ptr<Direct3DRMTexture3> texture;  // from the file or SetTexture
};

// One triangle list per material. Each group owns the vertices
// [firstVertex, firstVertex + vertexCount): no vertex is shared between
// groups, so a vertex is lit with one material.
struct RMMeshGroup {
  std::uint32_t material = 0;       // index into materials
  std::vector<std::uint32_t> indices;  // triangles, into the vertex arrays
  std::uint32_t firstVertex = 0;
  std::uint32_t vertexCount = 0;
};

class Direct3DRMMeshBuilder3 : public Direct3DRMVisual {
 public:
  // scene: the budget it loads against (its root object's); a builder made
  // without one has a scene of its own.
  explicit Direct3DRMMeshBuilder3(PlatformPtr platform,
                                  std::shared_ptr<rm::SceneLoad> scene = nullptr);
  ~Direct3DRMMeshBuilder3() override;

  // Replaces the mesh with the model of a .x file (D3DRMERR_FILENOTFOUND
  // when it cannot be read, D3DRMERR_BADFILE when it cannot be parsed or
  // asks for more than the scene's budget; the mesh is unchanged then).
  // Texture files the materials name are read relative to the model's
  // folder; one that is missing or unreadable leaves its material
  // untextured. Once loading is abandoned it returns, mesh unchanged.
  void LoadFromFile(const std::string& path, std::int16_t id, std::int32_t flags,
                    const void* textureCallback, const void* userArg);
  // Positions scaled; normals by the inverse scale, renormalised.
  void ScaleMesh(float sx, float sy, float sz);
  // Every material's diffuse colour; alpha kept.
  void SetColorRGB(float r, float g, float b);
  // Overrides the device's quality for this mesh.
  void SetQuality(std::int32_t quality);
  // Every material's texture (null removes it).
  void SetTexture(const std::shared_ptr<Direct3DRMTexture3>& texture);

  // The geometry, for renderers and tests.
  const std::vector<std::array<float, 3>>& positions() const { return positions_; }
  const std::vector<std::array<float, 3>>& normals() const { return normals_; }
  const std::vector<std::array<float, 2>>& texcoords() const { return texcoords_; }  // may be empty
  const std::vector<RMMaterial>& materials() const { return materials_; }
  const std::vector<RMMeshGroup>& groups() const { return groups_; }
  std::int32_t quality() const { return quality_; }
  // Whether SetQuality was called; if not, the device's quality applies.
  bool hasQuality() const { return qualitySet_; }
  // Bumped on every change of geometry, colour or texture, for renderer caches.
  std::uint64_t revision() const { return revision_; }
  std::uint64_t id() const { return id_; }

 private:
  PlatformPtr platform_;
  std::shared_ptr<rm::SceneLoad> scene_;
  std::uint64_t chargedBytes_ = 0, chargedTriangles_ = 0, chargedVertices_ = 0,
                chargedMaterials_ = 0, chargedReferences_ = 0;  // held of the scene's budget
  std::vector<std::array<float, 3>> positions_;
  std::vector<std::array<float, 3>> normals_;
  std::vector<std::array<float, 2>> texcoords_;
  std::vector<RMMaterial> materials_;
  std::vector<RMMeshGroup> groups_;
  std::int32_t quality_ = D3DRMRENDER_GOURAUD;
  bool qualitySet_ = false;
  std::uint64_t revision_ = 0;
  std::uint64_t id_;
};

// Maps a path in the program's own Windows form ("...\Models\x.x") to the
// native separator.
std::string NativePath(const std::string& path);

}  // namespace fw
