// Turns the parsed meshes and their frame transforms into one indexed
// triangle mesh: positions through the composed transform, normals through
// its inverse transpose (renormalised), faces fanned into triangles in the
// file's winding, and one output vertex per distinct (position, normal)
// pair of each mesh. Missing normals are made smooth: area-weighted face
// normals summed over every corner at the same place. What it makes is
// charged to the read's meter as it is made.
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>

#include "platform/xfile/xfile_parser.h"

namespace fw::xfile::detail {
namespace {

using Vec3 = std::array<double, 3>;

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Unit length, or straight up where the direction is lost (zero, NaN).
std::array<float, 3> Unit(const Vec3& v) {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(len > 1e-30) || !std::isfinite(len)) return {0.0f, 1.0f, 0.0f};
  return {static_cast<float>(v[0] / len), static_cast<float>(v[1] / len),
          static_cast<float>(v[2] / len)};
}

Vec3 TransformPoint(const Vec3& p, const Mat4& m) {
  Vec3 r;
  for (std::size_t c = 0; c < 3; ++c) {
    r[c] = p[0] * m[0 * 4 + c] + p[1] * m[1 * 4 + c] + p[2] * m[2 * 4 + c] + m[3 * 4 + c];
  }
  return r;
}

// The matrix that carries normals for p' = p * A (A the upper 3x3): the
// inverse transpose, taken as the cofactor matrix signed by the
// determinant, which stays usable when A is singular.
std::array<double, 9> NormalMatrix(const Mat4& m) {
  auto a = [&](std::size_t r, std::size_t c) { return m[r * 4 + c]; };
  std::array<double, 9> cof{};
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t r1 = (r + 1) % 3, r2 = (r + 2) % 3;
      const std::size_t c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r * 3 + c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
    }
  }
  const double det = a(0, 0) * cof[0] + a(0, 1) * cof[1] + a(0, 2) * cof[2];
  if (det < 0) {
    for (double& v : cof) v = -v;
  }
  return cof;
}

Vec3 TransformNormal(const Vec3& n, const std::array<double, 9>& nm) {
  Vec3 r;
  for (std::size_t c = 0; c < 3; ++c) {
    r[c] = n[0] * nm[0 * 3 + c] + n[1] * nm[1 * 3 + c] + n[2] * nm[2 * 3 + c];
  }
  return r;
}

struct PositionKey {
  std::array<float, 3> p;
  bool operator==(const PositionKey& o) const { return p == o.p; }
};
struct PositionHash {
  std::size_t operator()(const PositionKey& k) const {
    std::size_t h = 0;
    for (float f : k.p) {
      std::uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      h = h * 1000003u ^ bits;
    }
    return h;
  }
};

Material Resolve(const MaterialSlot& slot, const Model& model, const std::string& meshName) {
  if (slot.reference.empty()) return slot.material;
  const auto it = model.namedMaterials.find(slot.reference);
  if (it == model.namedMaterials.end()) {
    throw XFileError("material '" + slot.reference.substr(0, 40) + "' used by mesh '" +
                     meshName.substr(0, 40) + "' is not defined");
  }
  return it->second;
}

using MaterialKey = std::tuple<std::array<float, 4>, float, std::array<float, 3>,
                               std::array<float, 3>, std::string>;
MaterialKey Key(const Material& m) {
  return {m.diffuse, m.power, m.specular, m.emissive, m.textureFile};
}
using MaterialIndex = std::map<MaterialKey, std::uint32_t>;

// Bytes of the hash-map entries made per position or vertex of an instance
// (node, bucket and slack), released when the instance is done.
constexpr std::uint64_t kMapEntryBytes = 48;

void AppendInstance(const Model& model, const Instance& inst, Mesh& out, bool& anyUv,
                    MaterialIndex& materials, Meter& meter) {
  const RawMesh& m = model.meshes[inst.mesh];
  for (double v : inst.transform) {
    if (!std::isfinite(v)) throw XFileError("frame transforms of mesh '" + m.name + "' overflow");
  }

  // Held only while this instance is made: the placed positions, the file's
  // normals turned, and the places of the made normals.
  const std::uint64_t scratch =
      std::uint64_t(m.positions.size()) * (sizeof(std::array<float, 3>) + sizeof(std::uint32_t) +
                                           sizeof(Vec3) + kMapEntryBytes) +
      std::uint64_t(m.normals.size()) * sizeof(std::array<float, 3>);
  meter.Charge(scratch);
  std::uint64_t entries = 0;  // of vertexOf, released at the end too

  // Positions after the transform, as they will be stored.
  std::vector<std::array<float, 3>> placed(m.positions.size());
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    const Vec3 p = TransformPoint(m.positions[i], inst.transform);
    for (std::size_t k = 0; k < 3; ++k) {
      placed[i][k] = static_cast<float>(p[k]);
      if (!std::isfinite(placed[i][k])) {
        throw XFileError("vertex " + std::to_string(i) + " of mesh '" + m.name.substr(0, 40) +
                         "' is out of range after its frame transforms");
      }
    }
  }

  // Normals: from the file, or made per place.
  std::vector<std::array<float, 3>> fileNormals;
  std::vector<std::uint32_t> placeOf;  // position index -> shared place
  std::vector<Vec3> placeNormal;
  if (m.hasNormals) {
    const auto nm = NormalMatrix(inst.transform);
    fileNormals.reserve(m.normals.size());
    for (const Vec3& n : m.normals) fileNormals.push_back(Unit(TransformNormal(n, nm)));
  } else {
    std::unordered_map<PositionKey, std::uint32_t, PositionHash> places;
    placeOf.resize(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
      const auto [it, added] =
          places.emplace(PositionKey{placed[i]}, static_cast<std::uint32_t>(places.size()));
      placeOf[i] = it->second;
    }
    placeNormal.assign(places.size(), Vec3{0, 0, 0});
    for (std::size_t f = 0; f < m.FaceCount(); ++f) {
      const std::uint32_t* c = m.faceIndices.data() + m.faceStart[f];
      const std::size_t n = m.faceStart[f + 1] - m.faceStart[f];
      auto at = [&](std::uint32_t i) {
        return Vec3{placed[i][0], placed[i][1], placed[i][2]};
      };
      // The face's normal scaled by its area (|cross| is twice a fan
      // triangle's area), added to every corner alike.
      Vec3 fn{0, 0, 0};
      for (std::size_t k = 1; k + 1 < n; ++k) {
        const Vec3 t = Cross(Sub(at(c[k]), at(c[0])), Sub(at(c[k + 1]), at(c[0])));
        for (std::size_t j = 0; j < 3; ++j) fn[j] += t[j];
      }
      for (std::size_t k = 0; k < n; ++k) {
        Vec3& acc = placeNormal[placeOf[c[k]]];
        for (std::size_t j = 0; j < 3; ++j) acc[j] += fn[j];
      }
    }
  }

  // This mesh's materials, each stored once however many meshes use it.
  std::vector<std::uint32_t> materialOf;
  auto addMaterial = [&](const Material& mat) {
    const auto [it, added] = materials.emplace(Key(mat), static_cast<std::uint32_t>(out.materials.size()));
    if (added) {
      meter.Grow(out.materials);
      meter.Charge(sizeof(MaterialKey) + kMapEntryBytes + 2 * mat.textureFile.size());
      out.materials.push_back(mat);
    }
    materialOf.push_back(it->second);
  };
  if (m.hasMaterialList) {
    for (const MaterialSlot& slot : m.materials) addMaterial(Resolve(slot, model, m.name));
  } else {
    addMaterial(Material{});
  }

  const bool withUv = !m.texcoords.empty();
  anyUv = anyUv || withUv;
  // One output vertex per (position index, normal index) of this mesh.
  std::unordered_map<std::uint64_t, std::uint32_t> vertexOf;
  auto vertex = [&](std::uint32_t pos, std::uint32_t normal) {
    const std::uint64_t key = (static_cast<std::uint64_t>(pos) << 32) | normal;
    const auto [it, added] = vertexOf.emplace(key, static_cast<std::uint32_t>(out.positions.size()));
    if (added) {
      if (out.positions.size() >= meter.limits().vertices) {
        throw XFileError("the model has more than " + std::to_string(meter.limits().vertices) +
                         " vertices (all the scene has room for)");
      }
      meter.Grow(out.positions);
      meter.Grow(out.normals);
      meter.Grow(out.texcoords);
      meter.Charge(kMapEntryBytes);
      ++entries;
      out.positions.push_back(placed[pos]);
      out.normals.push_back(m.hasNormals ? fileNormals[normal] : Unit(placeNormal[placeOf[pos]]));
      out.texcoords.push_back(withUv ? m.texcoords[pos] : std::array<float, 2>{0.0f, 0.0f});
    }
    return it->second;
  };

  for (std::size_t f = 0; f < m.FaceCount(); ++f) {
    meter.Step();
    const std::size_t start = m.faceStart[f];
    const std::size_t n = m.faceStart[f + 1] - start;
    const std::uint32_t material =
        materialOf[m.hasMaterialList ? m.faceMaterials[f] : 0u];
    auto corner = [&](std::size_t k) {
      return vertex(m.faceIndices[start + k], m.hasNormals ? m.normalIndices[start + k] : 0u);
    };
    const std::uint32_t first = corner(0);
    for (std::size_t k = 1; k + 1 < n; ++k) {
      out.indices.push_back(first);
      out.indices.push_back(corner(k));
      out.indices.push_back(corner(k + 1));
      out.faceMaterials.push_back(material);
    }
  }
  meter.Release(scratch + entries * kMapEntryBytes);
}

}  // namespace

Mesh Flatten(const Model& model, Meter& meter) {
  if (model.meshes.empty()) throw XFileError("the file holds no mesh");
  // References can show one mesh many times over; bound what that makes
  // before making it.
  std::vector<std::uint64_t> trianglesOf;
  for (const RawMesh& m : model.meshes) {
    trianglesOf.push_back(m.faceIndices.size() - 2 * m.FaceCount());
  }
  std::uint64_t triangles = 0;
  for (const Instance& inst : model.instances) triangles += trianglesOf[inst.mesh];
  if (triangles > meter.limits().triangles) {
    throw XFileError("the model has " + std::to_string(triangles) + " triangles, more than " +
                     std::to_string(meter.limits().triangles) + " (all the scene has room for)");
  }
  Mesh out;
  // The triangles are known: their indices and materials are made once.
  meter.Charge(triangles * 4 * sizeof(std::uint32_t));
  out.indices.reserve(static_cast<std::size_t>(triangles) * 3);
  out.faceMaterials.reserve(static_cast<std::size_t>(triangles));
  bool anyUv = false;
  MaterialIndex materials;
  for (const Instance& inst : model.instances) {
    meter.Step();
    AppendInstance(model, inst, out, anyUv, materials, meter);
  }
  // Texture coordinates are all or nothing: a mesh without them gets zeros
  // when another mesh has them.
  if (!anyUv) out.texcoords.clear();
  out.references = model.instances.size();
  out.readBytes = meter.peak();
  if (out.materials.empty()) out.materials.push_back(Material{});
  return out;
}

}  // namespace fw::xfile::detail
