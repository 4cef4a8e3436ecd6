// The IID_IDirect3DHALDevice device: the retained-mode scene through
// OpenGL. This header is what the rest of the program sees of it; no GL or
// window-system type appears here.
#pragma once

#include <memory>

#include "platform/core/platform.h"
#include "platform/rm/rm_renderer.h"

namespace fw {

// A GL renderer for memory targets (a virtual display's surfaces, images in
// tests and benchmarks), on an offscreen context that needs no display
// server. Throws DxError(D3DRMERR_BADDEVICE) when no context can be made.
std::unique_ptr<RMRenderer> CreateGlOffscreenRenderer();

// Makes IID_IDirect3DHALDevice creatable on this platform. On a display
// with the OpenGL capability (DisplayBackend::OffersOpenGl: the SDL
// display) the device draws into the full-screen window with OpenGL (its
// back buffer becomes the GL frame, text and flips go through the GL); on
// any other display it renders offscreen into the surfaces' memory. Call
// before the platform is shared. Whether the device is listed is the
// display's decision (SdlDisplayOptions::offerHardwareDevice).
void RegisterGlDevice(Platform& platform);

}  // namespace fw
