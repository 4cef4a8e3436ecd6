// GL CONTEXTS: EGL surfaceless (offscreen) and SDL2 window contexts.
// LIMITATIONS: the offscreen context needs EGL_MESA_platform_surfaceless
// and EGL_KHR_surfaceless_context (Mesa has both); the EGL display is
// initialised once per process and never terminated, since terminating it
// would end every other context on it. DEPENDENCIES: libEGL, SDL2.
#include "platform/gl/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>

#include "platform/core/dx_error.h"

namespace fw::gl {

void Context::Load(ProcLoader loader, bool coreProfile) {
  api_ = LoadApi(loader);
  core_ = coreProfile;
  version_ = ParseVersion(reinterpret_cast<const char*>(api_.GetString(GL_VERSION)));
  if (version_.major < 2 || (version_.major == 2 && version_.minor < 1))
    throw DxError(D3DRMERR_BADDEVICE, "OpenGL: version 2.1 or later is needed, the context has " +
                                          std::to_string(version_.major) + "." +
                                          std::to_string(version_.minor));
}

bool Context::WasReset() const {
  if (!api_.GetGraphicsResetStatus || version_.major < 4 ||
      (version_.major == 4 && version_.minor < 5))
    return false;
  return api_.GetGraphicsResetStatus() != GL_NO_ERROR;
}

std::string Context::Describe() const {
  auto str = [this](GLenum name) {
    const auto* s = reinterpret_cast<const char*>(api_.GetString(name));
    return std::string(s ? s : "?");
  };
  return str(GL_RENDERER) + " | " + str(GL_VERSION);
}

namespace {

// ------------------------------------------------------------------ EGL

void* EglLoader(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

class EglContext final : public Context {
 public:
  explicit EglContext(ContextVersions versions) {
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: EGL has no eglGetPlatformDisplayEXT");
    display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor))
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: no surfaceless EGL display");
    if (!eglBindAPI(EGL_OPENGL_API))
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: EGL cannot bind the desktop GL API");

    const EGLint core33[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK,
                             EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    const EGLint legacy21[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1,
                               EGL_NONE};
    if (versions == ContextVersions::CoreThenLegacy)
      context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, core33);
    const bool core = context_ != EGL_NO_CONTEXT;
    if (context_ == EGL_NO_CONTEXT)
      context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, legacy21);
    if (context_ == EGL_NO_CONTEXT)
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: EGL made no 3.3 or 2.1 context");
    try {
      MakeCurrent();
      Load(EglLoader, core);
    } catch (...) {
      Release();
      throw;
    }
  }
  ~EglContext() override { Release(); }

  void MakeCurrent() override {
    if (eglGetCurrentContext() == context_) return;
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: cannot make the EGL context current");
  }
  void SwapBuffers() override {}
  void SetSwapInterval(int) override {}
  void DrawableSize(int& width, int& height) override { width = height = 0; }

 private:
  void Release() {
    if (context_ == EGL_NO_CONTEXT) return;
    if (eglGetCurrentContext() == context_)
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    context_ = EGL_NO_CONTEXT;
  }

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
};

// ------------------------------------------------------------------ SDL

void* SdlLoader(const char* name) { return SDL_GL_GetProcAddress(name); }

class SdlContext final : public Context {
 public:
  explicit SdlContext(SDL_Window* window)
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
    const bool core = context_ != nullptr;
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
      Load(SdlLoader, core);
    } catch (...) {
      SDL_GL_DeleteContext(context_);
      throw;
    }
  }
  ~SdlContext() override {
    // SDL lets go of a context whose window it destroys; deleting the
    // context needs no window.
    SDL_GL_DeleteContext(context_);
  }

  void MakeCurrent() override {
    // The window may have been destroyed (the full-screen window unloaded
    // at the end of a run) while the device lives on: never touch it then.
    if (SDL_GetWindowFromID(windowId_) != window_)
      throw DxError(DDERR_SURFACELOST, "OpenGL: the device's window is gone");
    if (SDL_GL_GetCurrentContext() == context_ && SDL_GL_GetCurrentWindow() == window_) return;
    if (SDL_GL_MakeCurrent(window_, context_) != 0)
      throw DxError(D3DRMERR_BADDEVICE,
                    std::string("OpenGL: cannot make the window's context current: ") +
                        SDL_GetError());
  }
  void SwapBuffers() override { SDL_GL_SwapWindow(window_); }
  void SetSwapInterval(int interval) override {
    if (interval == interval_) return;
    // Not every driver can change it; then the frames simply do not wait.
    SDL_GL_SetSwapInterval(interval);
    interval_ = interval;
  }
  void DrawableSize(int& width, int& height) override {
    SDL_GL_GetDrawableSize(window_, &width, &height);
  }

 private:
  SDL_Window* window_;
  Uint32 windowId_;
  SDL_GLContext context_ = nullptr;
  int interval_ = -1;
};

}  // namespace

std::unique_ptr<Context> CreateOffscreenContext(ContextVersions versions) {
  return std::make_unique<EglContext>(versions);
}

std::unique_ptr<Context> CreateWindowContext(SDL_Window* window) {
  return std::make_unique<SdlContext>(window);
}

}  // namespace fw::gl
