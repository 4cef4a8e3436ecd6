// The IID_IDirect3DRGBDevice device: the retained-mode scene drawn by our
// own rasterizer (platform/soft), lit and culled on the CPU. This header is
// what the rest of the program sees of it.
#pragma once

#include <memory>

#include "platform/core/platform.h"
#include "platform/rm/rm_renderer.h"

namespace fw {

// threads 0: one per hardware thread.
std::unique_ptr<RMRenderer> MakeSoftRenderer(int threads);
// vectorLighting false: vertices are lit by the plain scalar code even where
// the processor has AVX2 (the two give the same picture within rounding).
std::unique_ptr<RMRenderer> MakeSoftRenderer(int threads, bool vectorLighting);

// Makes IID_IDirect3DRGBDevice creatable on this platform, drawing into the
// back buffer's memory on any display with Platform::renderThreads worker
// threads. Call before the platform is shared.
void RegisterSoftDevice(Platform& platform);

}  // namespace fw
