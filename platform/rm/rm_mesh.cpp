// Mesh builders and textures: reading .x models and bitmaps from files,
// splitting a model into one vertex range per material, and the edits the
// system makes (scale, colour, quality, texture).
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/bmp/bmp.h"
#include "platform/rm/d3drm.h"
#include "platform/rm/rm_internal.h"
#include "platform/xfile/xfile.h"

namespace fw {

namespace {

// Files larger than this are refused before they are read into memory.
constexpr std::uintmax_t kMaxFileBytes = 512u << 20;

std::uint64_t NextId() {
  static std::atomic<std::uint64_t> next{1};  // process-wide identity for renderer caches
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& native, bool& tooLarge) {
  namespace fs = std::filesystem;
  tooLarge = false;
  std::error_code ec;
  if (!fs::is_regular_file(native, ec)) return std::nullopt;
  std::uintmax_t size = fs::file_size(native, ec);
  if (ec) return std::nullopt;
  if (size > kMaxFileBytes) {
    tooLarge = true;
    return std::nullopt;
  }
  std::ifstream in(native, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size)))
    return std::nullopt;
  return data;
}

std::shared_ptr<Direct3DRMTexture3> ReadTexture(const std::string& path) {
  std::string native = NativePath(path);
  bool tooLarge = false;
  auto data = ReadFile(native, tooLarge);
  if (tooLarge) throw DxError(D3DRMERR_BADFILE, "bad bitmap file " + native + ": file too large");
  if (!data) throw DxError(D3DRMERR_FILENOTFOUND, "cannot open bitmap file: " + native);
  bmp::Image img;
  try {
    img = bmp::Decode(*data);
  } catch (const std::exception& e) {
    throw DxError(D3DRMERR_BADFILE, "bad bitmap file " + native + ": " + e.what());
  }
  if (img.width <= 0 || img.height <= 0 ||
      img.texels.size() != std::size_t(img.width) * std::size_t(img.height))
    throw DxError(D3DRMERR_BADFILE, "bad bitmap file " + native + ": no picture in it");
  return std::make_shared<Direct3DRMTexture3>(native, img.width, img.height,
                                              std::move(img.texels), img.hasAlpha);
}

}  // namespace

std::string NativePath(const std::string& path) {
  std::string s = path;
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// ---------------------------------------------------------------- textures

Direct3DRMTexture3::Direct3DRMTexture3(std::string name, std::int32_t width, std::int32_t height,
                                       std::vector<std::uint32_t> texels, bool hasAlpha)
    : name_(std::move(name)), width_(width), height_(height), texels_(std::move(texels)),
      hasAlpha_(hasAlpha), id_(NextId()) {
  if (width_ <= 0 || height_ <= 0 ||
      texels_.size() != std::size_t(width_) * std::size_t(height_))
    throw DxError(D3DRMERR_BADVALUE, "texture " + name_ + ": size does not match its texels");
}

std::shared_ptr<Direct3DRMTexture3> Direct3DRM3::LoadTexture(const std::string& path) {
  rm::Log(platform_, "Direct3DRM3", "LoadTexture", path);
  return ReadTexture(path);
}

// ------------------------------------------------------------ mesh builder

Direct3DRMMeshBuilder3::Direct3DRMMeshBuilder3(PlatformPtr platform)
    : platform_(std::move(platform)), id_(NextId()) {}

void Direct3DRMMeshBuilder3::LoadFromFile(const std::string& path, std::int16_t id,
                                          std::int32_t flags, const void* textureCallback,
                                          const void* userArg) {
  rm::Log(platform_, "MeshBuilder3", "LoadFromFile", path, int(id), int(flags),
                            rm::Ref(textureCallback, "callback"), rm::Ref(userArg, "arg"));
  if (flags != D3DRMLOAD_FROMFILE)
    throw DxError(D3DRMERR_BADVALUE, "LoadFromFile: only loading from a file is supported");
  std::string native = NativePath(path);
  bool tooLarge = false;
  auto data = ReadFile(native, tooLarge);
  if (tooLarge) throw DxError(D3DRMERR_BADFILE, "bad model file " + native + ": file too large");
  if (!data) throw DxError(D3DRMERR_FILENOTFOUND, "cannot open model file: " + native);
  xfile::Mesh mesh;
  try {
    mesh = xfile::Parse(*data);
  } catch (const std::exception& e) {
    throw DxError(D3DRMERR_BADFILE, "bad model file " + native + ": " + e.what());
  }
  auto bad = [&](const std::string& why) {
    return DxError(D3DRMERR_BADFILE, "bad model file " + native + ": " + why);
  };
  const std::size_t nv = mesh.positions.size();
  const std::size_t nt = mesh.indices.size() / 3;
  if (mesh.indices.size() % 3 != 0) throw bad("index count is not a multiple of three");
  if (mesh.normals.size() != nv) throw bad("normal count differs from the vertex count");
  if (!mesh.texcoords.empty() && mesh.texcoords.size() != nv)
    throw bad("texture coordinate count differs from the vertex count");
  for (std::uint32_t i : mesh.indices)
    if (i >= nv) throw bad("vertex index out of range");
  if (mesh.materials.empty()) mesh.materials.emplace_back();
  const bool perFace = mesh.faceMaterials.size() == nt;
  for (std::uint32_t m : mesh.faceMaterials)
    if (perFace && m >= mesh.materials.size()) throw bad("material index out of range");

  // Materials, with their textures read from the model's folder.
  namespace fs = std::filesystem;
  fs::path folder = fs::path(native).parent_path();
  std::map<std::string, std::shared_ptr<Direct3DRMTexture3>> textures;
  std::vector<RMMaterial> materials;
  for (const xfile::Material& xm : mesh.materials) {
    RMMaterial m;
    m.diffuse = xm.diffuse;
    m.power = xm.power;
    m.specular = xm.specular;
    m.emissive = xm.emissive;
    if (!xm.textureFile.empty()) {
      fs::path file = NativePath(xm.textureFile);
      if (file.is_relative()) file = folder / file;
      auto [it, fresh] = textures.try_emplace(file.string());
      if (fresh) {
        try {
          it->second = ReadTexture(file.string());
        } catch (const DxError&) {
          // A texture that is missing or not a bitmap we read leaves the
          // material untextured; the model itself is still good.
        }
      }
      m.texture = it->second;
    }
    materials.push_back(std::move(m));
  }

  // One vertex range per material: a vertex used by two materials is copied.
  std::vector<std::array<float, 3>> positions, normals;
  std::vector<std::array<float, 2>> texcoords;
  std::vector<RMMeshGroup> groups;
  positions.reserve(nv);
  normals.reserve(nv);
  if (!mesh.texcoords.empty()) texcoords.reserve(nv);
  std::vector<std::uint32_t> remap(nv);
  std::vector<std::uint32_t> stamp(nv, 0);
  for (std::uint32_t mi = 0; mi < materials.size(); ++mi) {
    RMMeshGroup g;
    g.material = mi;
    g.firstVertex = static_cast<std::uint32_t>(positions.size());
    for (std::size_t t = 0; t < nt; ++t) {
      if ((perFace ? mesh.faceMaterials[t] : 0u) != mi) continue;
      for (int k = 0; k < 3; ++k) {
        std::uint32_t v = mesh.indices[t * 3 + k];
        if (stamp[v] != mi + 1) {
          stamp[v] = mi + 1;
          remap[v] = static_cast<std::uint32_t>(positions.size());
          positions.push_back(mesh.positions[v]);
          normals.push_back(mesh.normals[v]);
          if (!mesh.texcoords.empty()) texcoords.push_back(mesh.texcoords[v]);
        }
        g.indices.push_back(remap[v]);
      }
    }
    g.vertexCount = static_cast<std::uint32_t>(positions.size()) - g.firstVertex;
    if (!g.indices.empty()) groups.push_back(std::move(g));
  }

  positions_ = std::move(positions);
  normals_ = std::move(normals);
  texcoords_ = std::move(texcoords);
  materials_ = std::move(materials);
  groups_ = std::move(groups);
  ++revision_;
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
