// The object model read from a .x token stream, before flattening: each
// mesh as the file gives it, and where it appears (one instance per place,
// with the composed frame transform).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/xfile/xfile.h"
#include "platform/xfile/xfile_lexer.h"

namespace fw::xfile::detail {

// Row-major 4x4, row vectors: p' = p * M.
using Mat4 = std::array<double, 16>;
constexpr Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
Mat4 Multiply(const Mat4& a, const Mat4& b);

struct MaterialSlot {
  Material material;
  std::string reference;  // non-empty: a named material to look up at the end
};

struct RawMesh {
  std::string name;
  std::vector<std::array<double, 3>> positions;
  std::vector<std::uint32_t> faceStart;  // nFaces + 1 offsets into faceIndices
  std::vector<std::uint32_t> faceIndices;
  bool hasNormals = false;
  std::vector<std::array<double, 3>> normals;
  std::vector<std::uint32_t> normalIndices;  // same layout as faceIndices
  std::vector<std::array<float, 2>> texcoords;  // one per position, or empty
  bool hasMaterialList = false;
  std::vector<std::uint32_t> faceMaterials;  // one per face when hasMaterialList
  std::vector<MaterialSlot> materials;

  std::size_t FaceCount() const { return faceStart.empty() ? 0 : faceStart.size() - 1; }
};

struct Instance {
  std::size_t mesh;  // into Model::meshes
  Mat4 transform = kIdentity;
};

struct Model {
  std::vector<RawMesh> meshes;
  std::vector<Instance> instances;
  std::map<std::string, Material> namedMaterials;
};

Model ParseModel(Lexer& lexer);
Mesh Flatten(const Model& model);

}  // namespace fw::xfile::detail
