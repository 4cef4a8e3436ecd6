// The interface a retained-mode device renders through, and the render
// rules every device follows. The software renderer (platform/rgb, over the
// rasterizer in platform/soft) and the OpenGL renderer (platform/gl)
// implement it; the viewport hands it the scene already reduced to
// camera-space draw items, so both see exactly the same inputs, and both
// decide quality, blending and projection with the functions below, so
// they cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rm/d3drm.h"

namespace fw {

struct RMPointLight {
  std::array<float, 3> position;  // camera space
  std::array<float, 3> color;
};

// One mesh in one frame, ready to draw.
struct RMDrawItem {
  const Direct3DRMMeshBuilder3* mesh;
  Matrix4 modelToCamera;  // mesh space to camera space
};

struct RMFrameSetup {
  std::int32_t x, y, width, height;  // viewport on the target, pixels
  float front, back;                 // clipping planes, camera-space z
  float tanHalfFovY;                 // 0.5
  std::int32_t quality;              // device quality
  std::int32_t textureQuality;       // D3DRMTEXTURE_*
  std::int32_t renderMode;           // D3DRMRENDERMODE_*
  std::vector<RMPointLight> lights;
  std::array<float, 3> ambient{0, 0, 0};
  std::vector<RMDrawItem> items;
};

// ------------------------------------------------------- render rules

// The quality a mesh is drawn with: its own when set, else the device's.
inline std::int32_t EffectiveQuality(const Direct3DRMMeshBuilder3& mesh,
                                     std::int32_t deviceQuality) {
  return mesh.hasQuality() ? mesh.quality() : deviceQuality;
}
// Quality bits: lighting on (else the material colour as it is), and
// flat (one colour per face) or Gouraud (per vertex) shading.
inline bool QualityLit(std::int32_t quality) { return (quality & 0x38) == 0x08; }
inline bool QualityFlat(std::int32_t quality) { return (quality & 0x7) == 0; }

// Whether a material's faces are blended (source alpha, 1 - source alpha,
// no depth write, drawn after every opaque face): only in the blended
// transparency render mode, and then when it is see-through or its
// texture has alpha.
inline bool MaterialBlends(const RMMaterial& material, std::int32_t renderMode) {
  return (renderMode & D3DRMRENDERMODE_BLENDEDTRANSPARENCY) != 0 &&
         (material.diffuse[3] < 1.0f || (material.texture && material.texture->hasAlpha()));
}

// The projection of a frame set-up, from a camera-space point (x, y, z):
// x_clip = x * xScale, y_clip = y * yScale (y up), z_clip = (z - front) *
// zScale, w = z; visible where -w <= x_clip, y_clip <= w and 0 <= z_clip <= w.
struct RMProjection {
  float xScale, yScale, zScale, front;
};
inline RMProjection ProjectionOf(const RMFrameSetup& s) {
  const float aspect = float(s.width) / float(s.height);
  return {1.0f / (s.tanHalfFovY * aspect), 1.0f / s.tanHalfFovY, s.back / (s.back - s.front),
          s.front};
}

// -------------------------------------------------------------- renderer

// A target may come with the screen's image beside it (PixelView::shown):
// a renderer writes every pixel it draws into both.
class RMRenderer {
 public:
  virtual ~RMRenderer() = default;
  virtual void Clear(const PixelView& target, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h, std::int32_t flags, std::array<float, 3> background) = 0;
  virtual void Render(const PixelView& target, const RMFrameSetup& setup) = 0;
  // A renderer may put a Clear off and do it together with the next Render
  // into the same viewport (each pixel is then written once). Pending()
  // says whether it has; FinishPending draws it (draw) or drops it.
  virtual bool Pending() const { return false; }
  virtual void FinishPending(bool /*draw*/) {}
  // What may have changed in the target's memory since this renderer last
  // locked it (said before each Clear and Render): a renderer may leave
  // alone the pixels it knows still hold what it drew.
  virtual void TargetChanges(const PixelView& /*target*/, const SurfaceChanges& /*changes*/) {}

  // What this renderer can draw and what it holds for what it draws, for
  // the scene's budget and the size textures are reduced to at load
  // (rm_load.h): the largest texture side it can draw; the bytes per texel
  // of the copy it makes of each texture object it draws (its upload; 0
  // when it draws from the texture's own texels); and the bytes it holds
  // per triangle and per vertex of each mesh it draws (uploads and the
  // frame's working arrays together, at their peak).
  virtual std::int32_t MaxTextureSide() const { return kSoftwareMaxTextureSide; }
  virtual std::uint32_t TextureCopyBytesPerTexel() const { return 0; }
  virtual std::uint32_t MeshBytesPerTriangle() const { return 0; }
  virtual std::uint32_t MeshBytesPerVertex() const { return 0; }
  static constexpr std::int32_t kSoftwareMaxTextureSide = 32767;

  // The target is lost and nothing is drawn until it is back: a renderer
  // may give back the memory it keeps from frame to frame (working arrays,
  // caches); the next frame makes what it needs again.
  virtual void ReleaseWorkingMemory() {}
};

}  // namespace fw
