// The GL device on a display with the OpenGL capability: the flipping chain
// of the full-screen window whose back buffer is the GL frame. Internal to
// platform/gl.
#pragma once

#include <memory>

#include "platform/core/display_backend.h"
#include "platform/gl/gl_renderer.h"

namespace fw::gl {

// Wraps the display's own chain (which keeps its lost and restored state);
// frames are drawn by `renderer` into its frame and shown in the window
// through the display's GL context. BackBuffer() is a view without memory:
// only the GL device draws into it, and text goes through DrawText.
class WindowSwapChain final : public SwapChain {
 public:
  WindowSwapChain(std::unique_ptr<SwapChain> inner, std::shared_ptr<DisplayBackend> display,
                  std::shared_ptr<Renderer> renderer);

  std::int32_t BackBufferCount() const override { return inner_->BackBufferCount(); }
  PixelView BackBuffer() override;
  void Flip(bool wait) override;
  bool IsLost() const override { return inner_->IsLost(); }
  void Restore() override;
  std::uint64_t Restores() const override { return inner_->Restores(); }
  void DrawText(Toolkit& toolkit, std::int32_t x, std::int32_t y, const std::string& text,
                std::int32_t packedColor) override;

  const std::shared_ptr<Renderer>& renderer() const { return renderer_; }

 private:
  void RequireWindow(const char* what) const;

  std::unique_ptr<SwapChain> inner_;
  std::shared_ptr<DisplayBackend> display_;  // makes a new context after a reset
  std::shared_ptr<Renderer> renderer_;
  PixelView frame_;  // size and format of the chain, no memory
};

}  // namespace fw::gl
