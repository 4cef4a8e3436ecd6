// Mesh builders and textures: reading .x models and bitmaps from files
// within the scene's budget (rm_load.h), splitting a model into one vertex
// range per material, and the edits the system makes (scale, colour,
// quality, texture).
#include <atomic>
#include <cmath>
#include <filesystem>

#include "platform/bmp/bmp.h"
#include "platform/rm/d3drm.h"
#include "platform/rm/rm_internal.h"
#include "platform/rm/rm_load.h"
#include "platform/xfile/xfile.h"

namespace fw {

namespace {

std::uint64_t NextId() {
  static std::atomic<std::uint64_t> next{1};  // process-wide identity for renderer caches
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Memory the parsed mesh holds.
std::uint64_t MeshBytes(const xfile::Mesh& m) {
  std::uint64_t b = m.positions.capacity() * sizeof(m.positions[0]) +
                    m.normals.capacity() * sizeof(m.normals[0]) +
                    m.texcoords.capacity() * sizeof(m.texcoords[0]) +
                    m.indices.capacity() * sizeof(m.indices[0]) +
                    m.faceMaterials.capacity() * sizeof(m.faceMaterials[0]);
  for (const xfile::Material& x : m.materials) b += sizeof(x) + x.textureFile.capacity();
  return b;
}

// Gives a piece of the scene's budget back when it goes out of scope,
// unless it is kept.
struct Held {
  rm::SceneLoad& load;
  rm::SceneUsage u;
  ~Held() { load.Give(u); }
};

}  // namespace

std::string NativePath(const std::string& path) {
  std::string s = path;
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// ---------------------------------------------------------------- textures

Direct3DRMTexture3::Direct3DRMTexture3(std::string name, std::int32_t width, std::int32_t height,
                                       Texels texels, bool hasAlpha)
    : Direct3DRMTexture3(std::move(name), width, height,
                         std::make_shared<const Texels>(std::move(texels)), hasAlpha) {}

Direct3DRMTexture3::Direct3DRMTexture3(std::string name, std::int32_t width, std::int32_t height,
                                       std::shared_ptr<const Texels> texels, bool hasAlpha)
    : name_(std::move(name)), width_(width), height_(height), texels_(std::move(texels)),
      hasAlpha_(hasAlpha), id_(NextId()) {
  if (!texels_ || width_ <= 0 || height_ <= 0 ||
      texels_->size() != std::size_t(width_) * std::size_t(height_))
    throw DxError(D3DRMERR_BADVALUE, "texture " + name_ + ": size does not match its texels");
}

std::shared_ptr<Direct3DRMTexture3> Direct3DRM3::LoadTexture(const std::string& path) {
  rm::Log(platform_, "Direct3DRM3", "LoadTexture", path);
  rm::SceneLoad& load = *SceneLoading();
  if (load.abandoned()) return nullptr;
  const std::string native = NativePath(path);
  // The file is read and decoded once per scene; every call still gives a
  // texture object of its own, as a new object is what the caller holds.
  // It shares the texels; what a device keeps of it (its own upload, keyed
  // by the object) is counted for each object.
  const auto read = load.Texture(native);
  load.Take({load.DeviceCopyBytes(read->width(), read->height())}, "bad bitmap file " + native);
  return std::make_shared<Direct3DRMTexture3>(read->name(), read->width(), read->height(),
                                              read->sharedTexels(), read->hasAlpha());
}

const std::shared_ptr<rm::SceneLoad>& Direct3DRM3::SceneLoading() {
  if (!sceneLoad_) sceneLoad_ = std::make_shared<rm::SceneLoad>(platform_);
  return sceneLoad_;
}

void Direct3DRM3::AbandonLoading() { SceneLoading()->Abandon(); }

MeshBuilderPtr Direct3DRM3::CreateMeshBuilder() {
  rm::Log(platform_, "Direct3DRM3", "CreateMeshBuilder");
  return std::make_shared<Direct3DRMMeshBuilder3>(platform_, SceneLoading());
}

// ------------------------------------------------------------ mesh builder

Direct3DRMMeshBuilder3::Direct3DRMMeshBuilder3(PlatformPtr platform,
                                               std::shared_ptr<rm::SceneLoad> scene)
    : platform_(std::move(platform)), scene_(std::move(scene)), id_(NextId()) {
  if (!scene_) scene_ = std::make_shared<rm::SceneLoad>(platform_);
}

Direct3DRMMeshBuilder3::~Direct3DRMMeshBuilder3() {
  scene_->Give({chargedBytes_, chargedTriangles_, chargedVertices_, chargedMaterials_,
                chargedReferences_});
}

void Direct3DRMMeshBuilder3::LoadFromFile(const std::string& path, std::int16_t id,
                                          std::int32_t flags, const void* textureCallback,
                                          const void* userArg) {
  rm::Log(platform_, "MeshBuilder3", "LoadFromFile", path, int(id), int(flags),
                            rm::Ref(textureCallback, "callback"), rm::Ref(userArg, "arg"));
  if (flags != D3DRMLOAD_FROMFILE)
    throw DxError(D3DRMERR_BADVALUE, "LoadFromFile: only loading from a file is supported");
  rm::SceneLoad& load = *scene_;
  if (load.abandoned()) return;
  const std::string native = NativePath(path);
  const std::string badFile = "bad model file " + native;
  auto bad = [&](const std::string& why) { return DxError(D3DRMERR_BADFILE, badFile + ": " + why); };
  load.BeginLoad();
  try {
    // This mesh's own data goes when the new one is in place: until then the
    // scene holds both, so its room for the new one is what is left beside it.
    std::vector<std::uint8_t> data = load.ReadFile(native, "model", load.limits().modelFileBytes);
    auto file = std::make_unique<Held>(load, rm::SceneUsage{data.capacity()});
    load.Poll();

    const rm::SceneUsage room = load.Remaining();
    xfile::Limits limits;
    limits.bytes = room.bytes;
    limits.triangles = room.triangles;
    limits.vertices = room.vertices;
    limits.materials = room.materials;
    limits.references = room.references;
    limits.poll = [&load] { load.Poll(); };
    xfile::Mesh mesh;
    try {
      mesh = xfile::Parse(data, limits);
    } catch (const xfile::XFileError& e) {
      throw bad(e.what());
    } catch (const std::bad_alloc&) {
      throw bad("there is not enough memory to read it");
    }
    // What the read held at its peak, beside the file, shows in the
    // scene's figures (it was bounded by what was left).
    load.Take({mesh.readBytes}, badFile);
    load.Give({mesh.readBytes});
    data = {};
    file.reset();
    Held parsed{load, {}};
    load.Take({MeshBytes(mesh)}, badFile);
    parsed.u.bytes = MeshBytes(mesh);

    const std::size_t nv = mesh.positions.size();
    const std::size_t nt = mesh.indices.size() / 3;
    if (mesh.indices.size() % 3 != 0) throw bad("index count is not a multiple of three");
    if (mesh.normals.size() != nv) throw bad("normal count differs from the vertex count");
    if (!mesh.texcoords.empty() && mesh.texcoords.size() != nv)
      throw bad("texture coordinate count differs from the vertex count");
    for (std::uint32_t i : mesh.indices)
      if (i >= nv) throw bad("vertex index out of range");
    if (mesh.materials.empty()) mesh.materials.emplace_back();
    const std::size_t nm = mesh.materials.size();
    const bool perFace = mesh.faceMaterials.size() == nt;
    if (perFace)
      for (std::uint32_t m : mesh.faceMaterials)
        if (m >= nm) throw bad("material index out of range");
    auto materialOf = [&](std::size_t t) { return perFace ? mesh.faceMaterials[t] : 0u; };

    // One vertex range per material, in one pass over the faces: the faces
    // are ordered by material (a counting sort, keeping the file's order
    // within a material), then each material's vertices are copied once,
    // so a vertex used by two materials is copied for each.
    std::vector<std::uint32_t> firstFace(nm + 1, 0);
    for (std::size_t t = 0; t < nt; ++t) ++firstFace[materialOf(t) + 1];
    for (std::size_t m = 0; m < nm; ++m) firstFace[m + 1] += firstFace[m];
    std::vector<std::uint32_t> order(nt);
    {
      std::vector<std::uint32_t> next(firstFace.begin(), firstFace.end() - 1);
      for (std::size_t t = 0; t < nt; ++t) order[next[materialOf(t)]++] = static_cast<std::uint32_t>(t);
    }
    // The vertex count of each material's range, so every array is made once.
    std::vector<std::uint32_t> stamp(nv, 0);  // material + 1 that last took the vertex
    std::size_t outVertices = 0;
    for (std::size_t m = 0; m < nm; ++m) {
      for (std::uint32_t f = firstFace[m]; f < firstFace[m + 1]; ++f) {
        for (int k = 0; k < 3; ++k) {
          const std::uint32_t v = mesh.indices[std::size_t(order[f]) * 3 + k];
          if (stamp[v] != m + 1) {
            stamp[v] = static_cast<std::uint32_t>(m + 1);
            ++outVertices;
          }
        }
      }
    }
    const bool withUv = !mesh.texcoords.empty();
    const std::uint64_t vertexBytes = sizeof(std::array<float, 3>) * 2 + (withUv ? sizeof(std::array<float, 2>) : 0);
    // Kept: the mesh's arrays, and what the devices hold to draw it.
    const rm::DeviceKeep& device = load.deviceKeep();
    const rm::SceneUsage kept{outVertices * vertexBytes + nt * 3 * sizeof(std::uint32_t) +
                                  nm * (sizeof(RMMaterial) + sizeof(RMMeshGroup)) +
                                  nt * std::uint64_t(device.meshBytesPerTriangle) +
                                  outVertices * std::uint64_t(device.meshBytesPerVertex),
                              nt, outVertices, mesh.materials.size(), mesh.references};
    // The grouping's own scratch: the face order, the counts and the remap.
    const rm::SceneUsage scratch{(nt + 2 * nm + 2 * nv) * sizeof(std::uint32_t)};
    load.Take(scratch, badFile);
    Held scratchHeld{load, scratch};
    load.Take(kept, badFile);
    Held keptHeld{load, kept};

    // Materials, with their textures read from the model's folder (each
    // file once per scene).
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(native).parent_path();
    std::vector<RMMaterial> materials;
    materials.reserve(nm);
    for (const xfile::Material& xm : mesh.materials) {
      RMMaterial m;
      m.diffuse = xm.diffuse;
      m.power = xm.power;
      m.specular = xm.specular;
      m.emissive = xm.emissive;
      if (!xm.textureFile.empty()) {
        fs::path file = NativePath(xm.textureFile);
        if (file.is_relative()) file = folder / file;
        try {
          m.texture = load.Texture(file.string());
        } catch (const rm::BudgetError& e) {
          throw bad(e.what());  // the scene has no room for it: the model is too big
        } catch (const DxError&) {
          // A texture that is missing or not a bitmap we read leaves the
          // material untextured; the model itself is still good.
        }
      }
      materials.push_back(std::move(m));
      load.Poll();
    }

    std::vector<std::array<float, 3>> positions, normals;
    std::vector<std::array<float, 2>> texcoords;
    positions.reserve(outVertices);
    normals.reserve(outVertices);
    if (withUv) texcoords.reserve(outVertices);
    std::vector<RMMeshGroup> groups;
    std::vector<std::uint32_t> remap(nv);
    std::fill(stamp.begin(), stamp.end(), 0u);
    for (std::uint32_t mi = 0; mi < nm; ++mi) {
      if (firstFace[mi] == firstFace[mi + 1]) continue;  // a material without faces has no group
      RMMeshGroup g;
      g.material = mi;
      g.firstVertex = static_cast<std::uint32_t>(positions.size());
      g.indices.reserve(std::size_t(firstFace[mi + 1] - firstFace[mi]) * 3);
      for (std::uint32_t f = firstFace[mi]; f < firstFace[mi + 1]; ++f) {
        if ((f & 0xFFFF) == 0) load.Poll();
        for (int k = 0; k < 3; ++k) {
          const std::uint32_t v = mesh.indices[std::size_t(order[f]) * 3 + k];
          if (stamp[v] != mi + 1) {
            stamp[v] = mi + 1;
            remap[v] = static_cast<std::uint32_t>(positions.size());
            positions.push_back(mesh.positions[v]);
            normals.push_back(mesh.normals[v]);
            if (withUv) texcoords.push_back(mesh.texcoords[v]);
          }
          g.indices.push_back(remap[v]);
        }
      }
      g.vertexCount = static_cast<std::uint32_t>(positions.size()) - g.firstVertex;
      groups.push_back(std::move(g));
    }

    // The new mesh replaces the old one, and its share of the budget the old one's.
    scene_->Give({chargedBytes_, chargedTriangles_, chargedVertices_, chargedMaterials_,
                  chargedReferences_});
    chargedBytes_ = kept.bytes;
    chargedTriangles_ = kept.triangles;
    chargedVertices_ = kept.vertices;
    chargedMaterials_ = kept.materials;
    chargedReferences_ = kept.references;
    keptHeld.u = {};
    positions_ = std::move(positions);
    normals_ = std::move(normals);
    texcoords_ = std::move(texcoords);
    materials_ = std::move(materials);
    groups_ = std::move(groups);
    ++revision_;
  } catch (const rm::LoadAbandoned&) {
    // The run is ending: the mesh stays as it was.
  }
}

void Direct3DRMMeshBuilder3::ScaleMesh(float sx, float sy, float sz) {
  rm::Log(platform_, "MeshBuilder3", "ScaleMesh", double(sx), double(sy), double(sz));
  if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sz))
    throw DxError(D3DRMERR_BADVALUE, "ScaleMesh: a scale factor is not finite");
  for (auto& p : positions_) {
    p[0] *= sx;
    p[1] *= sy;
    p[2] *= sz;
  }
  // Normals go by the inverse scale; the cofactors (sy*sz, sx*sz, sx*sy)
  // give its direction without dividing by a zero factor.
  double det = double(sx) * sy * sz;
  double sign = det < 0 ? -1.0 : 1.0;
  double cx = sign * sy * sz, cy = sign * sx * sz, cz = sign * sx * sy;
  for (auto& n : normals_) {
    double x = n[0] * cx, y = n[1] * cy, z = n[2] * cz;
    double len = std::sqrt(x * x + y * y + z * z);
    if (len > 0 && std::isfinite(len)) n = {float(x / len), float(y / len), float(z / len)};
  }
  // A mirroring scale turns the winding over; swap it back so the outside
  // stays the front.
  if (det < 0)
    for (auto& g : groups_)
      for (std::size_t i = 0; i + 2 < g.indices.size(); i += 3) std::swap(g.indices[i + 1], g.indices[i + 2]);
  ++revision_;
}

void Direct3DRMMeshBuilder3::SetColorRGB(float r, float g, float b) {
  rm::Log(platform_, "MeshBuilder3", "SetColorRGB", double(r), double(g), double(b));
  auto clamp = [](float v) { return std::isnan(v) ? 0.0f : std::fmin(std::fmax(v, 0.0f), 1.0f); };
  for (auto& m : materials_) {
    m.diffuse[0] = clamp(r);
    m.diffuse[1] = clamp(g);
    m.diffuse[2] = clamp(b);
  }
  ++revision_;
}

void Direct3DRMMeshBuilder3::SetQuality(std::int32_t quality) {
  rm::Log(platform_, "MeshBuilder3", "SetQuality", int(quality));
  quality_ = quality;
  qualitySet_ = true;
  ++revision_;
}

void Direct3DRMMeshBuilder3::SetTexture(const std::shared_ptr<Direct3DRMTexture3>& texture) {
  rm::Log(platform_, "MeshBuilder3", "SetTexture", rm::Ref(texture, "Texture3"));
  for (auto& m : materials_) m.texture = texture;
  ++revision_;
}

}  // namespace fw
