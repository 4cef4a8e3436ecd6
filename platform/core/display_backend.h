// The small interface between the object layer and a display back-end.
// Two back-ends implement it: SDL2 (the real display, platform/sdl) and the
// virtual display (in memory and scripted, platform/virtual) for tests and
// benchmarks. Every method that fails throws fw::DxError.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/dx_error.h"
#include "platform/core/dx_types.h"

namespace fw {

class Toolkit;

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
  // Made so that an OpenGL context can be put on it (CreateGlContext),
  // where the display offers OpenGL. Making a window so can cost the
  // display its OpenGL driver's loading (SDL: 70-200 ms), so a window that
  // will carry no OpenGL device is better made without.
  bool openGl = true;
};

// False when the environment asks for frames not paced by the display's
// refresh: vblank_mode=0, the switch Mesa's OpenGL drivers read too, so
// that one setting unpaces both devices (for measuring speed).
inline bool DisplayPacingWanted() {
  const char* v = std::getenv("vblank_mode");
  return !(v && std::string(v) == "0");
}

class GlChainFrames;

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
  // the low byte, no background). By default the toolkit draws it into
  // BackBuffer()'s memory; a chain whose frame is not in memory (the OpenGL
  // device's) draws the toolkit's glyphs its own way.
  virtual void DrawText(Toolkit& toolkit, std::int32_t x, std::int32_t y,
                        const std::string& text, std::int32_t packedColor);
  // Pixels of the current back buffer written, or about to be, by a writer
  // that does not keep the screen's image beside it (PixelView::shown):
  // text, or anything through a plain lock. A chain whose buffers have such
  // an image brings those pixels of it up to date before showing the
  // frame; nothing to do by default.
  virtual void Written(const SurfaceChanges& /*changes*/) {}

  // OpenGL capability (the chains of a display that offers OpenGL). The
  // window that shows the chain, to put a context on
  // (DisplayBackend::CreateGlContext); kNoWindow by default.
  virtual WindowHandle Window() const { return kNoWindow; }
  // From now on the chain's frames are drawn by `frames` in a context on
  // Window(), and the chain shows them: BackBuffer() is a view without
  // memory of the chain's size and format (given once frames->Prepare()
  // has run), Flip shows the frame through frames->Present() and DrawText
  // goes to frames->DrawText. The lost and restored state stays the
  // chain's: while lost, or once its window is gone, these throw
  // DDERR_SURFACELOST as before. Throws DDERR_UNSUPPORTED by default.
  virtual void ShowGlFrames(std::shared_ptr<GlChainFrames> frames);
  // What ShowGlFrames set, or null.
  virtual std::shared_ptr<GlChainFrames> GlFrames() const { return nullptr; }
};

// The OpenGL device's side of a chain whose frames it draws in the chain's
// window (SwapChain::ShowGlFrames): what the chain asks of it.
class GlChainFrames {
 public:
  virtual ~GlChainFrames() = default;
  // Before a frame is drawn (the chain's BackBuffer): throws
  // DDERR_SURFACELOST once the window is gone; a context the driver reset
  // is replaced here.
  virtual void Prepare() = 0;
  // The frame put into the window's back buffer and shown (the chain's
  // Flip); whether that waits for the refresh is the context's swap
  // interval.
  virtual void Present() = 0;
  // Text on `frame` (the chain's back buffer view), the toolkit's glyphs.
  virtual void DrawText(Toolkit& toolkit, const PixelView& frame, std::int32_t x, std::int32_t y,
                        const std::string& text, std::int32_t packedColor) = 0;
  // The chain's window is about to be destroyed (the end of a run): while
  // its context can still be made current, everything the frames hold in
  // the GL goes, and the context with it. From then on Prepare, Present
  // and DrawText throw DDERR_SURFACELOST. Throws nothing.
  virtual void WindowClosing() {}
};

// An OpenGL context on the window that shows a flipping chain, as a display
// with the OpenGL capability makes it (DisplayBackend::CreateGlContext). It
// draws into the window's own framebuffer; entry points are handed out as
// untyped addresses, so no GL or window-system type appears here.
class GlWindowContext {
 public:
  virtual ~GlWindowContext() = default;
  // True for a 3.3 core profile, false for the 2.1 context made where no
  // 3.3 one could be (whatever version either reports).
  virtual bool CoreProfile() const = 0;
  // The address of a GL entry point, or null.
  virtual void* ProcAddress(const char* name) = 0;
  // Makes the context current on the calling thread. Throws
  // DDERR_SURFACELOST once the window is gone (and touches nothing then),
  // D3DRMERR_BADDEVICE when the window system refuses.
  virtual void MakeCurrent() = 0;
  // Shows the window framebuffer's back buffer.
  virtual void SwapBuffers() = 0;
  // 1: swaps wait for the vertical refresh, 0: they do not. A driver that
  // cannot change it keeps its own.
  virtual void SetSwapInterval(int interval) = 0;
  // The window framebuffer's size in pixels.
  virtual void DrawableSize(int& width, int& height) = 0;
  // False once the window has been destroyed (a context may outlive it).
  virtual bool WindowAlive() const = 0;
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

  // OpenGL capability (optional). A display that can show OpenGL frames in
  // the windows of its flipping chains says so here; the windows asked for
  // with WindowDesc::openGl are then made so that a context can be put on
  // them. Displays without it (the default) have chains whose buffers are
  // memory only: an OpenGL device renders offscreen there and reads the
  // picture back.
  virtual bool OffersOpenGl() { return false; }
  // A new context on `window` (a window of this display, as a chain's
  // Window() names it), made current. Throws DDERR_UNSUPPORTED without the
  // capability, DDERR_SURFACELOST when the window is gone and
  // D3DRMERR_BADDEVICE when no context can be made (also on a window made
  // without WindowDesc::openGl).
  virtual std::unique_ptr<GlWindowContext> CreateGlContext(WindowHandle window) {
    (void)window;
    throw DxError(DDERR_UNSUPPORTED, "CreateGlContext: this display offers no OpenGL");
  }
};

}  // namespace fw
