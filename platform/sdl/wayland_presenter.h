// Showing frames in an SDL window on Wayland through shared-memory buffers
// of our own (wl_shm), attached to the window's surface: SDL's Wayland
// video has no window framebuffer of its own and would draw its window
// surface through an OpenGL renderer (Mesa's llvmpipe without a GPU).
#pragma once

#include <SDL.h>

#include <memory>

#include "platform/core/pixels.h"

namespace fw {

class WaylandPresenter {
 public:
  // How long a frame waits for the compositor's frame callback, or for a
  // buffer back: a window the compositor does not show gets neither.
  static constexpr int kWaitMs = 100;

  // For an SDL window on SDL's Wayland video that nothing draws into with
  // OpenGL (SDL 2.26 makes every Wayland window an OpenGL one, with an EGL
  // surface that shows nothing until it is swapped). Null elsewhere, or
  // where the compositor offers no wl_shm; the caller then shows frames
  // through SDL.
  static std::unique_ptr<WaylandPresenter> ForWindow(SDL_Window* window);
  ~WaylandPresenter();
  WaylandPresenter(const WaylandPresenter&) = delete;
  WaylandPresenter& operator=(const WaylandPresenter&) = delete;

  // Shows `frame` in a buffer of width x height (the window's size): as it
  // is when the sizes match (cut when the window is smaller), scaled with
  // its aspect kept and black around it when the window is larger. Paced:
  // returns once the compositor's frame callback says the frame was shown
  // (at most kWaitMs). A frame with no pixels shows black. A frame for
  // which the compositor gives no buffer back within kWaitMs is dropped.
  void Present(const PixelView& frame, int width, int height, bool paced);

  // Calls from any thread, one at a time (Present holds a lock).
  struct Impl;

 private:
  explicit WaylandPresenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
