// SOFTWARE DEVICE RENDERER: the frame's scheduling, caches and submit.
// Each mesh's vertices are transformed, culled (rgb_culling.cpp) and lit
// (rgb_lighting.cpp) on the CPU in runs on the rasterizer's worker pool,
// and the triangles handed to our rasterizer (fw::soft::RasterContext, one
// per device, worker threads = hardware threads unless the platform says
// otherwise).
// LIMITATIONS: solid fill only (point and wireframe fill draw solid);
// Phong shading is drawn as Gouraud; no mipmaps (texture qualities other
// than linear filter nearest).
// DEPENDENCIES: platform/soft; an x86-64 processor (AVX2 and FMA used where
// it has them, chosen at run time); the formulas are documented in
// docs/object-layer.md, "Quality and lighting".
#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <unordered_map>

#include "platform/rgb/rgb_culling.h"
#include "platform/rgb/rgb_device.h"
#include "platform/rgb/rgb_lighting.h"
#include "platform/soft/soft_pool.h"
#include "platform/soft/soft_raster.h"

namespace fw {

namespace {

using rgb::CullAvx2;
using rgb::CullInputs;
using rgb::CullScalar;
using rgb::FacePlanes;
using rgb::LightAvx2;
using rgb::LightInputs;
using rgb::LightPoint;
using rgb::LightScalar;
using rgb::LightTerm;
using rgb::Lit;
using rgb::PlaneBlock;
using rgb::Clamp01;

std::uint32_t Pack(const std::array<float, 3>& c) {
  auto ch = [](float v) { return std::uint32_t(std::lround(Clamp01(v) * 255.0f)); };
  return (ch(c[0]) << 16) | (ch(c[1]) << 8) | ch(c[2]);
}

class SoftRenderer final : public RMRenderer {
 public:
  SoftRenderer(int threads, bool vectorLighting)
      : ctx_(threads),
        wide_(vectorLighting && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")),
        lightAll_(ctx_.threads() >= kLightAllThreads) {}

  // What a frame holds per triangle and vertex drawn (the culling, lighting
  // and binning arrays here and the rasterizer's set-up): per triangle as
  // measured at the peak of 1 M and 4 M triangle scenes, less the mesh's
  // own 12 bytes; per vertex the arrays' sizes (vertex, camera position,
  // mark) twice over, for the rasterizer's copies.
  std::uint32_t MeshBytesPerTriangle() const override { return 820; }
  std::uint32_t MeshBytesPerVertex() const override { return 128; }
  // Nothing is drawn until the target is back: the frame's arrays and the
  // meshes' caches go (the next frame makes them again), unless a clear
  // still waits in the open frame.
  void ReleaseWorkingMemory() override {
    if (open_) return;
    cache_.clear();
    auto drop = [](auto& v) { std::remove_reference_t<decltype(v)>().swap(v); };
    drop(units_);
    drop(vertexChunks_);
    drop(triangleChunks_);
    drop(firstRun_);
    drop(litChunks_);
    drop(firstTriangleChunk_);
    drop(vertices_);
    drop(camera_);
    drop(used_);
    drop(front_);
    drop(packed_);
    drop(cullsLeft_);
    drop(lightTerms_);
    drop(flatVertices_);
    drop(flatIndices_);
    ctx_.ReleaseMemory();
  }

  void Clear(const PixelView& target, std::int32_t x, std::int32_t y, std::int32_t w,
             std::int32_t h, std::int32_t flags, std::array<float, 3> background) override {
    // The clear stays queued in an open frame: a Render into the same
    // viewport draws over it in the same tile pass, so no pixel is written
    // twice. Begin draws an earlier pending clear first.
    ctx_.Begin(target, x, y, w, h, TakeChanges());
    ctx_.Clear((flags & D3DRMCLEAR_TARGET) != 0, Pack(background),
               (flags & D3DRMCLEAR_ZBUFFER) != 0);
    pending_ = {target, x, y, w, h};
    open_ = true;
  }

  void Render(const PixelView& target, const RMFrameSetup& setup) override;

  bool Pending() const override { return open_; }
  // Gathered until the next frame begins: the rasterizer does not clear
  // again what it knows to be unchanged.
  void TargetChanges(const PixelView&, const SurfaceChanges& c) override {
    if (!haveChanges_) {
      changes_ = c;
    } else {
      changes_.all = changes_.all || c.all;
      changes_.rect.Add(c.rect);
    }
    haveChanges_ = true;
  }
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
    std::vector<PlaneBlock> planes;  // each face's plane in model space
    float extent = 0;  // largest |x| + |y| + |z| of the group's vertices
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
    std::array<float, 3> eye;   // the camera's position in model space
    float facing;               // sign of toCamera's determinant (-1: mirrored)
    float slack;                // faces this close to edge-on are kept
    std::size_t lightBase;      // into lightTerms_
    std::size_t vertexBase;     // into vertices_ / camera_
    std::size_t indexBase;      // into front_ and packed_, room for all the group's indices
    bool lit, flat, blend;
    std::size_t kept = 0;  // indices of its front faces, once culled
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
  // all: every vertex of the run, else those a front face uses.
  void LightChunk(const Chunk& chunk, const RMFrameSetup& setup, bool all);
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
  const bool wide_;  // AVX2 and FMA culling and lighting
  // Many threads: every vertex is lit along with its transform, in the same
  // pool run as the culling. Lighting the vertices no front face uses too
  // costs each thread less than a second run's start and uneven end; with
  // few threads a second run that lights only the used ones is cheaper.
  // Either way the drawn vertices get the same colours.
  static constexpr int kLightAllThreads = 8;
  const bool lightAll_;
  PendingClear pending_;
  SurfaceChanges changes_;
  bool haveChanges_ = false;
  // The changes said since the last frame began (null: nothing said).
  const SurfaceChanges* TakeChanges() {
    if (!haveChanges_) return nullptr;
    haveChanges_ = false;
    return &changes_;
  }
  bool open_ = false;  // ctx_ holds a pending clear
  std::unordered_map<std::uint64_t, MeshCache> cache_;  // by mesh id
  // This frame's work; every array keeps its capacity from frame to frame.
  std::vector<Unit> units_;
  std::vector<Chunk> vertexChunks_, triangleChunks_;
  // The first run's jobs: vertex chunks as themselves, triangle chunks
  // after them, interleaved in proportion (see Render).
  std::vector<std::uint32_t> firstRun_;
  std::vector<std::uint32_t> litChunks_;           // vertex chunks of lit Gouraud units
  std::vector<std::size_t> firstTriangleChunk_;  // per unit, into triangleChunks_
  std::vector<soft::Vertex> vertices_;            // all units' vertices
  std::vector<std::array<float, 3>> camera_;      // their camera-space positions
  std::vector<std::uint8_t> used_;                // vertex of a front face (set atomically)
  std::vector<std::uint32_t> front_;              // indices of the front faces, per chunk
  std::vector<std::uint32_t> packed_;             // the same in one run per unit
  std::vector<std::uint32_t> cullsLeft_;          // per unit: chunks not yet culled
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
    const auto* pos = mesh.positions().data();
    FacePlanes(pos, g.indices.data(), g.indices.size() / 3, gc.planes);
    gc.extent = 0;
    for (std::uint32_t v = g.firstVertex; v < g.firstVertex + g.vertexCount; ++v)
      gc.extent = std::max(gc.extent, std::fabs(pos[v][0]) + std::fabs(pos[v][1]) + std::fabs(pos[v][2]));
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
static_assert(kChunk % 8 == 0, "runs of faces start on a block of eight planes");

void SoftRenderer::BuildUnits(const RMFrameSetup& s) {
  units_.clear();
  vertexChunks_.clear();
  triangleChunks_.clear();
  firstTriangleChunk_.clear();
  litChunks_.clear();
  cullsLeft_.clear();
  lightTerms_.clear();
  std::size_t vertexCount = 0, indexCount = 0;
  // Opaque faces first, then see-through ones over them.
  for (int pass = 0; pass < 2; ++pass) {
    for (const RMDrawItem& item : s.items) {
      const Direct3DRMMeshBuilder3& mesh = *item.mesh;
      MeshCache& cache = Prepare(mesh);
      const std::int32_t quality = EffectiveQuality(mesh, s.quality);
      const bool lit = QualityLit(quality), flat = QualityFlat(quality);
      const Matrix4 normalMatrix = AffineInverse(item.modelToCamera);
      // Front faces are found in model space: the camera sits at the origin
      // of camera space, so at the inverse's translation here; a mirroring
      // transform turns the winding over.
      const auto& m = item.modelToCamera.m;
      const float det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                        m[2] * (m[4] * m[9] - m[5] * m[8]);
      const float facing = det > 0 ? 1.0f : (det < 0 ? -1.0f : 0.0f);
      const std::array<float, 3> eye{normalMatrix.m[12], normalMatrix.m[13], normalMatrix.m[14]};
      const float eyeSize = std::fabs(eye[0]) + std::fabs(eye[1]) + std::fabs(eye[2]);
      for (std::size_t gi = 0; gi < mesh.groups().size(); ++gi) {
        const RMMeshGroup& g = mesh.groups()[gi];
        const RMMaterial& mat = mesh.materials()[g.material];
        const bool blend = MaterialBlends(mat, s.renderMode);
        if (blend != (pass == 1) || g.vertexCount == 0 || g.indices.size() < 3) continue;
        const auto u = static_cast<std::uint32_t>(units_.size());
        const std::array<float, 3> base{mat.emissive[0] + s.ambient[0] * mat.diffuse[0],
                                        mat.emissive[1] + s.ambient[1] * mat.diffuse[1],
                                        mat.emissive[2] + s.ambient[2] * mat.diffuse[2]};
        const float slack = 1e-4f * (eyeSize + cache.groups[gi].extent);
        units_.push_back({&mesh, &g, &cache.groups[gi], item.modelToCamera, normalMatrix, base,
                          eye, facing, slack, lightTerms_.size(), vertexCount, indexCount, lit,
                          flat, blend});
        // The material is folded into each light once per unit.
        for (const RMPointLight& l : s.lights)
          lightTerms_.push_back({l.position[0], l.position[1], l.position[2],
                                 mat.diffuse[0] * l.color[0], mat.diffuse[1] * l.color[1],
                                 mat.diffuse[2] * l.color[2], mat.specular[0] * l.color[0],
                                 mat.specular[1] * l.color[1], mat.specular[2] * l.color[2]});
        for (std::uint32_t b = 0; b < g.vertexCount; b += kChunk) {
          if (lit && !flat) litChunks_.push_back(static_cast<std::uint32_t>(vertexChunks_.size()));
          vertexChunks_.push_back({u, b, std::min(g.vertexCount, b + kChunk)});
        }
        firstTriangleChunk_.push_back(triangleChunks_.size());
        const auto triangles = static_cast<std::uint32_t>(g.indices.size() / 3);
        cullsLeft_.push_back((triangles + kChunk - 1) / kChunk);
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
  if (front_.size() < indexCount) {
    front_.resize(indexCount);
    packed_.resize(indexCount);
  }
  // Culling marks the vertices that front faces use, from any thread.
  if (!lightAll_)
    std::fill(used_.begin(), used_.begin() + std::ptrdiff_t(vertexCount), std::uint8_t{0});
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
  const RMProjection p = ProjectionOf(s);
  const float sx = p.xScale, sy = p.yScale, zs = p.zScale, front = p.front;
  const Lit unlit{Clamp01(mat.diffuse[0]), Clamp01(mat.diffuse[1]), Clamp01(mat.diffuse[2]),
                  Clamp01(mat.diffuse[3]), 0, 0, 0};
  soft::Vertex* out = vertices_.data() + u.vertexBase;
  std::array<float, 3>* cam = camera_.data() + u.vertexBase;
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
void SoftRenderer::LightChunk(const Chunk& c, const RMFrameSetup& s, bool all) {
  const Unit& u = units_[c.unit];
  if (!u.lit || u.flat) return;
  const Direct3DRMMeshBuilder3& mesh = *u.mesh;
  const RMMaterial& mat = mesh.materials()[u.group->material];
  const auto* nrm = mesh.normals().data() + u.group->firstVertex;
  const std::span<const LightTerm> lights(lightTerms_.data() + u.lightBase, s.lights.size());
  const std::uint8_t* used = used_.data() + u.vertexBase;
  const LightInputs in{nrm,    camera_.data() + u.vertexBase, u.normalMatrix.m.data(),
                       u.base, mat.diffuse[3],                mat.power,
                       lights, vertices_.data() + u.vertexBase};
  if (!wide_) {
    LightScalar(in, c.begin, c.end, all ? nullptr : used);
    return;
  }
  std::uint32_t list[kChunk];
  std::size_t count = 0;
  for (std::uint32_t i = c.begin; i < c.end; ++i) {
    list[count] = i;
    count += all || used[i];
  }
  if (count == 0) return;
  for (; count % 8 != 0; ++count) list[count] = list[count - 1];
  LightAvx2(in, list, count);
}

// Faces turned away from the camera are dropped here, before they reach the
// rasterizer (rgb_culling.h). The kept indices are written at the start of
// the chunk's own part of front_.
void SoftRenderer::CullChunk(Chunk& c) {
  Unit& u = units_[c.unit];
  const bool mark = u.lit && !u.flat && !lightAll_;
  const CullInputs in{u.cache->planes.data(), u.cache->indices.data(),
                      mark ? used_.data() + u.vertexBase : nullptr, u.eye, u.facing, u.slack};
  std::uint32_t* out = front_.data() + u.indexBase + std::size_t{c.begin} * 3;
  c.kept = wide_ ? CullAvx2(in, c.begin, c.end, out) : CullScalar(in, c.begin, c.end, out);
  const std::size_t first = firstTriangleChunk_[c.unit], end = firstTriangleChunk_[c.unit + 1];
  if (end - first == 1) {
    u.kept = c.kept;
    return;
  }
  // The last of the unit's chunks to finish copies all their kept indices
  // into one run (into packed_, so no copy overlaps another chunk's);
  // acquire-release makes the other chunks' work visible here.
  if (std::atomic_ref<std::uint32_t>(cullsLeft_[c.unit]).fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  std::uint32_t* to = packed_.data() + u.indexBase;
  std::size_t kept = 0;
  for (std::size_t k = first; k < end; ++k) {
    const Chunk& other = triangleChunks_[k];
    const std::uint32_t* from = front_.data() + u.indexBase + std::size_t{other.begin} * 3;
    std::copy(from, from + other.kept, to + kept);
    kept += other.kept;
  }
  u.kept = kept;
}

void SoftRenderer::Submit(std::size_t ui, const RMFrameSetup& s) {
  const Unit& u = units_[ui];
  // A unit of one chunk has its indices in place, the others' chunks have
  // been packed (CullChunk).
  const bool single = firstTriangleChunk_[ui + 1] - firstTriangleChunk_[ui] == 1;
  const std::uint32_t* base = (single ? front_.data() : packed_.data()) + u.indexBase;
  const std::size_t kept = u.kept;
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
  // Transform and culling are independent: one run does both (and packs
  // each unit's kept indices); lighting needs both, and is either done for
  // every vertex along with the transform or in a second run.
  // The pool gives each thread a contiguous share of a run's jobs: with the
  // vertex and triangle chunks interleaved in proportion, a thread's share
  // holds the same part of each list, so that the later runs (lighting,
  // the rasterizer's projecting and binning, shared out the same way) find
  // much of their data in that thread's cache.
  const std::size_t vertexJobs = vertexChunks_.size();
  const std::size_t triangleJobs = triangleChunks_.size();
  const std::size_t jobs = vertexJobs + triangleJobs;
  firstRun_.clear();
  for (std::size_t v = 0, t = 0; v + t < jobs;) {
    // The next vertex chunk while it lies before the next triangle chunk
    // in its own list: (v + 1/2) / vertexJobs <= (t + 1/2) / triangleJobs.
    const bool vertex =
        t == triangleJobs || (v < vertexJobs && (2 * v + 1) * triangleJobs <= (2 * t + 1) * vertexJobs);
    firstRun_.push_back(static_cast<std::uint32_t>(vertex ? v++ : vertexJobs + t++));
  }
  if (jobs != 0)
    pool.Run(static_cast<int>(jobs), [&](int job, int) {
      const std::size_t j = firstRun_[std::size_t(job)];
      if (j < vertexJobs) {
        TransformChunk(vertexChunks_[j], s);
        if (lightAll_) LightChunk(vertexChunks_[j], s, true);
      } else {
        CullChunk(triangleChunks_[j - vertexJobs]);
      }
    });
  if (!lightAll_ && !litChunks_.empty())
    pool.Run(static_cast<int>(litChunks_.size()), [&](int job, int) {
      LightChunk(vertexChunks_[litChunks_[std::size_t(job)]], s, false);
    });
  // Drawn with a pending clear of the same viewport, else after it.
  if (!open_ || !pending_.Same(target, s)) {
    ctx_.Begin(target, s.x, s.y, s.width, s.height, TakeChanges());
  } else if (const SurfaceChanges* c = TakeChanges()) {
    ctx_.Changed(*c);
  }
  open_ = false;
  for (std::size_t u = 0; u < units_.size(); ++u) Submit(u, s);
  ctx_.End();
  // Forget meshes that were not drawn this frame.
  for (auto it = cache_.begin(); it != cache_.end();)
    it = it->second.lastFrame == frame_ ? std::next(it) : cache_.erase(it);
}

}  // namespace

std::unique_ptr<RMRenderer> MakeSoftRenderer(int threads) {
  return std::make_unique<SoftRenderer>(threads, true);
}

std::unique_ptr<RMRenderer> MakeSoftRenderer(int threads, bool vectorLighting) {
  return std::make_unique<SoftRenderer>(threads, vectorLighting);
}

}  // namespace fw
