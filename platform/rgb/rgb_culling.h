// The software device's face culling: faces that clearly turn away from
// the eye are dropped in model space, against each face's plane, before
// anything is transformed. Internal to platform/rgb.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace fw::rgb {

// The planes of eight faces, n . p = w, with n = cross(b - a, c - a) scaled
// to |nx| + |ny| + |nz| = 1 (0 for a degenerate face).
struct PlaneBlock {
  float nx[8], ny[8], nz[8], w[8];
};

// What culling a run of one unit's faces needs.
struct CullInputs {
  const PlaneBlock* planes;
  const std::uint32_t* indices;
  std::uint8_t* used;  // null: no marks wanted
  std::array<float, 3> eye;
  float facing, slack;
};

// The plane of each face of a triangle list (indices into `positions`), in
// blocks of eight.
void FacePlanes(const std::array<float, 3>* positions, const std::uint32_t* indices,
                std::size_t triangles, std::vector<PlaneBlock>& planes);

// Writes the indices of the faces in [begin, end) that are not clearly
// turned away to `out` (three each, in order), marks their vertices in
// `in.used` and returns how many indices it wrote. begin is a multiple of
// 8. CullAvx2 needs a processor with AVX2 and FMA; both keep the same faces.
std::uint32_t CullScalar(const CullInputs& in, std::uint32_t begin, std::uint32_t end,
                         std::uint32_t* out);
std::uint32_t CullAvx2(const CullInputs& in, std::uint32_t begin, std::uint32_t end,
                       std::uint32_t* out);

}  // namespace fw::rgb
