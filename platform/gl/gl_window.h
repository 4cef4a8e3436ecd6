// The GL device on a display with the OpenGL capability: its side of the
// full-screen window's chain, whose frames it draws in a context on the
// chain's window and the chain shows (SwapChain::ShowGlFrames). Internal
// to platform/gl.
#pragma once

#include <memory>

#include "platform/core/display_backend.h"
#include "platform/gl/gl_renderer.h"

namespace fw::gl {

// Frames drawn by `renderer` into its frame and shown in the window
// through the display's GL context. The chain keeps its lost and restored
// state; a context the driver reset is replaced by a new one the display
// makes on the same window.
class WindowFrames final : public GlChainFrames {
 public:
  WindowFrames(std::shared_ptr<DisplayBackend> display, WindowHandle window,
               std::shared_ptr<Renderer> renderer);

  void Prepare() override;
  void Present() override;
  void DrawText(Toolkit& toolkit, const PixelView& frame, std::int32_t x, std::int32_t y,
                const std::string& text, std::int32_t packedColor) override;
  // The renderer's objects and its context go before the window does.
  void WindowClosing() override;

  const std::shared_ptr<Renderer>& renderer() const { return renderer_; }

 private:
  void RequireWindow(const char* what) const;

  std::shared_ptr<DisplayBackend> display_;  // makes a new context after a reset
  WindowHandle window_;
  std::shared_ptr<Renderer> renderer_;
};

}  // namespace fw::gl
