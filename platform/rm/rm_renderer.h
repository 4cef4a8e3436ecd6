// The interface a retained-mode device renders through. The software
// renderer (platform/soft) and the OpenGL renderer (platform/gl) implement
// it; the viewport hands it the scene already reduced to world-space draw
// items, so both see exactly the same inputs.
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
};

}  // namespace fw
