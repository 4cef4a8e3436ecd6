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
#include <atomic>
#include <cmath>
#include <span>
#include <unordered_map>

#include "platform/soft/soft_pool.h"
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
    // The clear stays queued in an open frame: a Render into the same
    // viewport draws over it in the same tile pass, so no pixel is written
    // twice. Begin draws an earlier pending clear first.
    ctx_.Begin(target, x, y, w, h);
    ctx_.Clear((flags & D3DRMCLEAR_TARGET) != 0, Pack(background),
               (flags & D3DRMCLEAR_ZBUFFER) != 0);
    pending_ = {target, x, y, w, h};
    open_ = true;
  }

  void Render(const PixelView& target, const RMFrameSetup& setup) override;

  bool Pending() const override { return open_; }
  void FinishPending(bool draw) override {
    if (!open_) return;
    open_ = false;
    if (draw) {
      ctx_.End();
    } else {
      ctx_.Discard();
    }
  }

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

  // One group of one draw item, in drawing order, with where its vertices
  // and indices go in this frame's arrays.
  struct Unit {
    const Direct3DRMMeshBuilder3* mesh;
    const RMMeshGroup* group;
    const GroupCache* cache;
    Matrix4 toCamera;
    Matrix4 normalMatrix;  // inverse of toCamera: normals go by its transpose
    std::array<float, 3> base;  // emissive + ambient * diffuse
    std::size_t lightBase;      // into lightTerms_
    std::size_t vertexBase;     // into vertices_ / camera_
    std::size_t indexBase;      // into front_, room for all the group's indices
    bool lit, flat, blend;
  };
  // A run of vertices (or triangles) of one unit, done by one job.
  struct Chunk {
    std::uint32_t unit;
    std::uint32_t begin, end;
    std::uint32_t kept = 0;  // triangle chunks: indices written at the run's start
  };

  MeshCache& Prepare(const Direct3DRMMeshBuilder3& mesh);
  void BuildUnits(const RMFrameSetup& setup);
  void TransformChunk(const Chunk& chunk, const RMFrameSetup& setup);
  void CullChunk(Chunk& chunk);
  void LightChunk(const Chunk& chunk, const RMFrameSetup& setup);
  void Submit(std::size_t unit, const RMFrameSetup& setup);

  // The viewport and target of a clear waiting in ctx_'s open frame.
  struct PendingClear {
    PixelView target;
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool Same(const PixelView& t, const RMFrameSetup& s) const {
      return target.data == t.data && target.width == t.width &&
             target.height == t.height && target.pitch == t.pitch &&
             target.format == t.format && x == s.x && y == s.y && w == s.width && h == s.height;
    }
  };

  soft::RasterContext ctx_;
  PendingClear pending_;
  bool open_ = false;  // ctx_ holds a pending clear
  std::unordered_map<std::uint64_t, MeshCache> cache_;  // by mesh id
  // This frame's work; every array keeps its capacity from frame to frame.
  std::vector<Unit> units_;
  std::vector<Chunk> vertexChunks_, triangleChunks_;
  std::vector<std::size_t> firstTriangleChunk_;  // per unit, into triangleChunks_
  std::vector<soft::Vertex> vertices_;            // all units' vertices
  std::vector<std::array<float, 3>> camera_;      // their camera-space positions
  std::vector<std::uint8_t> used_;                // vertex of a front face (set atomically)
  std::vector<std::uint32_t> front_;              // indices of the front faces, per unit
  std::vector<LightTerm> lightTerms_;             // lights with each unit's material
  std::vector<soft::Vertex> flatVertices_;        // lit flat shading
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

// Work is cut into runs of this many vertices or triangles, so that a
// frame of a few large meshes still spreads over every thread.
constexpr std::uint32_t kChunk = 512;

void SoftRenderer::BuildUnits(const RMFrameSetup& s) {
  units_.clear();
  vertexChunks_.clear();
  triangleChunks_.clear();
  firstTriangleChunk_.clear();
  lightTerms_.clear();
  std::size_t vertexCount = 0, indexCount = 0;
  const bool blendMode = (s.renderMode & D3DRMRENDERMODE_BLENDEDTRANSPARENCY) != 0;
  // Opaque faces first, then see-through ones over them.
  for (int pass = 0; pass < 2; ++pass) {
    for (const RMDrawItem& item : s.items) {
      const Direct3DRMMeshBuilder3& mesh = *item.mesh;
      MeshCache& cache = Prepare(mesh);
      const std::int32_t quality = EffectiveQuality(mesh, s.quality);
      const bool lit = QualityLit(quality), flat = QualityFlat(quality);
      const Matrix4 normalMatrix = AffineInverse(item.modelToCamera);
      for (std::size_t gi = 0; gi < mesh.groups().size(); ++gi) {
        const RMMeshGroup& g = mesh.groups()[gi];
        const RMMaterial& mat = mesh.materials()[g.material];
        const bool blend =
            blendMode && (mat.diffuse[3] < 1.0f || (mat.texture && mat.texture->hasAlpha()));
        if (blend != (pass == 1) || g.vertexCount == 0 || g.indices.size() < 3) continue;
        const auto u = static_cast<std::uint32_t>(units_.size());
        const std::array<float, 3> base{mat.emissive[0] + s.ambient[0] * mat.diffuse[0],
                                        mat.emissive[1] + s.ambient[1] * mat.diffuse[1],
                                        mat.emissive[2] + s.ambient[2] * mat.diffuse[2]};
        units_.push_back({&mesh, &g, &cache.groups[gi], item.modelToCamera, normalMatrix, base,
                          lightTerms_.size(), vertexCount, indexCount, lit, flat, blend});
        // The material is folded into each light once per unit.
        for (const RMPointLight& l : s.lights)
          lightTerms_.push_back({l.position[0], l.position[1], l.position[2],
                                 mat.diffuse[0] * l.color[0], mat.diffuse[1] * l.color[1],
                                 mat.diffuse[2] * l.color[2], mat.specular[0] * l.color[0],
                                 mat.specular[1] * l.color[1], mat.specular[2] * l.color[2]});
        for (std::uint32_t b = 0; b < g.vertexCount; b += kChunk)
          vertexChunks_.push_back({u, b, std::min(g.vertexCount, b + kChunk)});
        firstTriangleChunk_.push_back(triangleChunks_.size());
        const auto triangles = static_cast<std::uint32_t>(g.indices.size() / 3);
        for (std::uint32_t b = 0; b < triangles; b += kChunk)
          triangleChunks_.push_back({u, b, std::min(triangles, b + kChunk)});
        vertexCount += g.vertexCount;
        indexCount += std::size_t{triangles} * 3;
      }
    }
  }
  firstTriangleChunk_.push_back(triangleChunks_.size());
  if (vertices_.size() < vertexCount) {
    vertices_.resize(vertexCount);
    camera_.resize(vertexCount);
    used_.resize(vertexCount);
  }
  if (front_.size() < indexCount) front_.resize(indexCount);
}

// Positions to camera and clip space, and the material's colour; lit
// vertices get theirs once the faces are known.
void SoftRenderer::TransformChunk(const Chunk& c, const RMFrameSetup& s) {
  const Unit& u = units_[c.unit];
  const Direct3DRMMeshBuilder3& mesh = *u.mesh;
  const RMMaterial& mat = mesh.materials()[u.group->material];
  const std::size_t first = u.group->firstVertex;
  const auto* pos = mesh.positions().data() + first;
  const auto* uv = mesh.texcoords().empty() ? nullptr : mesh.texcoords().data() + first;
  const auto& m = u.toCamera.m;
  const float aspect = float(s.width) / float(s.height);
  const float sx = 1.0f / (s.tanHalfFovY * aspect), sy = 1.0f / s.tanHalfFovY;
  const float zs = s.back / (s.back - s.front), front = s.front;
  const Lit unlit{Clamp01(mat.diffuse[0]), Clamp01(mat.diffuse[1]), Clamp01(mat.diffuse[2]),
                  Clamp01(mat.diffuse[3]), 0, 0, 0};
  soft::Vertex* out = vertices_.data() + u.vertexBase;
  std::array<float, 3>* cam = camera_.data() + u.vertexBase;
  std::fill(used_.begin() + std::ptrdiff_t(u.vertexBase + c.begin),
            used_.begin() + std::ptrdiff_t(u.vertexBase + c.end), std::uint8_t{0});
  for (std::uint32_t i = c.begin; i < c.end; ++i) {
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
    v.r = unlit.r, v.g = unlit.g, v.b = unlit.b, v.a = unlit.a;
    v.sr = v.sg = v.sb = 0;
  }
}

// Lit Gouraud: the colour of each vertex that a front face uses.
void SoftRenderer::LightChunk(const Chunk& c, const RMFrameSetup& s) {
  const Unit& u = units_[c.unit];
  if (!u.lit || u.flat) return;
  const Direct3DRMMeshBuilder3& mesh = *u.mesh;
  const RMMaterial& mat = mesh.materials()[u.group->material];
  const auto* nrm = mesh.normals().data() + u.group->firstVertex;
  const auto& q = u.normalMatrix.m;  // n'_j = sum_k n_k * q[j*4+k]
  const std::span<const LightTerm> lights(lightTerms_.data() + u.lightBase, s.lights.size());
  soft::Vertex* out = vertices_.data() + u.vertexBase;
  const std::array<float, 3>* cam = camera_.data() + u.vertexBase;
  const std::uint8_t* used = used_.data() + u.vertexBase;
  for (std::uint32_t i = c.begin; i < c.end; ++i) {
    if (!used[i]) continue;
    const float a = nrm[i][0], b = nrm[i][1], cz = nrm[i][2];
    float nx = a * q[0] + b * q[1] + cz * q[2];
    float ny = a * q[4] + b * q[5] + cz * q[6];
    float nz = a * q[8] + b * q[9] + cz * q[10];
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len > 0) {
      const float il = 1.0f / len;
      nx *= il, ny *= il, nz *= il;
    }
    const Lit col =
        LightPoint(cam[i][0], cam[i][1], cam[i][2], nx, ny, nz, u.base, mat.diffuse[3], mat.power, lights);
    soft::Vertex& v = out[i];
    v.r = col.r, v.g = col.g, v.b = col.b, v.a = col.a;
    v.sr = col.sr, v.sg = col.sg, v.sb = col.sb;
  }
}

// Faces turned away from the camera are dropped here, before they reach the
// rasterizer: a face is a front face when cross(b - a, c - a) points toward
// the eye (clockwise on the screen). Only clear back faces go; edge-on ones
// are left to the rasterizer's own test. The kept indices are written at the
// start of the chunk's own part of front_.
void SoftRenderer::CullChunk(Chunk& c) {
  const Unit& u = units_[c.unit];
  const std::uint32_t* idx = u.cache->indices.data();
  const std::array<float, 3>* cam = camera_.data() + u.vertexBase;
  std::uint32_t* out = front_.data() + u.indexBase + std::size_t{c.begin} * 3;
  std::uint8_t* used = used_.data() + u.vertexBase;
  std::uint32_t kept = 0;
  for (std::uint32_t t = c.begin; t < c.end; ++t) {
    const std::uint32_t ia = idx[t * 3], ib = idx[t * 3 + 1], ic = idx[t * 3 + 2];
    const auto& a = cam[ia];
    const auto& b = cam[ib];
    const auto& cc = cam[ic];
    const float e1x = b[0] - a[0], e1y = b[1] - a[1], e1z = b[2] - a[2];
    const float e2x = cc[0] - a[0], e2y = cc[1] - a[1], e2z = cc[2] - a[2];
    const float fx = e1y * e2z - e1z * e2y, fy = e1z * e2x - e1x * e2z, fz = e1x * e2y - e1y * e2x;
    const float d = fx * a[0] + fy * a[1] + fz * a[2];
    const float scale = (std::fabs(fx) + std::fabs(fy) + std::fabs(fz)) *
                        (std::fabs(a[0]) + std::fabs(a[1]) + std::fabs(a[2]));
    if (d > 1e-4f * scale) continue;  // clearly a back face
    out[kept++] = ia;
    out[kept++] = ib;
    out[kept++] = ic;
    // Chunks of one unit share vertices: the marks are relaxed atomic stores.
    std::atomic_ref<std::uint8_t>(used[ia]).store(1, std::memory_order_relaxed);
    std::atomic_ref<std::uint8_t>(used[ib]).store(1, std::memory_order_relaxed);
    std::atomic_ref<std::uint8_t>(used[ic]).store(1, std::memory_order_relaxed);
  }
  c.kept = kept;
}

void SoftRenderer::Submit(std::size_t ui, const RMFrameSetup& s) {
  const Unit& u = units_[ui];
  // Gather the chunks' kept indices into one run (chunks are in order, so
  // each moves toward the front of the unit's part).
  std::uint32_t* base = front_.data() + u.indexBase;
  std::size_t kept = 0;
  for (std::size_t k = firstTriangleChunk_[ui]; k < firstTriangleChunk_[ui + 1]; ++k) {
    const Chunk& c = triangleChunks_[k];
    const std::uint32_t* from = base + std::size_t{c.begin} * 3;
    if (from != base + kept) std::copy(from, from + c.kept, base + kept);
    kept += c.kept;
  }
  if (kept == 0) return;

  soft::DrawState state;
  state.texture = u.cache->textured ? &u.cache->texture : nullptr;
  state.bilinear = s.textureQuality == D3DRMTEXTURE_LINEAR;
  state.blend = u.blend;
  state.depthWrite = !u.blend;  // see-through faces do not hide what lies behind them
  state.cullBack = true;
  const soft::Vertex* verts = vertices_.data() + u.vertexBase;

  if (!(u.lit && u.flat)) {
    // vertices_ stays as it is until ctx_.End() in Render: no copy needed.
    ctx_.DrawTrianglesInPlace(std::span<const soft::Vertex>(verts, u.group->vertexCount),
                              std::span<const std::uint32_t>(base, kept), state);
    return;
  }
  // Lit flat: one colour per face, lit at its centre with the mean of its
  // vertex normals; each face gets vertices of its own.
  const RMMaterial& mat = u.mesh->materials()[u.group->material];
  const auto* nrm = u.mesh->normals().data() + u.group->firstVertex;
  const auto& q = u.normalMatrix.m;
  const std::array<float, 3>* cam = camera_.data() + u.vertexBase;
  const std::span<const LightTerm> lights(lightTerms_.data() + u.lightBase, s.lights.size());
  if (flatVertices_.size() < kept) flatVertices_.resize(kept);
  if (flatIndices_.size() < kept) {
    const std::size_t old = flatIndices_.size();
    flatIndices_.resize(kept);
    for (std::size_t k = old; k < kept; ++k) flatIndices_[k] = std::uint32_t(k);
  }
  for (std::size_t t = 0; t + 2 < kept; t += 3) {
    float cx = 0, cy = 0, cz = 0, nx = 0, ny = 0, nz = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t vi = base[t + k];
      cx += cam[vi][0], cy += cam[vi][1], cz += cam[vi][2];
      const float a = nrm[vi][0], b = nrm[vi][1], c = nrm[vi][2];
      nx += a * q[0] + b * q[1] + c * q[2];
      ny += a * q[4] + b * q[5] + c * q[6];
      nz += a * q[8] + b * q[9] + c * q[10];
    }
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len > 0) nx /= len, ny /= len, nz /= len;
    const Lit c =
        LightPoint(cx / 3, cy / 3, cz / 3, nx, ny, nz, u.base, mat.diffuse[3], mat.power, lights);
    for (std::size_t k = 0; k < 3; ++k) {
      soft::Vertex v = verts[base[t + k]];
      v.r = c.r, v.g = c.g, v.b = c.b, v.a = c.a;
      v.sr = c.sr, v.sg = c.sg, v.sb = c.sb;
      flatVertices_[t + k] = v;
    }
  }
  ctx_.DrawTriangles(std::span<const soft::Vertex>(flatVertices_.data(), kept),
                     std::span<const std::uint32_t>(flatIndices_.data(), kept), state);
}

void SoftRenderer::Render(const PixelView& target, const RMFrameSetup& s) {
  ++frame_;
  BuildUnits(s);
  // Vertices and faces on every thread of the rasterizer's own pool (a
  // second pool's spinning workers would compete with it); the
  // rasterizer's queue on this one.
  soft::WorkerPool& pool = ctx_.pool();
  if (!vertexChunks_.empty())
    pool.Run(static_cast<int>(vertexChunks_.size()),
              [&](int job, int) { TransformChunk(vertexChunks_[std::size_t(job)], s); });
  if (!triangleChunks_.empty())
    pool.Run(static_cast<int>(triangleChunks_.size()),
              [&](int job, int) { CullChunk(triangleChunks_[std::size_t(job)]); });
  const bool anyGouraud =
      std::any_of(units_.begin(), units_.end(), [](const Unit& u) { return u.lit && !u.flat; });
  if (anyGouraud)
    pool.Run(static_cast<int>(vertexChunks_.size()),
              [&](int job, int) { LightChunk(vertexChunks_[std::size_t(job)], s); });
  // Drawn with a pending clear of the same viewport, else after it.
  if (!open_ || !pending_.Same(target, s)) ctx_.Begin(target, s.x, s.y, s.width, s.height);
  open_ = false;
  for (std::size_t u = 0; u < units_.size(); ++u) Submit(u, s);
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
