// The "IID_IDirect3DHALDevice" device: the retained-mode scene through
// OpenGL. This header is what the rest of the program sees of it; no GL or
// SDL type appears here.
#pragma once

#include <memory>

#include "platform/rm/rm_renderer.h"

namespace fw {

// A GL renderer for memory targets (a virtual display's surfaces, images in
// tests and benchmarks), on an offscreen context that needs no display
// server. Throws DxError(D3DRMERR_BADDEVICE) when no context can be made.
std::unique_ptr<RMRenderer> CreateGlOffscreenRenderer();

}  // namespace fw
