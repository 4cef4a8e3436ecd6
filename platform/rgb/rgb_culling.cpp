// SOFTWARE DEVICE CULLING: a face is a front face when cross(b - a, c - a)
// points toward the eye (clockwise on the screen). In model space that is
// the eye lying on the positive side of the face's plane (the other side
// for a mirroring transform); it needs no transformed vertex, so it runs
// beside the transform. Only clear back faces go; edge-on ones are left to
// the rasterizer's own test.
// LIMITATIONS: triangles only. DEPENDENCIES: an x86-64 processor; the AVX2
// path is compiled for AVX2 and FMA and only called where they exist.
#include "platform/rgb/rgb_culling.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>

namespace fw::rgb {

namespace {

// Appends the faces of block `t0 / 8` that `keep` has a bit for (lanes in
// order) and marks their vertices.
inline std::uint32_t KeepFaces(const CullInputs& in, std::uint32_t t0, unsigned keep,
                               std::uint32_t* out, std::uint32_t kept) {
  // Locals: the byte stores below could alias anything reached through `in`.
  const std::uint32_t* const indices = in.indices;
  std::uint8_t* const used = in.used;
  while (keep != 0) {
    const std::uint32_t t = t0 + static_cast<std::uint32_t>(__builtin_ctz(keep));
    keep &= keep - 1;
    const std::uint32_t ia = indices[t * 3], ib = indices[t * 3 + 1], ic = indices[t * 3 + 2];
    out[kept] = ia, out[kept + 1] = ib, out[kept + 2] = ic;
    kept += 3;
    if (used != nullptr) {
      // Runs of one unit share vertices: the marks are relaxed atomic stores.
      std::atomic_ref<std::uint8_t>(used[ia]).store(1, std::memory_order_relaxed);
      std::atomic_ref<std::uint8_t>(used[ib]).store(1, std::memory_order_relaxed);
      std::atomic_ref<std::uint8_t>(used[ic]).store(1, std::memory_order_relaxed);
    }
  }
  return kept;
}

// The lanes of the block starting at face t0 (a multiple of 8) that lie
// before face `end`.
inline unsigned Lanes(std::uint32_t t0, std::uint32_t end) {
  return end - t0 >= 8 ? 0xFFu : (1u << (end - t0)) - 1;
}

}  // namespace

void FacePlanes(const std::array<float, 3>* pos, const std::uint32_t* indices,
                std::size_t triangles, std::vector<PlaneBlock>& planes) {
  planes.assign((triangles + 7) / 8, PlaneBlock{});
  for (std::size_t t = 0; t < triangles; ++t) {
    const auto& a = pos[indices[t * 3]];
    const auto& b = pos[indices[t * 3 + 1]];
    const auto& cc = pos[indices[t * 3 + 2]];
    const double e1x = double(b[0]) - a[0], e1y = double(b[1]) - a[1], e1z = double(b[2]) - a[2];
    const double e2x = double(cc[0]) - a[0], e2y = double(cc[1]) - a[1],
                 e2z = double(cc[2]) - a[2];
    double nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
    const double l1 = std::fabs(nx) + std::fabs(ny) + std::fabs(nz);
    const double inv = l1 > 0 ? 1.0 / l1 : 0.0;
    nx *= inv, ny *= inv, nz *= inv;
    PlaneBlock& pb = planes[t / 8];
    pb.nx[t % 8] = float(nx), pb.ny[t % 8] = float(ny), pb.nz[t % 8] = float(nz);
    pb.w[t % 8] = float(nx * a[0] + ny * a[1] + nz * a[2]);
  }
}

std::uint32_t CullScalar(const CullInputs& in, std::uint32_t begin, std::uint32_t end,
                         std::uint32_t* out) {
  std::uint32_t kept = 0;
  for (std::uint32_t t0 = begin; t0 < end; t0 += 8) {
    const PlaneBlock& p = in.planes[t0 / 8];
    unsigned keep = 0;
    for (unsigned l = 0; l < 8; ++l) {
      const float d =
          in.facing * (p.w[l] - (p.nx[l] * in.eye[0] + p.ny[l] * in.eye[1] + p.nz[l] * in.eye[2]));
      keep |= unsigned(!(d > in.slack)) << l;
    }
    kept = KeepFaces(in, t0, keep & Lanes(t0, end), out, kept);
  }
  return kept;
}

#pragma GCC push_options
#pragma GCC target("avx2,fma")

std::uint32_t CullAvx2(const CullInputs& in, std::uint32_t begin, std::uint32_t end,
                       std::uint32_t* out) {
  const __m256 ex = _mm256_set1_ps(in.eye[0]), ey = _mm256_set1_ps(in.eye[1]),
               ez = _mm256_set1_ps(in.eye[2]);
  const __m256 facing = _mm256_set1_ps(in.facing), slack = _mm256_set1_ps(in.slack);
  std::uint32_t kept = 0;
  for (std::uint32_t t0 = begin; t0 < end; t0 += 8) {
    const PlaneBlock& p = in.planes[t0 / 8];
    const __m256 ne = _mm256_fmadd_ps(
        _mm256_loadu_ps(p.nx), ex,
        _mm256_fmadd_ps(_mm256_loadu_ps(p.ny), ey, _mm256_mul_ps(_mm256_loadu_ps(p.nz), ez)));
    const __m256 d = _mm256_mul_ps(facing, _mm256_sub_ps(_mm256_loadu_ps(p.w), ne));
    const auto keep = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(d, slack, _CMP_NGT_UQ)));
    kept = KeepFaces(in, t0, keep & Lanes(t0, end), out, kept);
  }
  return kept;
}

#pragma GCC pop_options

}  // namespace fw::rgb
