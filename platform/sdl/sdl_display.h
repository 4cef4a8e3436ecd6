// SDL2 DISPLAY: the real display. Modes, exclusive full screen in a chosen
// mode, the desktop mode back, presenting our surfaces, and the window events
// that mean the screen was lost or regained.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/display_backend.h"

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
};

// Initialises SDL's video subsystem; throws DxError when there is no usable
// display.
std::shared_ptr<DisplayBackend> CreateSdlDisplay(const SdlDisplayOptions& options = {});

// True when an OpenGL context can really be created on this display: makes
// a hidden 1 x 1 OpenGL window and a context, and tears both down.
// Initialises SDL's video subsystem for the call if it is not yet running.
bool ProbeOpenGl();

}  // namespace fw
