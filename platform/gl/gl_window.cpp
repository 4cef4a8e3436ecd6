// HARDWARE DEVICE IN A WINDOW: the GL frame as what the full-screen
// window's flipping chain shows, on a display with the OpenGL capability.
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

WindowFrames::WindowFrames(std::shared_ptr<DisplayBackend> display, WindowHandle window,
                           std::shared_ptr<Renderer> renderer)
    : display_(std::move(display)), window_(window), renderer_(std::move(renderer)) {
  // Once per chain: every flip then waits (or not) the same way.
  renderer_->context().SetSwapInterval(ChainSwapInterval());
  renderer_->SplitFrames(ChainSwapInterval() == 0 ? Renderer::Split::Timed : Renderer::Split::Never);
}

void WindowFrames::RequireWindow(const char* what) const {
  if (!renderer_->context().WindowAlive())
    throw DxError(DDERR_SURFACELOST, std::string(what) + ": the window of this surface is gone");
}

void WindowFrames::Prepare() {
  RequireWindow("the back buffer");
  // A context the driver reset has lost every object: go on in a new one.
  if (renderer_->context().WasReset()) {
    renderer_->ReplaceContext(CreateWindowContext(display_->CreateGlContext(window_)));
    renderer_->context().SetSwapInterval(ChainSwapInterval());
  }
}

void WindowFrames::Present() {
  RequireWindow("Flip");
  renderer_->Present();
}

void WindowFrames::DrawText(Toolkit& toolkit, const PixelView& frame, std::int32_t x,
                            std::int32_t y, const std::string& text, std::int32_t packedColor) {
  renderer_->DrawText(toolkit, frame, x, y, text, packedColor);
}

void WindowFrames::WindowClosing() { renderer_->CloseContext(); }

}  // namespace fw::gl
