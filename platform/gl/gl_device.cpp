// HARDWARE DEVICE: creation of the GL renderer for the retained-mode layer,
// in the window of a display with the OpenGL capability, or offscreen.
// LIMITATIONS: one GL frame per chain; a second device on the same chain
// shares it.
// DEPENDENCIES: EGL (offscreen); the display's GL window contexts
// (DisplayBackend::CreateGlContext) and its chains' OpenGL frames
// (SwapChain::ShowGlFrames).
#include "platform/gl/gl_device.h"

#include "platform/core/dx7.h"
#include "platform/core/dx_error.h"
#include "platform/gl/gl_context.h"
#include "platform/gl/gl_renderer.h"
#include "platform/gl/gl_window.h"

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
  std::int32_t MaxTextureSide() const override { return renderer_->MaxTextureSide(); }
  std::uint32_t TextureCopyBytesPerTexel() const override {
    return renderer_->TextureCopyBytesPerTexel();
  }
  std::uint32_t MeshBytesPerTriangle() const override { return renderer_->MeshBytesPerTriangle(); }
  std::uint32_t MeshBytesPerVertex() const override { return renderer_->MeshBytesPerVertex(); }
  void ReleaseWorkingMemory() override { renderer_->ReleaseWorkingMemory(); }

 private:
  std::shared_ptr<gl::Renderer> renderer_;
};

std::unique_ptr<RMRenderer> CreateForSurface(const std::shared_ptr<DirectDraw4>& dd,
                                             const std::shared_ptr<DirectDrawSurface4>& backBuffer) {
  SwapChain& chain = *backBuffer->chain().swap;
  // A chain already showing this device's frames: the same frame again.
  // (What GlFrames() holds here is what this factory put there.)
  if (const auto frames = chain.GlFrames()) {
    const auto ours = std::dynamic_pointer_cast<gl::WindowFrames>(frames);
    if (!ours) throw DxError(D3DRMERR_BADDEVICE, "OpenGL: the chain shows another device's frames");
    return std::make_unique<SharedRenderer>(ours->renderer());
  }
  const std::shared_ptr<DisplayBackend>& display = dd->platform()->display;
  if (!display->OffersOpenGl()) {
    // Surfaces are memory: read the picture back when the surface is used,
    // once a frame, not after every Clear and Render.
    auto renderer = std::make_unique<gl::Renderer>(gl::CreateOffscreenContext());
    renderer->DeferReadBack();
    return renderer;
  }

  // The display shows the frames: its chain flips by the context's swaps.
  const WindowHandle window = chain.Window();
  auto renderer =
      std::make_shared<gl::Renderer>(gl::CreateWindowContext(display->CreateGlContext(window)));
  chain.ShowGlFrames(std::make_shared<gl::WindowFrames>(display, window, renderer));
  return std::make_unique<SharedRenderer>(std::move(renderer));
}

}  // namespace

std::unique_ptr<RMRenderer> CreateGlOffscreenRenderer() {
  return std::make_unique<gl::Renderer>(gl::CreateOffscreenContext());
}

void RegisterGlDevice(Platform& platform) {
  platform.RegisterDevice(IID_IDirect3DHALDevice, CreateForSurface, DeviceWindow::kOpenGl);
}

}  // namespace fw
