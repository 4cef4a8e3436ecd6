// SDL2 DISPLAY: the real display. Modes, exclusive full screen in a chosen
// mode, the desktop mode back, presenting our surfaces, and the window events
// that mean the screen was lost or regained.
#pragma once

#include <memory>

#include "platform/core/display_backend.h"

namespace fw {

struct SdlDisplayOptions {
  // List "IID_IDirect3DHALDevice" where an OpenGL context can be made.
  bool offerHardwareDevice = false;
};

// Initialises SDL's video subsystem; throws DxError when there is no usable
// display.
std::shared_ptr<DisplayBackend> CreateSdlDisplay(const SdlDisplayOptions& options = {});

}  // namespace fw
