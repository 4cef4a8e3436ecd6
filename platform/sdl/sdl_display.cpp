// PLATFORM: SDL2 display, display 0. Set-up, modes and devices, the
// cooperative levels, real mode switches and every path that gives the
// desktop its mode back. On Wayland (SDL's wayland driver) and under
// Xwayland the mode is emulated: the window takes the full screen and the
// frame, at the chosen size, is scaled to the output with its aspect kept;
// the desktop's mode never changes there.
// LIMITATIONS: one display (0); a mode another program sets while we hold
// the screen is noticed on X servers that switch only (polled every 250 ms
// through RandR); the guardian (SIGKILL safety) works there only.
// DEPENDENCIES: SDL2 video, its X11 side in sdl_x11.cpp; fenwold-guardian
// beside the program (optional).
#include "platform/sdl/gl_driver_threads.h"
#include "platform/sdl/sdl_display_impl.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/core/dx_error.h"
#include "platform/sdl/sdl_present.h"
#include "platform/sdl/sdl_wayland_probe.h"
#include "platform/sdl/sdl_x11.h"

#include <SDL_opengl.h>


namespace fw {

namespace {

std::string SdlError() { return SDL_GetError(); }

// How the display that SDL opened answers a mode request.
ModeSwitching DisplaySwitching(const std::string& driver) {
  if (driver == "wayland") return ModeSwitching::kEmulates;
  if (driver == "x11" && IsXwayland()) return ModeSwitching::kEmulates;
  return ModeSwitching::kSwitches;
}

// The live display for the exit paths that run no destructors. One at a
// time: SDL's video subsystem is process-wide anyway.
std::mutex g_liveMutex;
SdlDisplay* g_live = nullptr;

void RestoreAtExit() {
  std::lock_guard lock(g_liveMutex);
  if (g_live) g_live->EmergencyRestore();
}

void RegisterExitPaths() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(RestoreAtExit);
    std::at_quick_exit(RestoreAtExit);
  });
}

}  // namespace

SdlDisplay::SdlDisplay(const SdlDisplayOptions& options)
    : options_(options),
      guardian_(options.guardianPath.empty() ? DefaultGuardianPath() : options.guardianPath) {
  // A compositor SDL's Wayland video would crash on is refused first, with
  // its cause; where SDL has X11 to try first (DISPLAY set, no driver
  // named), it is kept from falling to Wayland.
  if (SdlMayUseWayland()) {
    const std::optional<std::vector<std::string>> globals = WaylandGlobals();
    const std::string why = globals ? WhyNoSdlWayland(*globals) : std::string();
    if (!why.empty()) {
      const char* driver = std::getenv("SDL_VIDEODRIVER");
      const char* x = std::getenv("DISPLAY");
      if ((driver && *driver) || !x || !*x) throw NoRealDisplayError(why);
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
  }
  // While the process has one thread and before anything loads the OpenGL
  // driver: how many rasterizer threads it makes (paced runs need few).
  ChooseGlDriverThreads();
  // Before SDL's video starts here, so that the probe can run in a process
  // of its own while the rest of start-up goes on.
  if (options_.offerHardwareDevice) glProbe_.emplace();
  // Our own handlers (only while the mode is changed) decide what SIGINT
  // and SIGTERM do; SDL would turn them into a quit event nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw DxError(DDERR_NODIRECTDRAWHW, "cannot open the display: " + SdlError());
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (options_.refuseMemoryDisplay && (driver == "offscreen" || driver == "dummy")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw NoRealDisplayError("cannot connect to the display named by DISPLAY or WAYLAND_DISPLAY");
  }
  x11_ = driver == "x11";
  wayland_ = driver == "wayland";
  switching_ = DisplaySwitching(driver);
  // On X11, X shared memory instead of OpenGL for window surfaces (about
  // 3,000 against 210 frames a second at 1024 x 768); read when the first
  // window surface is made. Wayland has no window surface of its own: there
  // SDL's renderer stands in.
  if (x11_) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // That renderer's buffer swap waits for the compositor's frame callback:
  // frames paced by the display, unless pacing is switched off.
  if (driver == "wayland") SDL_SetHint(SDL_HINT_RENDER_VSYNC, DisplayPacingWanted() ? "1" : "0");
  try {
    realModes_ = QueryRealModes();
  } catch (...) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw;
  }
  std::lock_guard lock(g_liveMutex);
  g_live = this;
  RegisterExitPaths();
}

SdlDisplay::~SdlDisplay() {
  {
    std::lock_guard lock(g_liveMutex);
    if (g_live == this) g_live = nullptr;
  }
  try {
    LeaveExclusive();
  } catch (...) {
    // Going away regardless; the guardian below restores if SDL could not.
    if (modeChanged_) guardian_.RestoreNow();
  }
  RemoveRestoreSignalHandlers();
  for (auto& [handle, rec] : windows_) {
    rec.wayland.reset();  // its buffers and queue before the window's surface goes
    X11DestroyWindow(rec.sdl);
  }
  windows_.clear();
  if (glLibraryHeld_) SDL_GL_UnloadLibrary();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlDisplay::EmergencyRestore() noexcept {
  if (!modeChanged_) return;
  // Guardian first: it works even if SDL is already half torn down.
  guardian_.RestoreNow();
  if (SDL_Window* w = SdlWindow(exclusive_)) SDL_SetWindowFullscreen(w, 0);
  modeChanged_ = false;
  RemoveRestoreSignalHandlers();
}

std::shared_ptr<DisplayBackend> CreateSdlDisplay(const SdlDisplayOptions& options) {
  return std::make_shared<SdlDisplay>(options);
}

// ------------------------------------------------------ modes and devices

std::vector<std::string> SdlDisplay::DeviceGuids() {
  std::vector<std::string> d{IID_IDirect3DRGBDevice};
  if (OffersOpenGl()) d.emplace_back(IID_IDirect3DHALDevice);
  return d;
}

std::vector<ModeInfo> SdlDisplay::Modes() { return ExpandModes(realModes_); }

std::int32_t SdlDisplay::TickCount() {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(SDL_GetTicks64()));
}

// ------------------------------------------------- cooperative level, mode

void SdlDisplay::SetCooperativeLevel(WindowHandle window, std::int32_t flags) {
  if (flags == (DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE)) {
    SDL_Window* w = SdlWindow(window);
    if (!w) throw DxError(DDERR_INVALIDPARAMS, "SetCooperativeLevel: no such window");
    if (exclusive_ != window) {
      if (exclusive_ != kNoWindow) LeaveExclusive();
      exclusive_ = window;
      lost_ = false;
    } else if (lost_) {
      // Asked for again while the screen is lost: the user wants the run
      // back. Bring the window up; the next pump takes the screen again,
      // the chosen mode too if another program had set its own.
      SDL_RestoreWindow(w);
      regainHint_ = true;
    }
    SDL_RaiseWindow(w);
    return;
  }
  if (flags == DDSCL_NORMAL) {
    LeaveExclusive();
    return;
  }
  throw DxError(DDERR_INVALIDPARAMS,
                "SetCooperativeLevel: unsupported cooperative level " + std::to_string(flags));
}

void SdlDisplay::LeaveExclusive() {
  RestoreDisplayMode();
  exclusive_ = kNoWindow;
  lost_ = false;
  regainHint_ = false;
}

void SdlDisplay::SetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t bpp,
                                std::int32_t refresh, std::int32_t /*flags*/) {
  SDL_Window* w = SdlWindow(exclusive_);
  if (!w)
    throw DxError(DDERR_NOEXCLUSIVEMODE,
                  "SetDisplayMode: no window holds exclusive full-screen mode");
  const std::string name = std::to_string(width) + "x" + std::to_string(height) + "x" +
                           std::to_string(bpp);
  if (bpp != 16 && bpp != 32)
    throw DxError(DDERR_INVALIDMODE, "SetDisplayMode: surfaces of " + std::to_string(bpp) +
                                         " bits are not supported (16 or 32)");
  const std::optional<RealMode> real = FindRealMode(realModes_, width, height, refresh);
  if (!real) throw DxError(DDERR_INVALIDMODE, "SetDisplayMode: the display has no mode " + name);

  const bool wasChanged = modeChanged_;
  // Only a display that switches has a desktop mode to give back.
  if (!wasChanged && x11_ && switching_ == ModeSwitching::kSwitches && options_.useGuardian)
    guardian_.Changing();
  const RealMode previous = chosen_;
  chosen_ = *real;
  modeChanged_ = true;
  try {
    ApplyChosenMode();
  } catch (...) {
    if (!wasChanged) {
      // Nothing changed after all; leave full screen in case SDL went half way.
      SDL_SetWindowFullscreen(w, 0);
      modeChanged_ = false;
      guardian_.Restored();
    } else {
      chosen_ = previous;
    }
    throw;
  }
  current_ = ModeInfo{width, height, bpp, real->refreshRate};
  InstallRestoreSignalHandlers(guardian_.SignalFd());
}

void SdlDisplay::ApplyChosenMode() {
  SDL_Window* w = SdlWindow(exclusive_);
  if (!w) return;
  if (switching_ == ModeSwitching::kEmulates) {
    TakeOutput(w);
    return;
  }
  SDL_DisplayMode dm{};
  if (SDL_GetDisplayMode(0, chosen_.sdlIndex, &dm) != 0)
    throw DxError(DDERR_INVALIDMODE, "SetDisplayMode: the display mode is gone: " + SdlError());
  // While full screen and visible, SDL switches at once; otherwise when full
  // screen is entered below.
  if (SDL_SetWindowDisplayMode(w, &dm) != 0)
    throw DxError(DDERR_INVALIDMODE, "SetDisplayMode: " + SdlError());
  if (SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) != 0)
    throw DxError(DDERR_INVALIDMODE, "SetDisplayMode: cannot take the full screen: " + SdlError());
  if (SDL_GetWindowFlags(w) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return;
  if (!ModeTaken(switching_, ReportMode(w, dm, true))) {
    // SDL trusts its own idea of the current mode; another client may have
    // changed the real one behind its back. Then enter full screen afresh,
    // which makes SDL set the mode for real.
    SDL_SetWindowFullscreen(w, 0);
    const bool entered = SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) == 0;
    if (!ModeTaken(switching_, ReportMode(w, dm, entered)))
      throw DxError(DDERR_INVALIDMODE, "SetDisplayMode: the display refused " +
                                           std::to_string(dm.w) + "x" + std::to_string(dm.h));
  }
  if (x11_) X11CoverDisplay(w, dm.w, dm.h);
}

void SdlDisplay::TakeOutput(SDL_Window* w) {
  // The window takes the output at the desktop's own mode and the chains
  // scale each frame into it with its aspect kept. SDL's own emulation of
  // the mode (a window of the mode's size that the compositor stretches
  // over the output) would not keep it.
  if (SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
    throw DxError(DDERR_INVALIDMODE, "SetDisplayMode: cannot take the full screen: " + SdlError());
  if (SDL_GetWindowFlags(w) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return;
  // The compositor makes the window full screen when it answers (its
  // configure): until then the window has its old size and place, and a
  // frame shown now would appear there unscaled. Nothing is shown before.
  SDL_Rect output{};
  if (SDL_GetDisplayBounds(0, &output) != 0) return;
  const auto covers = [&] {
    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    return (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) && width >= output.w &&
           height >= output.h;
  };
  if (covers()) return;  // already (the screen taken back)
  // Wayland compositors make a window full screen once it has shown a
  // buffer (sway keeps the request until then): it shows black first.
  if (!x11_) ShowBlack(w);
  const std::uint64_t until = SDL_GetTicks64() + kFullScreenWaitMs;
  for (;;) {
    SDL_PumpEvents();
    if (covers()) return;
    if (SDL_GetTicks64() >= until) return;  // shown as it is rather than not at all
    SDL_Delay(2);
  }
}

void SdlDisplay::ShowBlack(SDL_Window* w) {
  if (const std::shared_ptr<WaylandPresenter> p = WaylandPresenterOf(SDL_GetWindowID(w))) {
    // The buffers the chains show their frames through.
    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    p->Present(PixelView{}, width, height, false);
    return;
  }
  if (!(SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL)) {
    // The window surface the chains show their frames through.
    if (SDL_Surface* s = SDL_GetWindowSurface(w)) {
      SDL_FillRect(s, nullptr, 0);
      SDL_UpdateWindowSurface(w);
    }
    return;
  }
  // An OpenGL window shows buffers only through a context: a short one of
  // its own (the device makes its context later), the caller's kept current.
  SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
  SDL_GLContext previous = SDL_GL_GetCurrentContext();
  SDL_GLContext context = SDL_GL_CreateContext(w);
  if (!context) return;
  using ClearColorFn = void (*)(GLfloat, GLfloat, GLfloat, GLfloat);
  using ClearFn = void (*)(GLbitfield);
  auto clearColor = reinterpret_cast<ClearColorFn>(SDL_GL_GetProcAddress("glClearColor"));
  auto clear = reinterpret_cast<ClearFn>(SDL_GL_GetProcAddress("glClear"));
  if (clearColor && clear) {
    clearColor(0, 0, 0, 1);
    clear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(w);
  }
  SDL_GL_DeleteContext(context);
  if (previous) SDL_GL_MakeCurrent(previousWindow, previous);
}

ModeSwitchReport SdlDisplay::ReportMode(SDL_Window* w, const SDL_DisplayMode& dm,
                                        bool fullScreen) {
  ModeSwitchReport r;
  r.fullScreen = fullScreen && (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_DisplayMode now{};
  r.reportsChosen = SDL_GetCurrentDisplayMode(0, &now) == 0 && now.w == dm.w && now.h == dm.h;
  if (switching_ == ModeSwitching::kSwitches) r.showsChosen = DisplayShowsChosenMode();
  return r;
}

void SdlDisplay::RestoreDisplayMode() {
  if (!modeChanged_) return;  // nothing to give back: calling again is harmless
  // Leaving full screen makes SDL put the desktop's mode back.
  SDL_Window* w = SdlWindow(exclusive_);
  const int rc = w ? SDL_SetWindowFullscreen(w, 0) : 0;
  modeChanged_ = false;
  if (rc != 0) {
    // The guardian still holds the desktop's mode: let it put it back.
    guardian_.RestoreNow();
    RemoveRestoreSignalHandlers();
    throw DxError(DDERR_GENERIC, "RestoreDisplayMode: " + SdlError());
  }
  guardian_.Restored();
  RemoveRestoreSignalHandlers();
}

std::optional<bool> SdlDisplay::DisplayShowsChosenMode() {
  // Ours while some lit CRTC shows the chosen size.
  if (!x11_) return std::nullopt;
  return X11ShowsSize(SdlWindow(exclusive_), chosen_.width, chosen_.height);
}

bool SdlDisplay::ModeTakenAway() {
  if (!x11_ || !modeChanged_ || switching_ != ModeSwitching::kSwitches) return false;
  const std::uint64_t now = SDL_GetTicks64();
  if (now - lastModePoll_ < 250) return false;  // two round trips: not on every pump
  lastModePoll_ = now;
  const std::optional<bool> shows = DisplayShowsChosenMode();
  return shows && !*shows;
}

HRESULT SdlDisplay::TestCooperativeLevel() {
  return exclusive_ != kNoWindow && lost_ ? DDERR_NOEXCLUSIVEMODE : DD_OK;
}

std::string SdlVideoDriverName() {
  const char* name = SDL_GetCurrentVideoDriver();
  return name ? name : "";
}

}  // namespace fw
