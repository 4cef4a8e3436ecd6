// Reader for DirectX .x model files: text, binary (32- and 64-bit floats)
// and both compressed forms (MSZIP through zlib). Frames and meshes are
// flattened into one triangle mesh with their transforms applied. Every
// count is checked against what the input can hold before anything is
// allocated, and every index against its array; bad input throws XFileError
// with a message saying what is wrong.
//
// Limits: nesting 64 objects deep, 256 MiB inflated, 8M triangles after
// flattening. Positions and frame matrices must be finite numbers; normals
// that are not usable become (0, 1, 0), colours are clamped to 0..1.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace fw::xfile {

class XFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Material {
  std::array<float, 4> diffuse{1, 1, 1, 1};  // faceColor r, g, b, a
  float power = 0.0f;
  std::array<float, 3> specular{0, 0, 0};
  std::array<float, 3> emissive{0, 0, 0};
  std::string textureFile;  // empty when none
};

struct Mesh {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;   // one per position, unit length; made smooth
                                               // when the file has none
  std::vector<std::array<float, 2>> texcoords; // one per position, or empty when no mesh has them
  std::vector<std::uint32_t> indices;          // triangles in the file's winding, < positions.size()
  std::vector<std::uint32_t> faceMaterials;    // one per triangle, into materials
  std::vector<Material> materials;             // at least one, each distinct; a mesh without a
                                               // list uses white
};

// Parses a whole file held in memory.
Mesh Parse(std::span<const std::uint8_t> data);

}  // namespace fw::xfile
