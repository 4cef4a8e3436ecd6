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

// What one read has made, against its Limits, and the poll hook called
// now and then.
class Meter {
 public:
  explicit Meter(const Limits& limits) : limits_(limits) {}
  const Limits& limits() const { return limits_; }
  // Memory about to be held for the file; throws XFileError when it would
  // pass limits().bytes.
  void Charge(std::uint64_t bytes);
  void Release(std::uint64_t bytes) { used_ -= bytes < used_ ? bytes : used_; }
  // Counts one step of work (a token, a face); every 4096th calls the poll hook.
  void Step() {
    if ((++steps_ & 4095) == 0 && limits_.poll) limits_.poll();
  }
  // Charges for one more element of v when pushing it would grow v.
  template <typename T>
  void Grow(const std::vector<T>& v) {
    if (v.size() == v.capacity()) Charge((v.capacity() ? v.capacity() : 1) * sizeof(T));
  }
  std::uint64_t used() const { return used_; }
  std::uint64_t peak() const { return peak_; }

 private:
  const Limits& limits_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  std::uint64_t steps_ = 0;
};

Model ParseModel(Lexer& lexer, Meter& meter);
Mesh Flatten(const Model& model, Meter& meter);

}  // namespace fw::xfile::detail
