// GL CONTEXTS: EGL surfaceless (offscreen) and a display's window contexts.
// LIMITATIONS: the offscreen context needs EGL_MESA_platform_surfaceless
// and EGL_KHR_surfaceless_context (Mesa has both); the EGL display is
// initialised once per process and never terminated, since terminating it
// would end every other context on it. DEPENDENCIES: libEGL; a display
// with the OpenGL capability for window contexts.
#include "platform/gl/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "platform/core/dx_error.h"

namespace fw::gl {

// Loading must come before the version check, because the check calls GetString through the table
// just filled. A context reporting 2.1 passes and 2.0 throws. A null version string, or one that
// does not begin with a number, parses as 0.0 and is refused as well.
void Context::Load(const ProcLoader& loader, bool coreProfile) {
  api_ = LoadApi(loader);
  core_ = coreProfile;
  version_ = ParseVersion(reinterpret_cast<const char*>(api_.GetString(GL_VERSION)));
  if (version_.major < 2 || (version_.major == 2 && version_.minor < 1))
    throw DxError(D3DRMERR_BADDEVICE, "OpenGL: version 2.1 or later is needed, the context has " +
                                          std::to_string(version_.major) + "." +
                                          std::to_string(version_.minor));
}

bool Context::WasReset() const {
  // The entry point is optional, so it may be null, and a loader can return an address for a
  // function the context does not support. Both the pointer and a version of at least 4.5 are
  // therefore required: a 4.4 context answers false even with the pointer set.
  if (!api_.GetGraphicsResetStatus || version_.major < 4 ||
      (version_.major == 4 && version_.minor < 5))
    return false;
  return api_.GetGraphicsResetStatus() != GL_NO_ERROR;
}

std::string Context::Describe() const {
  auto str = [this](GLenum name) {
    // GetString returns null on failure, and a std::string must not be built from null.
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
    // The bound API decides what eglCreateContext makes, and EGL's default is OpenGL ES, so this
    // has to precede both attempts below.
    if (!eglBindAPI(EGL_OPENGL_API))
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: EGL cannot bind the desktop GL API");

    const EGLint core33[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK,
                             EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    const EGLint legacy21[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1,
                               EGL_NONE};
    if (versions == ContextVersions::CoreThenLegacy)
      context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, core33);
    // Read before the fallback: afterwards a valid context_ no longer tells which attempt
    // succeeded. With LegacyOnly the first attempt is skipped, so core is false and the 2.1
    // request runs.
    const bool core = context_ != EGL_NO_CONTEXT;
    if (context_ == EGL_NO_CONTEXT)
      context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, legacy21);
    if (context_ == EGL_NO_CONTEXT)
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: EGL made no 3.3 or 2.1 context");
    // A constructor that throws never gets its destructor run, so the EGL context has to be
    // released here.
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
    // Rebinding is skipped when nothing would change, since the renderer calls this at the start
    // of each Clear and Present.
    if (eglGetCurrentContext() == context_) return;
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
      throw DxError(D3DRMERR_BADDEVICE, "OpenGL: cannot make the EGL context current");
  }
  void SwapBuffers() override {}
  void SetSwapInterval(int) override {}
  // No target with pixels matches 0 x 0, so the renderer draws offscreen pictures into its own
  // framebuffer object.
  void DrawableSize(int& width, int& height) override { width = height = 0; }

 private:
  // Repeated calls are harmless, as context_ is reset at the end. The context is unbound first
  // because EGL puts off destroying one that is still current.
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

// ------------------------------------------------------- display window

// A display's context on a window (GlWindowContext), with the entry points
// loaded through it.
class WindowContext final : public Context {
 public:
  explicit WindowContext(std::unique_ptr<GlWindowContext> window) : window_(std::move(window)) {
    if (!window_) throw DxError(D3DRMERR_BADDEVICE, "OpenGL: the display made no context");
    // Load queries the version, which needs a current context.
    window_->MakeCurrent();
    // The loader borrows this pointer only while Load runs; window_ keeps ownership.
    GlWindowContext* w = window_.get();
    Load([w](const char* name) { return w->ProcAddress(name); }, window_->CoreProfile());
  }

  void MakeCurrent() override {
    if (!window_) throw DxError(DDERR_SURFACELOST, "OpenGL: the device's window is gone");
    window_->MakeCurrent();
  }
  void SwapBuffers() override { Open("SwapBuffers").SwapBuffers(); }
  void SetSwapInterval(int interval) override {
    // The interval is recorded only after the call succeeds, so a throw lets the same value be
    // tried again. Repeating the recorded value returns early, even after Close.
    if (interval == interval_) return;
    Open("SetSwapInterval").SetSwapInterval(interval);
    interval_ = interval;
  }
  void DrawableSize(int& width, int& height) override {
    Open("DrawableSize").DrawableSize(width, height);
  }
  bool WindowAlive() const override { return window_ && window_->WindowAlive(); }
  void Close() override { window_.reset(); }

 private:
  // Turns use after Close into DDERR_SURFACELOST instead of a null dereference; `what` names the
  // refused operation in the message.
  GlWindowContext& Open(const char* what) {
    if (!window_)
      throw DxError(DDERR_SURFACELOST, std::string("OpenGL: ") + what + ": the device's window is gone");
    return *window_;
  }

  std::unique_ptr<GlWindowContext> window_;  // null once closed
  // Starts at a value other than 0 or 1, so the first request for either reaches the window.
  int interval_ = -1;
};

}  // namespace

std::unique_ptr<Context> CreateOffscreenContext(ContextVersions versions) {
  return std::make_unique<EglContext>(versions);
}

std::unique_ptr<Context> CreateWindowContext(std::unique_ptr<GlWindowContext> window) {
  return std::make_unique<WindowContext>(std::move(window));
}

}  // namespace fw::gl
