// HARDWARE DEVICE: creation of the GL renderer for the retained-mode layer,
// on the SDL display's window or offscreen.
// LIMITATIONS: on the SDL display the window must have been made for
// OpenGL (the display does so when it offers the hardware device).
// DEPENDENCIES: EGL (offscreen), SDL2 and the SDL display's chains.
#include "platform/gl/gl_device.h"

#include <SDL.h>

#include "platform/core/dx7.h"
#include "platform/gl/gl_context.h"
#include "platform/gl/gl_renderer.h"
#include "platform/gl/gl_window.h"
#include "platform/sdl/sdl_present.h"

namespace fw {

namespace {

// The device's renderer when the chain shares it: the chain presents and
// draws text with the same GL frame the device renders into.
class SharedRenderer final : public RMRenderer {
 public:
  explicit SharedRenderer(std::shared_ptr<gl::Renderer> renderer) : renderer_(std::move(renderer)) {}
  void Clear(const PixelView& target, std::int32_t x, std::int32_t y, std::int32_t w,
             std::int32_t h, std::int32_t flags, std::array<float, 3> background) override {
    renderer_->Clear(target, x, y, w, h, flags, background);
  }
  void Render(const PixelView& target, const RMFrameSetup& setup) override {
    renderer_->Render(target, setup);
  }

 private:
  std::shared_ptr<gl::Renderer> renderer_;
};

std::unique_ptr<RMRenderer> CreateForSurface(const std::shared_ptr<DirectDrawSurface4>& backBuffer) {
  auto& chain = backBuffer->chain();
  if (auto* gl = dynamic_cast<gl::WindowSwapChain*>(chain.swap.get()))
    return std::make_unique<SharedRenderer>(gl->renderer());
  auto* sdl = dynamic_cast<SdlSwapChain*>(chain.swap.get());
  if (!sdl) return CreateGlOffscreenRenderer();  // a display whose surfaces are memory

  SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(sdl->Window()));
  if (!window)
    throw DxError(DDERR_SURFACELOST, "CreateDeviceFromSurface: the surface's window is gone");
  auto renderer = std::make_shared<gl::Renderer>(gl::CreateWindowContext(window));
  chain.swap = std::make_unique<gl::WindowSwapChain>(std::move(chain.swap), window, renderer);
  return std::make_unique<SharedRenderer>(std::move(renderer));
}

}  // namespace

std::unique_ptr<RMRenderer> CreateGlOffscreenRenderer() {
  return std::make_unique<gl::Renderer>(gl::CreateOffscreenContext());
}

void RegisterGlDevice(Platform& platform) {
  platform.RegisterRenderer("IID_IDirect3DHALDevice",
                            [](const std::shared_ptr<DirectDraw4>&,
                               const std::shared_ptr<DirectDrawSurface4>& backBuffer) {
                              return CreateForSurface(backBuffer);
                            });
}

}  // namespace fw
