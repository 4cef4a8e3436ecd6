// The SDL display's flipping chain: back buffers in our own memory, shown in
// the exclusive window by a presenting thread (X11) or by SDL's window
// surface (other video drivers).
// On Wayland a presenting thread attaches shared-memory buffers of our own
// to the window's surface (WaylandPresenter).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/display_backend.h"
#include "platform/sdl/present_queue.h"
#include "platform/sdl/wayland_presenter.h"
#include "platform/sdl/xshm_presenter.h"

namespace fw {

class SdlDisplay;

class SdlSwapChain : public SwapChain {
 public:
  SdlSwapChain(std::shared_ptr<SdlDisplay> display, WindowHandle window, ModeInfo mode,
               std::int32_t backBuffers);
  ~SdlSwapChain() override;

  std::int32_t BackBufferCount() const override { return backBuffers_; }
  PixelView BackBuffer() override;
  void Flip(bool wait) override;
  bool IsLost() const override { return lost_; }
  void Restore() override;
  std::uint64_t Restores() const override { return restores_; }
  void DrawText(Toolkit& toolkit, std::int32_t x, std::int32_t y, const std::string& text,
                std::int32_t packedColor) override;
  void Written(const SurfaceChanges& changes) override;
  WindowHandle Window() const override { return window_; }
  // OpenGL frames (sdl_gl_context.cpp): shown by swapping the buffers of
  // the device's context on the window instead of through our buffers.
  void ShowGlFrames(std::shared_ptr<GlChainFrames> frames) override;
  std::shared_ptr<GlChainFrames> GlFrames() const override { return glFrames_; }

  // For the display.
  void MarkLost();
  // The window is being destroyed: stop showing anything in it (OpenGL
  // frames give back their context and what it holds first).
  void Detach();
  // The window's size now. Larger than the frame (a compositor gave the
  // full-screen window of an emulated mode the output's size), frames are
  // scaled into it with their aspect kept.
  void SetWindowSize(int width, int height);
  // Which way frames reach the screen: "X Present thread, ..." (paced),
  // "X shared memory thread, ..." (unpaced), each "no copy", "widened as
  // drawn" or "converted", "Wayland shared memory thread" (with "paced" or
  // not), or "SDL window surface".
  const char* PresentPath() const;

 private:
  PixelView View(int buffer) const { return views_[static_cast<std::size_t>(buffer)]; }
  PixelView GlBackBuffer();  // sdl_gl_context.cpp
  void GlFlip();
  void PresentOnThisThread(int buffer);  // SDL window surface path
  void UpdateShown(int buffer);          // mirrored_: before the buffer is shown
  bool WindowLarger() const;             // than the frame: frames are shown scaled

  std::shared_ptr<SdlDisplay> display_;
  WindowHandle window_;
  std::int32_t backBuffers_;
  PixelFormat format_;
  std::int32_t width_, height_, pitch_ = 0;
  std::size_t bufferBytes_ = 0;
  struct FreeDeleter { void operator()(std::uint8_t* p) const; };
  std::unique_ptr<std::uint8_t, FreeDeleter> memory_;  // all buffers, unless they are shared images
  std::vector<PixelView> views_;  // each buffer, 32-byte aligned rows
  bool zeroCopy_ = false;         // the buffers are the X shared images themselves
  // 16-bit buffers on a 24-bit X screen, each with a shared image of its
  // own beside it (PixelView::shown), kept by the renderer as it draws.
  bool mirrored_ = false;
  // Per buffer, what was written without its image since it was last
  // brought up to date (the drawing thread's, and the presenting thread's
  // for a buffer handed over).
  std::vector<SurfaceChanges> stale_;
  // Per buffer: Flip found the window larger than the frame, so the frame
  // is shown scaled from the buffer and its image was left as it was.
  std::vector<std::uint8_t> scaledAtFlip_;
  bool paced_ = false;            // shown at the display's refresh (X Present)
  std::atomic<std::uint64_t> windowSize_{0};  // width << 32 | height, from the main thread
  bool lost_ = false;
  std::uint64_t restores_ = 0;
  bool detached_ = false;
  int back_ = 0;  // the SDL surface path's current buffer
  std::shared_ptr<GlChainFrames> glFrames_;  // set: frames are the GL device's
  std::unique_ptr<XShmPresenter> xshm_;  // kept until the end: it may own the buffers
  std::shared_ptr<WaylandPresenter> wayland_;  // the window's, on Wayland
  std::unique_ptr<FlipRing> ring_;  // with xshm_ or wayland_; declared last: its thread stops first
};

}  // namespace fw
