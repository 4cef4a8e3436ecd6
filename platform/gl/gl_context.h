// OpenGL contexts for the GL device: an offscreen one (EGL on Mesa's
// surfaceless platform, which needs no display server at all) for tests,
// benchmarks and memory targets, and one that a display with the OpenGL
// capability puts on the window of a flipping chain, for the real screen.
// Both load the entry points through their own loader.
#pragma once

#include <memory>
#include <string>

#include "platform/core/display_backend.h"
#include "platform/gl/gl_api.h"

namespace fw::gl {

class Context {
 public:
  virtual ~Context() = default;
  // Makes this context current on the calling thread.
  virtual void MakeCurrent() = 0;
  // Shows the window's back buffer; a no-op for offscreen contexts.
  virtual void SwapBuffers() = 0;
  // 1: wait for the vertical refresh, 0: do not. Ignored offscreen.
  virtual void SetSwapInterval(int interval) = 0;
  // Size of the default framebuffer in pixels (0 x 0 offscreen).
  virtual void DrawableSize(int& width, int& height) = 0;
  // False once the window a window context draws into is gone (or the
  // context was closed); always true offscreen.
  virtual bool WindowAlive() const { return true; }
  // A window context: destroys the GL context now, before its window goes,
  // with everything the driver keeps for it. Afterwards MakeCurrent throws
  // DDERR_SURFACELOST and WindowAlive is false; the entry points must not
  // be called again. Does nothing offscreen.
  virtual void Close() {}

  const Api& api() const { return api_; }
  Version version() const { return version_; }
  // True for a 3.3 core profile (GLSL 3.30, vertex arrays), false for a
  // context asked for as 2.1 (GLSL 1.20), whatever version it reports.
  bool core() const { return core_; }
  // True once the GL reports that the context was reset (a robust context
  // on a driver that can lose it); its objects are gone then.
  bool WasReset() const;
  // "llvmpipe (LLVM 15.0.6, 256 bits) | 4.5 (Core Profile) Mesa 22.3.6"
  std::string Describe() const;

 protected:
  // Loads the entry points and checks the version; call once current.
  void Load(const ProcLoader& loader, bool coreProfile);

 private:
  Api api_;
  Version version_;
  bool core_ = false;
};

// Which contexts to try: 3.3 core then 2.1, or 2.1 only (to check the
// fallback where a 3.3 context exists).
enum class ContextVersions { CoreThenLegacy, LegacyOnly };

// A context with no window, made current. Throws
// DxError(D3DRMERR_BADDEVICE) when none can be made.
std::unique_ptr<Context> CreateOffscreenContext(
    ContextVersions versions = ContextVersions::CoreThenLegacy);

// The GL's view of a display's window context (already current): loads
// its entry points. Throws DxError(D3DRMERR_BADDEVICE).
std::unique_ptr<Context> CreateWindowContext(std::unique_ptr<GlWindowContext> window);

}  // namespace fw::gl
