// SDL2 DISPLAY: the real display. Modes, exclusive full screen in a chosen
// mode, the desktop mode back, presenting our surfaces, and the window events
// that mean the screen was lost or regained.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/display_backend.h"
#include "platform/core/dx_error.h"

namespace fw {

// One size of a window icon: size * size pixels as 0xAARRGGBB, rows top to
// bottom.
struct WindowIconImage {
  int size = 0;
  std::vector<std::uint32_t> argb;
};

struct SdlDisplayOptions {
  // List the hardware device (IID_IDirect3DHALDevice) where an OpenGL context can be made.
  bool offerHardwareDevice = false;
  // Start fenwold-guardian when the mode first changes (X11 only), so that
  // the desktop mode comes back even when the program is killed.
  bool useGuardian = true;
  // The guardian executable; empty: fenwold-guardian beside this program.
  std::string guardianPath;
  // The full-screen window's icon, small to large; empty: the 16-colour
  // icon drawn in code (sdl_icon.h).
  std::vector<WindowIconImage> icons;
  // Refuse SDL's displays in memory (the offscreen and dummy drivers), which
  // SDL falls back to when it reaches no real display (an unreachable
  // DISPLAY): construction throws NoRealDisplayError then.
  bool refuseMemoryDisplay = false;
};

// No real display was reached: SDL opened one of its displays in memory
// (SdlDisplayOptions::refuseMemoryDisplay), or a compositor SDL cannot run
// on. what() names the cause in a line.
class NoRealDisplayError : public DxError {
 public:
  explicit NoRealDisplayError(const std::string& why) : DxError(DDERR_NODIRECTDRAWHW, why) {}
};

// Initialises SDL's video subsystem; throws DxError when there is no usable
// display (NoRealDisplayError for the refusals above).
std::shared_ptr<DisplayBackend> CreateSdlDisplay(const SdlDisplayOptions& options = {});

// The name of the window system SDL's video runs on ("x11", "wayland", ...),
// or empty while it does not run.
std::string SdlVideoDriverName();

// Whether an OpenGL context can really be created on this display: a hidden
// 1 x 1 OpenGL window and a context. Made while SDL's video subsystem is not
// running in this process, the probe starts at once in a short-lived child
// process (on a display connection of its own), so that it runs alongside
// the rest of start-up and whatever the driver keeps once it has made a
// context (Mesa's llvmpipe: a thread per core) ends with the child.
// Otherwise it runs in this process, during construction.
class OpenGlProbe {
 public:
  OpenGlProbe();
  ~OpenGlProbe();  // ends the child if it is still running
  OpenGlProbe(const OpenGlProbe&) = delete;
  OpenGlProbe& operator=(const OpenGlProbe&) = delete;

  // Waits for the answer (a child that gives none within 10 s is ended and
  // counts as no OpenGL).
  bool Result();

 private:
  void Reap();

  int pid_ = -1;  // the child, until reaped
  int fd_ = -1;   // the read end of its answer
  std::optional<bool> result_;
};

// OpenGlProbe().Result().
bool ProbeOpenGl();

}  // namespace fw
