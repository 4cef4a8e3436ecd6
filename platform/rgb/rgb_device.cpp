// SOFTWARE DEVICE: its entry in the platform's device registry.
// LIMITATIONS: memory surfaces only (every display's chains have them).
// DEPENDENCIES: the renderer in rgb_renderer.cpp.
#include "platform/rgb/rgb_device.h"

#include "platform/core/dx7.h"

namespace fw {

void RegisterSoftDevice(Platform& platform) {
  platform.RegisterDevice(IID_IDirect3DRGBDevice,
                          [](const std::shared_ptr<DirectDraw4>& dd,
                             const std::shared_ptr<DirectDrawSurface4>&) {
                            return MakeSoftRenderer(dd->platform()->renderThreads);
                          });
}

}  // namespace fw
