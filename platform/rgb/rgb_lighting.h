// The software device's vertex lighting: one point lit by the scene's point
// lights (the formulas of docs/object-layer.md, "Quality and lighting"),
// and a run of a unit's vertices lit by the plain scalar code
// or, eight at a time, by AVX2 and FMA. Internal to platform/rgb.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/soft/soft_raster.h"

namespace fw::rgb {

struct Lit {
  float r, g, b, a, sr, sg, sb;
};

inline float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// A point light with the material folded in: D * C and S * C.
struct LightTerm {
  float x, y, z;
  float dr, dg, db;
  float sr, sg, sb;
};

// Lighting of one point (camera space) with unit normal n; `base` is
// E + A * D.
inline Lit LightPoint(float px, float py, float pz, float nx, float ny, float nz,
                      const std::array<float, 3>& base, float alpha, float power,
                      std::span<const LightTerm> lights) {
  float r = base[0], g = base[1], b = base[2];
  float sr = 0, sg = 0, sb = 0;
  const bool specular = power > 0;
  float vx = 0, vy = 0, vz = 0;
  if (specular) {
    const float len = std::sqrt(px * px + py * py + pz * pz);
    if (len > 0) {
      const float inv = -1.0f / len;
      vx = px * inv, vy = py * inv, vz = pz * inv;
    }
  }
  for (const LightTerm& l : lights) {
    float lx = l.x - px, ly = l.y - py, lz = l.z - pz;
    const float len = std::sqrt(lx * lx + ly * ly + lz * lz);
    if (!(len > 0)) continue;  // the light sits on the point: no direction
    const float inv = 1.0f / len;
    lx *= inv, ly *= inv, lz *= inv;
    const float ndl = nx * lx + ny * ly + nz * lz;
    if (ndl > 0) {
      r += l.dr * ndl;
      g += l.dg * ndl;
      b += l.db * ndl;
    }
    if (specular) {
      const float hx = lx + vx, hy = ly + vy, hz = lz + vz;
      const float dot = nx * hx + ny * hy + nz * hz;
      if (dot > 0) {
        const float ndh = dot / std::sqrt(hx * hx + hy * hy + hz * hz);  // |H| > 0 when dot > 0
        const float k = std::pow(ndh, power);
        sr += l.sr * k;
        sg += l.sg * k;
        sb += l.sb * k;
      }
    }
  }
  return {Clamp01(r), Clamp01(g), Clamp01(b), Clamp01(alpha), Clamp01(sr), Clamp01(sg), Clamp01(sb)};
}

// What lighting one unit's vertices needs.
struct LightInputs {
  const std::array<float, 3>* normals;  // model space
  const std::array<float, 3>* camera;   // camera-space positions
  const float* q;                       // inverse of model-to-camera (normals by its transpose)
  std::array<float, 3> base;
  float alpha, power;
  std::span<const LightTerm> lights;
  soft::Vertex* out;
};

// Lights the vertices [begin, end) of a unit, or only those marked in
// `used` when it is not null, one at a time with LightPoint.
void LightScalar(const LightInputs& in, std::uint32_t begin, std::uint32_t end,
                 const std::uint8_t* used);

// LightPoint for every listed vertex, eight at a time, with the same
// formulas; max(0, N.H)^p is exp2(p log2 x) with polynomials (relative error
// about 1e-6), the unit vectors come from a refined reciprocal square root.
// `list` holds a multiple of 8 entries (repeat the last vertex to fill).
// Needs a processor with AVX2 and FMA.
void LightAvx2(const LightInputs& in, const std::uint32_t* list, std::size_t count);

}  // namespace fw::rgb
