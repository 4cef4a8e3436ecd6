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

// A point light with the material folded in: D * C and S * C.
struct LightTerm {
  float x, y, z;
  float dr, dg, db;
  float sr, sg, sb;
};

// Lighting of one point (camera space) with unit normal n; `base` is
// E + A * D.
inline Lit LightPoint(float px, float py, float pz, float nx, float ny, float nz,
                      const std::array<float, 3>& base, float alpha, float power,
                      std::span<const LightTerm> lights) {
  float r = base[0], g = base[1], b = base[2];
  float sr = 0, sg = 0, sb = 0;
  const bool specular = power > 0;
  float vx = 0, vy = 0, vz = 0;
  if (specular) {
    const float len = std::sqrt(px * px + py * py + pz * pz);
    if (len > 0) {
      const float inv = -1.0f / len;
      vx = px * inv, vy = py * inv, vz = pz * inv;
    }
  }
  for (const LightTerm& l : lights) {
    float lx = l.x - px, ly = l.y - py, lz = l.z - pz;
    const float len = std::sqrt(lx * lx + ly * ly + lz * lz);
    if (!(len > 0)) continue;  // the light sits on the point: no direction
    const float inv = 1.0f / len;
    lx *= inv, ly *= inv, lz *= inv;
    const float ndl = nx * lx + ny * ly + nz * lz;
    if (ndl > 0) {
      r += l.dr * ndl;
      g += l.dg * ndl;
      b += l.db * ndl;
    }
    if (specular) {
      const float hx = lx + vx, hy = ly + vy, hz = lz + vz;
      const float dot = nx * hx + ny * hy + nz * hz;
      if (dot > 0) {
        const float ndh = dot / std::sqrt(hx * hx + hy * hy + hz * hz);  // |H| > 0 when dot > 0
        const float k = std::pow(ndh, power);
        sr += l.sr * k;
        sg += l.sg * k;
        sb += l.sb * k;
      }
    }
  }
  return {Clamp01(r), Clamp01(g), Clamp01(b), Clamp01(alpha), Clamp01(sr), Clamp01(sg), Clamp01(sb)};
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
  // Scratch arrays; they grow to the largest group once.
  std::vector<soft::Vertex> vertices_;
  std::vector<std::array<float, 3>> camera_;  // camera-space positions
  std::vector<std::uint8_t> used_;            // vertex belongs to a front face
  std::vector<std::uint32_t> front_;          // indices of the front faces
  std::vector<LightTerm> lightTerms_;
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
  if (vertices_.size() < n) {
    vertices_.resize(n);
    camera_.resize(n);
    used_.resize(n);
  }
  const auto* pos = mesh.positions().data() + g.firstVertex;
  const auto* nrm = mesh.normals().data() + g.firstVertex;
  const auto* uv = mesh.texcoords().empty() ? nullptr : mesh.texcoords().data() + g.firstVertex;
  const auto& m = toCamera.m;
  const float aspect = float(s.width) / float(s.height);
  const float sx = 1.0f / (s.tanHalfFovY * aspect), sy = 1.0f / s.tanHalfFovY;
  const float zs = s.back / (s.back - s.front), front = s.front;

  // 1. Positions to camera and clip space.
  soft::Vertex* out = vertices_.data();
  std::array<float, 3>* cam = camera_.data();
  for (std::size_t i = 0; i < n; ++i) {
    const float x = pos[i][0], y = pos[i][1], z = pos[i][2];
    const float px = x * m[0] + y * m[4] + z * m[8] + m[12];
    const float py = x * m[1] + y * m[5] + z * m[9] + m[13];
    const float pz = x * m[2] + y * m[6] + z * m[10] + m[14];
    cam[i] = {px, py, pz};
    soft::Vertex& v = out[i];
    v.x = px * sx;
    v.y = py * sy;
    v.z = (pz - front) * zs;
    v.w = pz;
    v.u = uv ? uv[i][0] : 0.0f;
    v.v = uv ? uv[i][1] : 0.0f;
  }

  // 2. Faces turned away from the camera are dropped here, before they are
  // lit or set up: a face is a front face when cross(b - a, c - a) points
  // toward the eye (clockwise on the screen). Only clear back faces go;
  // edge-on ones are left to the rasterizer's own test.
  const std::size_t corners = gc.indices.size();
  if (front_.size() < corners) front_.resize(corners);
  std::fill(used_.begin(), used_.begin() + std::ptrdiff_t(n), std::uint8_t{0});
  std::size_t kept = 0;
  for (std::size_t t = 0; t + 2 < corners; t += 3) {
    const std::uint32_t ia = gc.indices[t], ib = gc.indices[t + 1], ic = gc.indices[t + 2];
    const auto& a = cam[ia];
    const auto& b = cam[ib];
    const auto& c = cam[ic];
    const float e1x = b[0] - a[0], e1y = b[1] - a[1], e1z = b[2] - a[2];
    const float e2x = c[0] - a[0], e2y = c[1] - a[1], e2z = c[2] - a[2];
    const float fx = e1y * e2z - e1z * e2y, fy = e1z * e2x - e1x * e2z, fz = e1x * e2y - e1y * e2x;
    const float d = fx * a[0] + fy * a[1] + fz * a[2];
    const float scale = (std::fabs(fx) + std::fabs(fy) + std::fabs(fz)) *
                        (std::fabs(a[0]) + std::fabs(a[1]) + std::fabs(a[2]));
    if (d > 1e-4f * scale) continue;  // clearly a back face
    front_[kept++] = ia;
    front_[kept++] = ib;
    front_[kept++] = ic;
    used_[ia] = used_[ib] = used_[ic] = 1;
  }
  if (kept == 0) return;

  // 3. Colours. Material and lights are folded together once per group.
  const std::array<float, 3> base{mat.emissive[0] + s.ambient[0] * mat.diffuse[0],
                                  mat.emissive[1] + s.ambient[1] * mat.diffuse[1],
                                  mat.emissive[2] + s.ambient[2] * mat.diffuse[2]};
  lightTerms_.resize(s.lights.size());
  for (std::size_t i = 0; i < s.lights.size(); ++i) {
    const RMPointLight& l = s.lights[i];
    lightTerms_[i] = {l.position[0],
                      l.position[1],
                      l.position[2],
                      mat.diffuse[0] * l.color[0],
                      mat.diffuse[1] * l.color[1],
                      mat.diffuse[2] * l.color[2],
                      mat.specular[0] * l.color[0],
                      mat.specular[1] * l.color[1],
                      mat.specular[2] * l.color[2]};
  }
  const std::span<const LightTerm> lights(lightTerms_);
  // Normals go by the inverse transpose; frames are rigid, but a
  // reference frame's transform need not be.
  const Matrix4 inv = AffineInverse(toCamera);
  const auto& q = inv.m;  // n'_j = sum_k n_k * q[j*4+k]
  auto normal = [&](std::size_t i, float& nx, float& ny, float& nz) {
    const float a = nrm[i][0], b = nrm[i][1], c = nrm[i][2];
    nx += a * q[0] + b * q[1] + c * q[2];
    ny += a * q[4] + b * q[5] + c * q[6];
    nz += a * q[8] + b * q[9] + c * q[10];
  };
  auto store = [](soft::Vertex& v, const Lit& c) {
    v.r = c.r, v.g = c.g, v.b = c.b, v.a = c.a;
    v.sr = c.sr, v.sg = c.sg, v.sb = c.sb;
  };

  soft::DrawState state;
  state.texture = gc.textured ? &gc.texture : nullptr;
  state.bilinear = s.textureQuality == D3DRMTEXTURE_LINEAR;
  state.blend = blend;
  state.depthWrite = !blend;  // see-through faces do not hide what lies behind them
  state.cullBack = true;

  if (!lit) {
    const Lit c{Clamp01(mat.diffuse[0]), Clamp01(mat.diffuse[1]), Clamp01(mat.diffuse[2]),
                Clamp01(mat.diffuse[3]), 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) store(out[i], c);
  } else if (!flat) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!used_[i]) continue;
      float nx = 0, ny = 0, nz = 0;
      normal(i, nx, ny, nz);
      const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
      if (len > 0) {
        const float il = 1.0f / len;
        nx *= il, ny *= il, nz *= il;
      }
      store(out[i], LightPoint(cam[i][0], cam[i][1], cam[i][2], nx, ny, nz, base, mat.diffuse[3],
                               mat.power, lights));
    }
  } else {
    // Lit flat: one colour per face, lit at its centre with the mean of its
    // vertex normals; each face gets vertices of its own.
    if (flatVertices_.size() < kept) flatVertices_.resize(kept);
    if (flatIndices_.size() < kept) {
      const std::size_t old = flatIndices_.size();
      flatIndices_.resize(kept);
      for (std::size_t k = old; k < kept; ++k) flatIndices_[k] = std::uint32_t(k);
    }
    for (std::size_t t = 0; t + 2 < kept; t += 3) {
      float cx = 0, cy = 0, cz = 0, nx = 0, ny = 0, nz = 0;
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t vi = front_[t + std::size_t(k)];
        cx += cam[vi][0], cy += cam[vi][1], cz += cam[vi][2];
        normal(vi, nx, ny, nz);
      }
      const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
      if (len > 0) nx /= len, ny /= len, nz /= len;
      const Lit c =
          LightPoint(cx / 3, cy / 3, cz / 3, nx, ny, nz, base, mat.diffuse[3], mat.power, lights);
      for (std::size_t k = 0; k < 3; ++k) {
        flatVertices_[t + k] = out[front_[t + k]];
        store(flatVertices_[t + k], c);
      }
    }
    ctx_.DrawTriangles(std::span<const soft::Vertex>(flatVertices_.data(), kept),
                       std::span<const std::uint32_t>(flatIndices_.data(), kept), state);
    return;
  }
  ctx_.DrawTriangles(std::span<const soft::Vertex>(out, n),
                     std::span<const std::uint32_t>(front_.data(), kept), state);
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
