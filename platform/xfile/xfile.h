// Reader for DirectX .x model files: text, binary (32- and 64-bit floats)
// and both compressed forms (MSZIP through zlib). Frames and meshes are
// flattened into one triangle mesh with their transforms applied. Every
// count is checked against what the input can hold before anything is
// allocated, and every index against its array; bad input throws XFileError
// with a message saying what is wrong.
//
// Limits: nesting 64 objects deep, 256 MiB inflated, and what Limits allows
// (memory, triangles, vertices, materials, references), each checked when
// the file asks for it, before anything is made for it. Positions and frame matrices must be finite numbers; normals
// that are not usable become (0, 1, 0), colours are clamped to 0..1.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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
  std::uint64_t references = 0;                // places the file shows a mesh in
  std::uint64_t readBytes = 0;                 // the most memory the read held at once
};

// What one file may ask of the reader. `bytes` bounds the memory the reader
// holds at once for it: the inflated data, the objects as parsed and the
// flattened mesh. The counts are those of the flattened mesh (vertices and
// triangles), of the materials the file defines, and of the references:
// every place a mesh is shown, through a frame or by name.
struct Limits {
  std::uint64_t bytes = 256u << 20;
  std::uint64_t triangles = 1u << 23;
  std::uint64_t vertices = 1u << 23;
  std::uint64_t materials = 1u << 16;
  std::uint64_t references = 1u << 16;
  // Called now and then during a long read (every few thousand tokens,
  // blocks or faces); it may throw to abandon the read.
  std::function<void()> poll;
};

// Parses a whole file held in memory.
Mesh Parse(std::span<const std::uint8_t> data, const Limits& limits = {});

}  // namespace fw::xfile
