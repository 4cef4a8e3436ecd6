// HARDWARE DEVICE IN A WINDOW: the GL frame as the back buffer of the
// full-screen window's flipping chain, on a display with the OpenGL
// capability.
// LIMITATIONS: one device per chain; the GL may keep more frames in flight
// than the chain's count of back buffers. A lost screen is the
// display's to detect; the GL's objects are made again only when the
// driver reports the context reset (robust contexts).
// DEPENDENCIES: the display's GL window context (display_backend.h).
#include "platform/gl/gl_window.h"

#include <string>

#include "platform/core/dx_error.h"

namespace fw::gl {

namespace {

// Flips wait for the vertical refresh, as a flipping chain's do, unless
// pacing is turned off for measuring.
int ChainSwapInterval() { return DisplayPacingWanted() ? 1 : 0; }

}  // namespace

WindowSwapChain::WindowSwapChain(std::unique_ptr<SwapChain> inner,
                                 std::shared_ptr<DisplayBackend> display,
                                 std::shared_ptr<Renderer> renderer)
    : inner_(std::move(inner)), display_(std::move(display)), renderer_(std::move(renderer)) {
  const PixelView memory = inner_->BackBuffer();
  frame_ = PixelView{nullptr, memory.width, memory.height, 0, memory.format};
  // Once per chain: every flip then waits (or not) the same way.
  renderer_->context().SetSwapInterval(ChainSwapInterval());
}

void WindowSwapChain::RequireWindow(const char* what) const {
  if (!renderer_->context().WindowAlive())
    throw DxError(DDERR_SURFACELOST, std::string(what) + ": the window of this surface is gone");
}

PixelView WindowSwapChain::BackBuffer() {
  RequireWindow("the back buffer");
  if (inner_->IsLost()) throw DxError(DDERR_SURFACELOST, "the back buffer is lost");
  // A context the driver reset has lost every object: go on in a new one.
  if (renderer_->context().WasReset()) {
    renderer_->ReplaceContext(CreateWindowContext(display_->CreateGlContext(*inner_)));
    renderer_->context().SetSwapInterval(ChainSwapInterval());
  }
  return frame_;
}

// With or without DDFLIP_WAIT the flip is paced by the chain's swap
// interval: a GL swap cannot be refused the way a full queue refuses one.
void WindowSwapChain::Flip(bool) {
  RequireWindow("Flip");
  if (inner_->IsLost()) throw DxError(DDERR_SURFACELOST, "Flip: the surfaces are lost");
  renderer_->Present();
}

// The display restores its own chains (this one's inner chain among them);
// the GL objects outlive a lost screen unless the context was reset, which
// BackBuffer() notices.
void WindowSwapChain::Restore() { inner_->Restore(); }

void WindowSwapChain::DrawText(Toolkit& toolkit, std::int32_t x, std::int32_t y,
                               const std::string& text, std::int32_t packedColor) {
  renderer_->DrawText(toolkit, BackBuffer(), x, y, text, packedColor);
}

}  // namespace fw::gl
