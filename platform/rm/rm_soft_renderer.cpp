// SOFTWARE DEVICE RENDERER: lights and projects each mesh's vertices on the
// CPU and hands the triangles to our rasterizer (fw::soft::RasterContext,
// one per device, worker threads = hardware threads unless the platform
// says otherwise).
// LIMITATIONS: solid fill only (point and wireframe fill draw solid);
// Phong shading is drawn as Gouraud; no mipmaps (texture qualities other
// than linear filter nearest).
// DEPENDENCIES: platform/soft; the formulas are documented in
// docs/architecture.md, "Retained mode and rendering".
#include "platform/rm/rm_soft_renderer.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>

#include "platform/soft/soft_raster.h"

namespace fw {

namespace {

struct Lit {
  float r, g, b, a, sr, sg, sb;
};

float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Lighting of one point (camera space) with unit normal n.
inline Lit LightPoint(float px, float py, float pz, float nx, float ny, float nz,
                      const RMMaterial& m, std::span<const RMPointLight> lights,
                      const std::array<float, 3>& ambient) {
  float r = m.emissive[0] + ambient[0] * m.diffuse[0];
  float g = m.emissive[1] + ambient[1] * m.diffuse[1];
  float b = m.emissive[2] + ambient[2] * m.diffuse[2];
  float sr = 0, sg = 0, sb = 0;
  const bool specular = m.power > 0;
  float vx = 0, vy = 0, vz = 0;
  if (specular) {
    float len = std::sqrt(px * px + py * py + pz * pz);
    if (len > 0) vx = -px / len, vy = -py / len, vz = -pz / len;
  }
  for (const RMPointLight& l : lights) {
    float lx = l.position[0] - px, ly = l.position[1] - py, lz = l.position[2] - pz;
    float len = std::sqrt(lx * lx + ly * ly + lz * lz);
    if (!(len > 0)) continue;  // the light sits on the point: no direction
    float inv = 1.0f / len;
    lx *= inv, ly *= inv, lz *= inv;
    float ndl = nx * lx + ny * ly + nz * lz;
    if (ndl > 0) {
      r += m.diffuse[0] * l.color[0] * ndl;
      g += m.diffuse[1] * l.color[1] * ndl;
      b += m.diffuse[2] * l.color[2] * ndl;
    }
    if (specular) {
      float hx = lx + vx, hy = ly + vy, hz = lz + vz;
      float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
      if (hl > 0) {
        float ndh = (nx * hx + ny * hy + nz * hz) / hl;
        if (ndh > 0) {
          float s = std::pow(ndh, m.power);
          sr += m.specular[0] * l.color[0] * s;
          sg += m.specular[1] * l.color[1] * s;
          sb += m.specular[2] * l.color[2] * s;
        }
      }
    }
  }
  return {Clamp01(r), Clamp01(g), Clamp01(b), Clamp01(m.diffuse[3]),
          Clamp01(sr), Clamp01(sg), Clamp01(sb)};
}

std::uint32_t Pack(const std::array<float, 3>& c) {
  auto ch = [](float v) { return std::uint32_t(std::lround(Clamp01(v) * 255.0f)); };
  return (ch(c[0]) << 16) | (ch(c[1]) << 8) | ch(c[2]);
}

class SoftRenderer final : public RMRenderer {
 public:
  explicit SoftRenderer(int threads) : ctx_(threads) {}

  void Clear(const PixelView& target, std::int32_t x, std::int32_t y, std::int32_t w,
             std::int32_t h, std::int32_t flags, std::array<float, 3> background) override {
    ctx_.Begin(target, x, y, w, h);
    ctx_.Clear((flags & D3DRMCLEAR_TARGET) != 0, Pack(background),
               (flags & D3DRMCLEAR_ZBUFFER) != 0);
    ctx_.End();
  }

  void Render(const PixelView& target, const RMFrameSetup& setup) override;

 private:
  // What a mesh needs beyond its own arrays, rebuilt when its revision changes.
  struct GroupCache {
    std::vector<std::uint32_t> indices;  // relative to the group's first vertex
    soft::Texture texture;               // points into the material's texture
    bool textured = false;
  };
  struct MeshCache {
    std::uint64_t revision = ~std::uint64_t{0};
    std::uint64_t lastFrame = 0;
    std::vector<GroupCache> groups;
  };

  MeshCache& Prepare(const Direct3DRMMeshBuilder3& mesh);
  void DrawGroup(const Direct3DRMMeshBuilder3& mesh, const RMMeshGroup& group,
                 const GroupCache& cache, const Matrix4& toCamera, const RMFrameSetup& setup,
                 bool lit, bool flat, bool blend);

  soft::RasterContext ctx_;
  std::unordered_map<std::uint64_t, MeshCache> cache_;  // by mesh id
  std::vector<soft::Vertex> vertices_;                 // scratch, grows to the largest group
  std::vector<soft::Vertex> flatVertices_;             // scratch for lit flat shading
  std::vector<std::uint32_t> flatIndices_;
  std::uint64_t frame_ = 0;
};

SoftRenderer::MeshCache& SoftRenderer::Prepare(const Direct3DRMMeshBuilder3& mesh) {
  MeshCache& c = cache_[mesh.id()];
  c.lastFrame = frame_;
  if (c.revision == mesh.revision()) return c;
  c.revision = mesh.revision();
  c.groups.resize(mesh.groups().size());
  for (std::size_t i = 0; i < mesh.groups().size(); ++i) {
    const RMMeshGroup& g = mesh.groups()[i];
    GroupCache& gc = c.groups[i];
    gc.indices.resize(g.indices.size());
    for (std::size_t k = 0; k < g.indices.size(); ++k) gc.indices[k] = g.indices[k] - g.firstVertex;
    const auto& tex = mesh.materials()[g.material].texture;
    gc.textured = tex != nullptr;
    gc.texture = {};
    if (tex) gc.texture = {tex->texels().data(), tex->width(), tex->height(), tex->hasAlpha()};
  }
  return c;
}

void SoftRenderer::DrawGroup(const Direct3DRMMeshBuilder3& mesh, const RMMeshGroup& g,
                             const GroupCache& gc, const Matrix4& toCamera,
                             const RMFrameSetup& s, bool lit, bool flat, bool blend) {
  const RMMaterial& mat = mesh.materials()[g.material];
  const std::size_t n = g.vertexCount;
  if (vertices_.size() < n) vertices_.resize(n);
  const auto* pos = mesh.positions().data() + g.firstVertex;
  const auto* nrm = mesh.normals().data() + g.firstVertex;
  const bool hasUv = !mesh.texcoords().empty();
  const auto* uv = hasUv ? mesh.texcoords().data() + g.firstVertex : nullptr;
  const auto& m = toCamera.m;
  // Normals go by the inverse transpose; frames are rigid, but a reference
  // frame's transform need not be.
  const Matrix4 inv = AffineInverse(toCamera);
  const auto& q = inv.m;  // n' = n * transpose(inverse): n'_j = sum_k n_k * q[j*4+k]
  const float aspect = float(s.width) / float(s.height);
  const float sx = 1.0f / (s.tanHalfFovY * aspect), sy = 1.0f / s.tanHalfFovY;
  const float zs = s.back / (s.back - s.front), front = s.front;
  const std::span<const RMPointLight> lights(s.lights);
  const Lit unlit{Clamp01(mat.diffuse[0]), Clamp01(mat.diffuse[1]), Clamp01(mat.diffuse[2]),
                  Clamp01(mat.diffuse[3]), 0, 0, 0};
  const bool perVertex = lit && !flat;

  soft::Vertex* out = vertices_.data();
  for (std::size_t i = 0; i < n; ++i) {
    const float x = pos[i][0], y = pos[i][1], z = pos[i][2];
    const float px = x * m[0] + y * m[4] + z * m[8] + m[12];
    const float py = x * m[1] + y * m[5] + z * m[9] + m[13];
    const float pz = x * m[2] + y * m[6] + z * m[10] + m[14];
    soft::Vertex& v = out[i];
    v.x = px * sx;
    v.y = py * sy;
    v.z = (pz - front) * zs;
    v.w = pz;
    v.u = uv ? uv[i][0] : 0.0f;
    v.v = uv ? uv[i][1] : 0.0f;
    Lit c = unlit;
    if (perVertex) {
      const float a = nrm[i][0], b = nrm[i][1], cz = nrm[i][2];
      float nx = a * q[0] + b * q[1] + cz * q[2];
      float ny = a * q[4] + b * q[5] + cz * q[6];
      float nz = a * q[8] + b * q[9] + cz * q[10];
      const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
      if (len > 0) {
        const float il = 1.0f / len;
        nx *= il, ny *= il, nz *= il;
      }
      c = LightPoint(px, py, pz, nx, ny, nz, mat, lights, s.ambient);
    }
    v.r = c.r, v.g = c.g, v.b = c.b, v.a = c.a;
    v.sr = c.sr, v.sg = c.sg, v.sb = c.sb;
  }

  soft::DrawState state;
  state.texture = gc.textured ? &gc.texture : nullptr;
  state.bilinear = s.textureQuality == D3DRMTEXTURE_LINEAR;
  state.blend = blend;
  state.depthWrite = !blend;  // see-through faces do not hide what lies behind them
  state.cullBack = true;

  if (!(lit && flat)) {
    ctx_.DrawTriangles(std::span<const soft::Vertex>(out, n), gc.indices, state);
    return;
  }
  // Lit flat: one colour per face, lit at its centre with the mean of its
  // vertex normals; each face gets vertices of its own.
  const std::size_t corners = gc.indices.size();
  if (flatVertices_.size() < corners) flatVertices_.resize(corners);
  if (flatIndices_.size() < corners) {
    std::size_t old = flatIndices_.size();
    flatIndices_.resize(corners);
    for (std::size_t k = old; k < corners; ++k) flatIndices_[k] = std::uint32_t(k);
  }
  for (std::size_t t = 0; t + 2 < corners; t += 3) {
    float cx = 0, cy = 0, cz = 0, nx = 0, ny = 0, nz = 0;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t vi = gc.indices[t + k];
      const soft::Vertex& v = out[vi];
      cx += v.x / sx, cy += v.y / sy, cz += v.w;
      const float a = nrm[vi][0], b = nrm[vi][1], c = nrm[vi][2];
      nx += a * q[0] + b * q[1] + c * q[2];
      ny += a * q[4] + b * q[5] + c * q[6];
      nz += a * q[8] + b * q[9] + c * q[10];
    }
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len > 0) nx /= len, ny /= len, nz /= len;
    const Lit c = LightPoint(cx / 3, cy / 3, cz / 3, nx, ny, nz, mat, lights, s.ambient);
    for (int k = 0; k < 3; ++k) {
      soft::Vertex v = out[gc.indices[t + k]];
      v.r = c.r, v.g = c.g, v.b = c.b, v.a = c.a;
      v.sr = c.sr, v.sg = c.sg, v.sb = c.sb;
      flatVertices_[t + k] = v;
    }
  }
  ctx_.DrawTriangles(std::span<const soft::Vertex>(flatVertices_.data(), corners),
                     std::span<const std::uint32_t>(flatIndices_.data(), corners), state);
}

void SoftRenderer::Render(const PixelView& target, const RMFrameSetup& s) {
  ++frame_;
  ctx_.Begin(target, s.x, s.y, s.width, s.height);
  const bool blendMode = (s.renderMode & D3DRMRENDERMODE_BLENDEDTRANSPARENCY) != 0;
  // Opaque faces first, then see-through ones over them.
  for (int pass = 0; pass < 2; ++pass) {
    for (const RMDrawItem& item : s.items) {
      const Direct3DRMMeshBuilder3& mesh = *item.mesh;
      MeshCache& cache = Prepare(mesh);
      const std::int32_t quality = EffectiveQuality(mesh, s.quality);
      const bool lit = QualityLit(quality), flat = QualityFlat(quality);
      for (std::size_t gi = 0; gi < mesh.groups().size(); ++gi) {
        const RMMeshGroup& g = mesh.groups()[gi];
        const RMMaterial& mat = mesh.materials()[g.material];
        const bool blend =
            blendMode && (mat.diffuse[3] < 1.0f || (mat.texture && mat.texture->hasAlpha()));
        if (blend != (pass == 1)) continue;
        DrawGroup(mesh, g, cache.groups[gi], item.modelToCamera, s, lit, flat, blend);
      }
    }
  }
  ctx_.End();
  // Forget meshes that were not drawn this frame.
  for (auto it = cache_.begin(); it != cache_.end();)
    it = it->second.lastFrame == frame_ ? std::next(it) : cache_.erase(it);
}

}  // namespace

std::unique_ptr<RMRenderer> MakeSoftRenderer(int threads) {
  return std::make_unique<SoftRenderer>(threads);
}

}  // namespace fw
