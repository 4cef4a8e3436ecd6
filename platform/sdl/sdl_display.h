// SDL2 DISPLAY: the real display. Modes, exclusive full screen in a chosen
// mode, the desktop mode back, presenting our surfaces, and the window events
// that mean the screen was lost or regained.
#pragma once

#include <memory>
#include <string>

#include "platform/core/display_backend.h"

namespace fw {

struct SdlDisplayOptions {
  // List the hardware device (IID_IDirect3DHALDevice) where an OpenGL context can be made.
  bool offerHardwareDevice = false;
  // Start fenwold-guardian when the mode first changes (X11 only), so that
  // the desktop mode comes back even when the program is killed.
  bool useGuardian = true;
  // The guardian executable; empty: fenwold-guardian beside this program.
  std::string guardianPath;
};

// Initialises SDL's video subsystem; throws DxError when there is no usable
// display.
std::shared_ptr<DisplayBackend> CreateSdlDisplay(const SdlDisplayOptions& options = {});

// True when an OpenGL context can really be created on this display: makes
// a hidden 1 x 1 OpenGL window and a context, and tears both down.
// Initialises SDL's video subsystem for the call if it is not yet running.
bool ProbeOpenGl();

}  // namespace fw
