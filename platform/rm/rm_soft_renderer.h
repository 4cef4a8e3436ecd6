// The software device's renderer: lighting and projection here, triangles
// through our rasterizer (platform/soft).
#pragma once

#include <memory>

#include "platform/rm/rm_renderer.h"

namespace fw {

// threads 0: one per hardware thread.
std::unique_ptr<RMRenderer> MakeSoftRenderer(int threads);
// vectorLighting false: vertices are lit by the plain scalar code even where
// the processor has AVX2 (the two give the same picture within rounding).
std::unique_ptr<RMRenderer> MakeSoftRenderer(int threads, bool vectorLighting);

}  // namespace fw
