// PLATFORM: SDL2 + OpenGL. The display's OpenGL capability: whether OpenGL
// can be offered at all, a context on one of its windows, and a chain that
// shows the OpenGL device's frames by that context's swaps.
// With swap interval 1 on X11, where the driver says it cannot keep it
// (Mesa's software GLX offers no swap control), every swap first waits for
// the next refresh of the window (X Present, on a connection of our own);
// where it says it can, swaps are watched against that refresh count and
// held the same way once they run ahead.
// LIMITATIONS: the window must have been made for OpenGL, which the display
// does for the windows asked for so (WindowDesc::openGl) once it offers
// OpenGL; one context per request (a reset context is replaced by asking
// again). A swap waited for by us is shown when the driver's copy reaches
// the window, which may tear.
// DEPENDENCIES: SDL2 video with an OpenGL-capable driver (GLX on X11, EGL on
// Wayland); xcb and xcb-present for swaps the driver does not pace.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <chrono>

#include "platform/core/dx_error.h"
#include "platform/sdl/sdl_display_impl.h"
#include "platform/sdl/sdl_present.h"
#include "platform/sdl/sdl_x11.h"
#include "platform/sdl/swap_pacing.h"
#include "platform/sdl/x_present.h"

namespace fw {

namespace {

// Swaps with interval 1 in an X11 window, held to one a refresh where the
// driver does not do it (SwapPacing), waiting on the window's refreshes
// through X Present.
class SwapPacer {
 public:
  // Null where the window is not an X11 one or its server has no Present.
  // `driverPaces`: whether the driver says it keeps the interval of 1.
  static std::unique_ptr<SwapPacer> Create(SDL_Window* window, bool driverPaces) {
    const std::optional<X11Window> x = X11WindowOf(window);
    if (!x) return nullptr;
    xcb_connection_t* conn = xcb_connect(XDisplayString(x->display), nullptr);
    if (xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      return nullptr;
    }
    auto events = XPresentEvents::Select(conn, static_cast<std::uint32_t>(x->window));
    if (!events) {
      xcb_disconnect(conn);
      return nullptr;
    }
    return std::unique_ptr<SwapPacer>(new SwapPacer(conn, std::move(events), driverPaces));
  }
  ~SwapPacer() {
    events_.reset();
    xcb_disconnect(conn_);
  }
  SwapPacer(const SwapPacer&) = delete;
  SwapPacer& operator=(const SwapPacer&) = delete;

  void BeforeSwap() { pacing_.BeforeSwap(); }

 private:
  // A display that stopped counting (a window the server no longer shows)
  // holds a swap no longer than this.
  static constexpr std::chrono::milliseconds kRefreshTimeout{100};

  SwapPacer(xcb_connection_t* conn, std::unique_ptr<XPresentEvents> events, bool driverPaces)
      : conn_(conn),
        events_(std::move(events)),
        pacing_([this](std::uint64_t target) { return events_->WaitForMsc(target, kRefreshTimeout); },
                driverPaces) {}

  xcb_connection_t* conn_;
  std::unique_ptr<XPresentEvents> events_;
  SwapPacing pacing_;
};

class SdlGlContext final : public GlWindowContext {
 public:
  explicit SdlGlContext(SDL_Window* window)
      : window_(window), windowId_(window ? SDL_GetWindowID(window) : 0) {
    if (!window_ || !(SDL_GetWindowFlags(window_) & SDL_WINDOW_OPENGL))
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: the window was not made for OpenGL");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // Robust first, so that a reset of the context can be noticed.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
      context_ = SDL_GL_CreateContext(window_);
    }
    core_ = context_ != nullptr;
    if (!context_) {
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
      context_ = SDL_GL_CreateContext(window_);
    }
    SDL_GL_ResetAttributes();  // SDL keeps them for every later window and context
    if (!context_)
      throw DxError(D3DRMERR_BADDEVICE,
                    std::string("OpenGL: SDL made no 3.3 or 2.1 context: ") + SDL_GetError());
    try {
      MakeCurrent();
    } catch (...) {
      SDL_GL_DeleteContext(context_);
      throw;
    }
  }
  ~SdlGlContext() override {
    // SDL lets go of a context whose window it destroys; deleting the
    // context needs no window.
    SDL_GL_DeleteContext(context_);
  }

  bool CoreProfile() const override { return core_; }
  void* ProcAddress(const char* name) override { return SDL_GL_GetProcAddress(name); }
  void MakeCurrent() override {
    // The window may have been destroyed (the full-screen window unloaded
    // at the end of a run) while the device lives on: never touch it then.
    if (!WindowAlive()) throw DxError(DDERR_SURFACELOST, "OpenGL: the device's window is gone");
    if (SDL_GL_GetCurrentContext() == context_ && SDL_GL_GetCurrentWindow() == window_) return;
    if (SDL_GL_MakeCurrent(window_, context_) != 0)
      throw DxError(D3DRMERR_BADDEVICE,
                    std::string("OpenGL: cannot make the window's context current: ") +
                        SDL_GetError());
  }
  void SwapBuffers() override {
    if (pacer_) pacer_->BeforeSwap();
    SDL_GL_SwapWindow(window_);
  }
  void SetSwapInterval(int interval) override {
    // Not every driver can change it, and some ignore it. With 1, a driver
    // that offers no swap control (Mesa's software GLX: SDL finds neither
    // GLX_EXT_swap_control nor GLX_MESA_swap_control) or reports another
    // interval back (glXQueryDrawable's GLX_SWAP_INTERVAL_EXT,
    // glXGetSwapIntervalMESA) has its swaps held to the refresh from the
    // first one; one that reports 1 is watched and held only once it runs
    // ahead.
    const bool set = SDL_GL_SetSwapInterval(interval) == 0;
    if (interval != 1) {
      pacer_.reset();
    } else if (!pacer_) {
      pacer_ = SwapPacer::Create(window_, set && SDL_GL_GetSwapInterval() == 1);
    }
  }
  void DrawableSize(int& width, int& height) override {
    SDL_GL_GetDrawableSize(window_, &width, &height);
  }
  bool WindowAlive() const override { return SDL_GetWindowFromID(windowId_) == window_; }

 private:
  SDL_Window* window_;
  Uint32 windowId_;
  SDL_GLContext context_ = nullptr;
  bool core_ = false;
  std::unique_ptr<SwapPacer> pacer_;  // X11 windows with swap interval 1
};

}  // namespace

bool SdlDisplay::OffersOpenGl() {
  if (!openGl_) openGl_ = glProbe_ && glProbe_->Result();
  return *openGl_;
}

std::unique_ptr<GlWindowContext> SdlDisplay::CreateGlContext(WindowHandle window) {
  if (!OffersOpenGl())
    throw DxError(DDERR_UNSUPPORTED, "CreateGlContext: this display offers no OpenGL");
  SDL_Window* w = SdlWindow(window);
  if (!w) throw DxError(DDERR_SURFACELOST, "CreateGlContext: the surface's window is gone");
  return std::make_unique<SdlGlContext>(w);
}

// ------------------------------------------- a chain's OpenGL frames

// The GL device's frames replace our buffers for good; the presenting
// thread is left idle.
void SdlSwapChain::ShowGlFrames(std::shared_ptr<GlChainFrames> frames) {
  if (!frames) throw DxError(DDERR_INVALIDPARAMS, "ShowGlFrames: no frames");
  glFrames_ = std::move(frames);
}

PixelView SdlSwapChain::GlBackBuffer() {
  if (detached_)
    throw DxError(DDERR_SURFACELOST, "the back buffer: the window of this surface is gone");
  if (lost_) throw DxError(DDERR_SURFACELOST, "the back buffer is lost");
  glFrames_->Prepare();
  return PixelView{nullptr, width_, height_, 0, format_};
}

// With or without DDFLIP_WAIT the flip is paced by the context's swap
// interval: a GL swap cannot be refused the way a full queue refuses one.
void SdlSwapChain::GlFlip() { glFrames_->Present(); }

void SdlSwapChain::DrawText(Toolkit& toolkit, std::int32_t x, std::int32_t y,
                            const std::string& text, std::int32_t packedColor) {
  if (!glFrames_) return SwapChain::DrawText(toolkit, x, y, text, packedColor);
  glFrames_->DrawText(toolkit, BackBuffer(), x, y, text, packedColor);
}

}  // namespace fw
