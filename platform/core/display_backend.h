// The small interface between the object layer and a display back-end.
// Two back-ends implement it: SDL2 (the real display, platform/sdl) and the
// virtual display (in memory and scripted, platform/virtual) for tests and
// benchmarks. Every method that fails throws fw::DxError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/dx_error.h"
#include "platform/core/dx_types.h"

namespace fw {

// One display mode as the object layer offers it: a real mode of the
// display at one of the surface depths we render (16 or 32). Modes that
// differ only in refresh rate are separate entries.
struct ModeInfo {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitsPerPixel = 0;
  std::int32_t refreshRate = 0;  // Hz, 0 when the display does not say
};

// What a window tells its owner. Delivered only from PumpEvents().
struct WindowCallbacks {
  std::function<void()> onClick;  // left button pressed and released on it, or Escape
};

struct WindowDesc {
  std::string caption;
  std::int32_t width = 453;   // design size, used while not full screen
  std::int32_t height = 411;
};

// A chain of one front and 1 or 2 back buffers created for the current
// display mode. BackBuffer() is the buffer the next frame is drawn into; it
// may point at other memory after every Flip().
class SwapChain {
 public:
  virtual ~SwapChain() = default;
  virtual std::int32_t BackBufferCount() const = 0;
  virtual PixelView BackBuffer() = 0;
  // Shows the current back buffer and makes the next one current. With
  // wait, it blocks until the flip can be done (vertical refresh where the
  // display has one). Throws DDERR_SURFACELOST while the surfaces are lost.
  virtual void Flip(bool wait) = 0;
  virtual bool IsLost() const = 0;
  // Makes lost buffers usable again (contents undefined).
  virtual void Restore() = 0;
  // How many times Restore has run: a change means the buffers' contents
  // may be anything.
  virtual std::uint64_t Restores() const = 0;
  // Draws text on the current back buffer (glyphs in packedColor, red in
  // the low byte, no background). By default into BackBuffer()'s memory
  // with DrawSurfaceText; a chain whose frame is not in memory (the OpenGL
  // device's) draws the same glyphs its own way.
  virtual void DrawText(std::int32_t x, std::int32_t y, const std::string& text,
                        std::int32_t packedColor);
};

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;

  // Identifiers of the 3D devices this display can run, in enumeration order.
  virtual std::vector<std::string> DeviceGuids() = 0;
  // Every mode offered, in enumeration order.
  virtual std::vector<ModeInfo> Modes() = 0;
  // Signed 32-bit milliseconds, wrapping.
  virtual std::int32_t TickCount() = 0;

  // Full-screen window of the toolkit: created shown, not modal, no owner.
  virtual WindowHandle CreateWindow(const WindowDesc& desc, WindowCallbacks callbacks) = 0;
  virtual void DestroyWindow(WindowHandle window) = 0;
  // Runs the back-end's pending window events and delivers them.
  virtual void PumpEvents() = 0;

  // DDSCL_NORMAL, or DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE on that window.
  virtual void SetCooperativeLevel(WindowHandle window, std::int32_t flags) = 0;
  virtual void SetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t bpp,
                              std::int32_t refresh, std::int32_t flags) = 0;
  virtual void RestoreDisplayMode() = 0;
  // DD_OK while exclusive mode is held, and at the normal level; a non-zero
  // code while exclusive mode is lost.
  virtual HRESULT TestCooperativeLevel() = 0;

  // The primary flipping chain for the current mode.
  virtual std::unique_ptr<SwapChain> CreateSwapChain(std::int32_t backBufferCount) = 0;
  // Marks every surface of this display usable again.
  virtual void RestoreAllSurfaces() = 0;

  // The width, height and surface depth of the current exclusive mode.
  virtual ModeInfo CurrentMode() const = 0;
};

}  // namespace fw
