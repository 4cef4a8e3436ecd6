// HARDWARE DEVICE: creation of the GL renderer for the retained-mode layer.
// LIMITATIONS: see gl_renderer.cpp. DEPENDENCIES: EGL (offscreen), SDL2.
#include "platform/gl/gl_device.h"

#include "platform/gl/gl_context.h"
#include "platform/gl/gl_renderer.h"

namespace fw {

std::unique_ptr<RMRenderer> CreateGlOffscreenRenderer() {
  return std::make_unique<gl::Renderer>(gl::CreateOffscreenContext());
}

}  // namespace fw
