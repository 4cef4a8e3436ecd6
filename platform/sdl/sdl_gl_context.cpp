// PLATFORM: SDL2 + OpenGL. The display's OpenGL capability: whether OpenGL
// can be offered at all, and a context on the window of one of its chains.
// LIMITATIONS: the window must have been made for OpenGL, which the display
// does for every window once it offers OpenGL; one context per request (a
// reset context is replaced by asking again).
// DEPENDENCIES: SDL2 video with an OpenGL-capable driver (GLX on X11, EGL on
// Wayland).
#include <SDL.h>

#include "platform/core/dx_error.h"
#include "platform/sdl/sdl_display_impl.h"
#include "platform/sdl/sdl_present.h"

namespace fw {

namespace {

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
  void SwapBuffers() override { SDL_GL_SwapWindow(window_); }
  void SetSwapInterval(int interval) override {
    // Not every driver can change it; then the frames simply keep its own.
    SDL_GL_SetSwapInterval(interval);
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
};

}  // namespace

bool SdlDisplay::OffersOpenGl() {
  if (!openGl_) openGl_ = glProbe_ && glProbe_->Result();
  return *openGl_;
}

std::unique_ptr<GlWindowContext> SdlDisplay::CreateGlContext(SwapChain& chain) {
  if (!OffersOpenGl())
    throw DxError(DDERR_UNSUPPORTED, "CreateGlContext: this display offers no OpenGL");
  auto* ours = dynamic_cast<SdlSwapChain*>(&chain);
  if (!ours) throw DxError(DDERR_UNSUPPORTED, "CreateGlContext: the chain is not this display's");
  SDL_Window* window = SdlWindow(ours->Window());
  if (!window)
    throw DxError(DDERR_SURFACELOST, "CreateGlContext: the surface's window is gone");
  return std::make_unique<SdlGlContext>(window);
}

}  // namespace fw
