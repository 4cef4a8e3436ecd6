// DirectX7's retained-mode factory lives with the retained-mode layer, so
// the DirectDraw part of the object layer does not depend on it.
#include "platform/rm/d3drm.h"
#include "platform/rm/rm_internal.h"

namespace fw {

std::shared_ptr<Direct3DRM3> DirectX7::Direct3DRMCreate() {
  rm::Log(platform_, "DirectX7", "Direct3DRMCreate");
  return std::make_shared<Direct3DRM3>(platform_);
}

}  // namespace fw
