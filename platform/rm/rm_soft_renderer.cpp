// SOFTWARE DEVICE RENDERER: lights and projects each mesh's vertices on the
// CPU and hands the triangles to our rasterizer (fw::soft::RasterContext,
// one per device, worker threads = hardware threads unless the platform
// says otherwise).
// LIMITATIONS: solid fill only (point and wireframe fill draw solid);
// Phong shading is drawn as Gouraud; no mipmaps (texture qualities other
// than linear filter nearest).
// DEPENDENCIES: platform/soft; an x86-64 processor (AVX2 and FMA used where
// it has them, chosen at run time); the formulas are documented in
// docs/architecture.md, "Retained mode and rendering".
#include "platform/rm/rm_soft_renderer.h"

#include <immintrin.h>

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

// The planes of eight faces, n . p = w, with n = cross(b - a, c - a) scaled
// to |nx| + |ny| + |nz| = 1 (0 for a degenerate face).
struct PlaneBlock {
  float nx[8], ny[8], nz[8], w[8];
};

// What culling a run of one unit's faces needs.
struct CullInputs {
  const PlaneBlock* planes;
  const std::uint32_t* indices;
  std::uint8_t* used;  // null: no marks wanted
  std::array<float, 3> eye;
  float facing, slack;
};

// Appends the faces of block `t0 / 8` that `keep` has a bit for (lanes in
// order) and marks their vertices.
inline std::uint32_t KeepFaces(const CullInputs& in, std::uint32_t t0, unsigned keep,
                               std::uint32_t* out, std::uint32_t kept) {
  // Locals: the byte stores below could alias anything reached through `in`.
  const std::uint32_t* const indices = in.indices;
  std::uint8_t* const used = in.used;
  while (keep != 0) {
    const std::uint32_t t = t0 + static_cast<std::uint32_t>(__builtin_ctz(keep));
    keep &= keep - 1;
    const std::uint32_t ia = indices[t * 3], ib = indices[t * 3 + 1], ic = indices[t * 3 + 2];
    out[kept] = ia, out[kept + 1] = ib, out[kept + 2] = ic;
    kept += 3;
    if (used != nullptr) {
      // Runs of one unit share vertices: the marks are relaxed atomic stores.
      std::atomic_ref<std::uint8_t>(used[ia]).store(1, std::memory_order_relaxed);
      std::atomic_ref<std::uint8_t>(used[ib]).store(1, std::memory_order_relaxed);
      std::atomic_ref<std::uint8_t>(used[ic]).store(1, std::memory_order_relaxed);
    }
  }
  return kept;
}

// The lanes of the block starting at face t0 (a multiple of 8) that lie
// before face `end`.
inline unsigned Lanes(std::uint32_t t0, std::uint32_t end) {
  return end - t0 >= 8 ? 0xFFu : (1u << (end - t0)) - 1;
}

std::uint32_t CullScalar(const CullInputs& in, std::uint32_t begin, std::uint32_t end,
                         std::uint32_t* out) {
  std::uint32_t kept = 0;
  for (std::uint32_t t0 = begin; t0 < end; t0 += 8) {
    const PlaneBlock& p = in.planes[t0 / 8];
    unsigned keep = 0;
    for (unsigned l = 0; l < 8; ++l) {
      const float d =
          in.facing * (p.w[l] - (p.nx[l] * in.eye[0] + p.ny[l] * in.eye[1] + p.nz[l] * in.eye[2]));
      keep |= unsigned(!(d > in.slack)) << l;
    }
    kept = KeepFaces(in, t0, keep & Lanes(t0, end), out, kept);
  }
  return kept;
}

// What lighting one unit's vertices needs.
struct LightInputs {
  const std::array<float, 3>* normals;  // model space
  const std::array<float, 3>* camera;   // camera-space positions
  const float* q;                       // inverse of model-to-camera (normals by its transpose)
  std::array<float, 3> base;
  float alpha, power;
  std::span<const LightTerm> lights;
  soft::Vertex* out;
};

// LightPoint for every listed vertex, eight at a time, with the same
// formulas; max(0, N.H)^p is exp2(p log2 x) with polynomials (relative error
// about 1e-6), the unit vectors come from a refined reciprocal square root.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

inline __m256 Log2Avx2(__m256 x) {
  // x = m 2^e with m in [sqrt(1/2), sqrt(2)); ln(1 + f) = f - f^2/2 + f^3 P(f).
  const __m256i bits = _mm256_castps_si256(x);
  __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
  __m256 m = _mm256_castsi256_ps(_mm256_or_si256(
      _mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f800000)));
  const __m256 big = _mm256_cmp_ps(m, _mm256_set1_ps(1.41421356f), _CMP_GT_OQ);
  m = _mm256_blendv_ps(m, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), big);
  e = _mm256_sub_epi32(e, _mm256_castps_si256(big));  // big is all ones: e + 1
  const __m256 f = _mm256_sub_ps(m, _mm256_set1_ps(1.0f));
  const __m256 z = _mm256_mul_ps(f, f);
  __m256 p = _mm256_set1_ps(7.0376836292e-2f);
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-1.1514610310e-1f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.1676998740e-1f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-1.2420140846e-1f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.4249322787e-1f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-1.6668057665e-1f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(2.0000714765e-1f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(-2.4999993993e-1f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(3.3333331174e-1f));
  __m256 y = _mm256_mul_ps(_mm256_mul_ps(p, f), z);
  y = _mm256_fmadd_ps(_mm256_set1_ps(-0.5f), z, y);
  const __m256 ln = _mm256_add_ps(f, y);
  return _mm256_fmadd_ps(ln, _mm256_set1_ps(1.44269504089f), _mm256_cvtepi32_ps(e));
}

inline __m256 Exp2Avx2(__m256 y) {
  y = _mm256_min_ps(y, _mm256_set1_ps(127.0f));
  const __m256 tiny = _mm256_cmp_ps(y, _mm256_set1_ps(-126.0f), _CMP_GE_OQ);
  y = _mm256_max_ps(y, _mm256_set1_ps(-126.0f));
  const __m256 n = _mm256_round_ps(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256 f = _mm256_sub_ps(y, n);  // [-0.5, 0.5]: 2^f = e^(f ln 2), Taylor to f^7
  __m256 p = _mm256_set1_ps(1.5252734e-5f);
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.5403530e-4f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.3333558e-3f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(9.6181291e-3f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(5.5504109e-2f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(2.4022651e-1f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(6.9314718e-1f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.0f));
  const __m256i scale =
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_and_ps(_mm256_mul_ps(p, _mm256_castsi256_ps(scale)), tiny);
}

// 1 / sqrt(x) where x > 0, else `otherwise`.
inline __m256 InvLengthAvx2(__m256 x, __m256 otherwise) {
  const __m256 r = _mm256_rsqrt_ps(x);
  const __m256 half = _mm256_mul_ps(_mm256_set1_ps(0.5f), x);
  const __m256 refined = _mm256_mul_ps(
      r, _mm256_fnmadd_ps(half, _mm256_mul_ps(r, r), _mm256_set1_ps(1.5f)));
  return _mm256_blendv_ps(otherwise, refined,
                          _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ));
}

std::uint32_t CullAvx2(const CullInputs& in, std::uint32_t begin, std::uint32_t end,
                       std::uint32_t* out) {
  const __m256 ex = _mm256_set1_ps(in.eye[0]), ey = _mm256_set1_ps(in.eye[1]),
               ez = _mm256_set1_ps(in.eye[2]);
  const __m256 facing = _mm256_set1_ps(in.facing), slack = _mm256_set1_ps(in.slack);
  std::uint32_t kept = 0;
  for (std::uint32_t t0 = begin; t0 < end; t0 += 8) {
    const PlaneBlock& p = in.planes[t0 / 8];
    const __m256 ne = _mm256_fmadd_ps(
        _mm256_loadu_ps(p.nx), ex,
        _mm256_fmadd_ps(_mm256_loadu_ps(p.ny), ey, _mm256_mul_ps(_mm256_loadu_ps(p.nz), ez)));
    const __m256 d = _mm256_mul_ps(facing, _mm256_sub_ps(_mm256_loadu_ps(p.w), ne));
    const auto keep = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(d, slack, _CMP_NGT_UQ)));
    kept = KeepFaces(in, t0, keep & Lanes(t0, end), out, kept);
  }
  return kept;
}

inline __m256 Clamp01Avx2(__m256 v) {
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// `list` holds a multiple of 8 entries (repeat the last vertex to fill).
void LightAvx2(const LightInputs& in, const std::uint32_t* list, std::size_t count) {
  const float* q = in.q;
  const __m256 q0 = _mm256_set1_ps(q[0]), q1 = _mm256_set1_ps(q[1]), q2 = _mm256_set1_ps(q[2]);
  const __m256 q4 = _mm256_set1_ps(q[4]), q5 = _mm256_set1_ps(q[5]), q6 = _mm256_set1_ps(q[6]);
  const __m256 q8 = _mm256_set1_ps(q[8]), q9 = _mm256_set1_ps(q[9]), q10 = _mm256_set1_ps(q[10]);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const bool specular = in.power > 0;
  const __m256 power = _mm256_set1_ps(in.power);
  const float alpha = Clamp01(in.alpha);
  for (std::size_t k = 0; k < count; k += 8) {
    // The normals have not been read since the last frame: ask for them
    // a few groups ahead (gathers do not start the hardware's prefetch).
    if (k + 32 < count) {
      const char* ahead = reinterpret_cast<const char*>(in.normals + list[k + 32]);
      _mm_prefetch(ahead, _MM_HINT_T0);
      _mm_prefetch(ahead + 64, _MM_HINT_T0);
    }
    const __m256i at = _mm256_mullo_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + k)), _mm256_set1_epi32(3));
    const float* nf = in.normals[0].data();
    const float* cf = in.camera[0].data();
    const __m256 na = _mm256_i32gather_ps(nf, at, 4), nb = _mm256_i32gather_ps(nf + 1, at, 4),
                 nc = _mm256_i32gather_ps(nf + 2, at, 4);
    const __m256 px = _mm256_i32gather_ps(cf, at, 4), py = _mm256_i32gather_ps(cf + 1, at, 4),
                 pz = _mm256_i32gather_ps(cf + 2, at, 4);
    __m256 nx = _mm256_fmadd_ps(na, q0, _mm256_fmadd_ps(nb, q1, _mm256_mul_ps(nc, q2)));
    __m256 ny = _mm256_fmadd_ps(na, q4, _mm256_fmadd_ps(nb, q5, _mm256_mul_ps(nc, q6)));
    __m256 nz = _mm256_fmadd_ps(na, q8, _mm256_fmadd_ps(nb, q9, _mm256_mul_ps(nc, q10)));
    {
      const __m256 il = InvLengthAvx2(
          _mm256_fmadd_ps(nx, nx, _mm256_fmadd_ps(ny, ny, _mm256_mul_ps(nz, nz))), one);
      nx = _mm256_mul_ps(nx, il), ny = _mm256_mul_ps(ny, il), nz = _mm256_mul_ps(nz, il);
    }
    __m256 vx = zero, vy = zero, vz = zero;
    if (specular) {
      const __m256 inv = _mm256_sub_ps(
          zero, InvLengthAvx2(
                    _mm256_fmadd_ps(px, px, _mm256_fmadd_ps(py, py, _mm256_mul_ps(pz, pz))), zero));
      vx = _mm256_mul_ps(px, inv), vy = _mm256_mul_ps(py, inv), vz = _mm256_mul_ps(pz, inv);
    }
    __m256 r = _mm256_set1_ps(in.base[0]), g = _mm256_set1_ps(in.base[1]),
           bl = _mm256_set1_ps(in.base[2]);
    __m256 sr = zero, sg = zero, sb = zero;
    for (const LightTerm& t : in.lights) {
      __m256 lx = _mm256_sub_ps(_mm256_set1_ps(t.x), px);
      __m256 ly = _mm256_sub_ps(_mm256_set1_ps(t.y), py);
      __m256 lz = _mm256_sub_ps(_mm256_set1_ps(t.z), pz);
      const __m256 len2 = _mm256_fmadd_ps(lx, lx, _mm256_fmadd_ps(ly, ly, _mm256_mul_ps(lz, lz)));
      // A light on the point has no direction and adds nothing: its L is 0.
      const __m256 inv = InvLengthAvx2(len2, zero);
      lx = _mm256_mul_ps(lx, inv), ly = _mm256_mul_ps(ly, inv), lz = _mm256_mul_ps(lz, inv);
      const __m256 ndl = _mm256_max_ps(
          _mm256_fmadd_ps(nx, lx, _mm256_fmadd_ps(ny, ly, _mm256_mul_ps(nz, lz))), zero);
      r = _mm256_fmadd_ps(_mm256_set1_ps(t.dr), ndl, r);
      g = _mm256_fmadd_ps(_mm256_set1_ps(t.dg), ndl, g);
      bl = _mm256_fmadd_ps(_mm256_set1_ps(t.db), ndl, bl);
      if (specular) {
        const __m256 hx = _mm256_add_ps(lx, vx), hy = _mm256_add_ps(ly, vy),
                     hz = _mm256_add_ps(lz, vz);
        const __m256 dot = _mm256_fmadd_ps(nx, hx, _mm256_fmadd_ps(ny, hy, _mm256_mul_ps(nz, hz)));
        const __m256 on = _mm256_and_ps(_mm256_cmp_ps(dot, zero, _CMP_GT_OQ),
                                        _mm256_cmp_ps(len2, zero, _CMP_GT_OQ));
        if (_mm256_movemask_ps(on) == 0) continue;
        const __m256 h2 = _mm256_fmadd_ps(hx, hx, _mm256_fmadd_ps(hy, hy, _mm256_mul_ps(hz, hz)));
        // Lanes that are off get 1 here and are masked below.
        const __m256 ndh = _mm256_blendv_ps(one, _mm256_mul_ps(dot, InvLengthAvx2(h2, zero)), on);
        const __m256 s = _mm256_and_ps(Exp2Avx2(_mm256_mul_ps(power, Log2Avx2(ndh))), on);
        sr = _mm256_fmadd_ps(_mm256_set1_ps(t.sr), s, sr);
        sg = _mm256_fmadd_ps(_mm256_set1_ps(t.sg), s, sg);
        sb = _mm256_fmadd_ps(_mm256_set1_ps(t.sb), s, sb);
      }
    }
    alignas(32) float or_[8], og[8], ob[8], osr[8], osg[8], osb[8];
    _mm256_store_ps(or_, Clamp01Avx2(r));
    _mm256_store_ps(og, Clamp01Avx2(g));
    _mm256_store_ps(ob, Clamp01Avx2(bl));
    _mm256_store_ps(osr, Clamp01Avx2(sr));
    _mm256_store_ps(osg, Clamp01Avx2(sg));
    _mm256_store_ps(osb, Clamp01Avx2(sb));
    for (std::size_t l = 0; l < 8; ++l) {
      soft::Vertex& v = in.out[list[k + l]];
      v.r = or_[l], v.g = og[l], v.b = ob[l], v.a = alpha;
      v.sr = osr[l], v.sg = osg[l], v.sb = osb[l];
    }
  }
}

#pragma GCC pop_options

class SoftRenderer final : public RMRenderer {
 public:
  SoftRenderer(int threads, bool vectorLighting)
      : ctx_(threads),
        wide_(vectorLighting && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")),
        lightAll_(ctx_.threads() >= kLightAllThreads) {}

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
    const std::size_t triangles = g.indices.size() / 3;
    gc.planes.assign((triangles + 7) / 8, PlaneBlock{});
    for (std::size_t t = 0; t < triangles; ++t) {
      const auto& a = pos[g.indices[t * 3]];
      const auto& b = pos[g.indices[t * 3 + 1]];
      const auto& cc = pos[g.indices[t * 3 + 2]];
      const double e1x = double(b[0]) - a[0], e1y = double(b[1]) - a[1], e1z = double(b[2]) - a[2];
      const double e2x = double(cc[0]) - a[0], e2y = double(cc[1]) - a[1],
                   e2z = double(cc[2]) - a[2];
      double nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
      const double l1 = std::fabs(nx) + std::fabs(ny) + std::fabs(nz);
      const double inv = l1 > 0 ? 1.0 / l1 : 0.0;
      nx *= inv, ny *= inv, nz *= inv;
      PlaneBlock& pb = gc.planes[t / 8];
      pb.nx[t % 8] = float(nx), pb.ny[t % 8] = float(ny), pb.nz[t % 8] = float(nz);
      pb.w[t % 8] = float(nx * a[0] + ny * a[1] + nz * a[2]);
    }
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
  const bool blendMode = (s.renderMode & D3DRMRENDERMODE_BLENDEDTRANSPARENCY) != 0;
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
        const bool blend =
            blendMode && (mat.diffuse[3] < 1.0f || (mat.texture && mat.texture->hasAlpha()));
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
  const float aspect = float(s.width) / float(s.height);
  const float sx = 1.0f / (s.tanHalfFovY * aspect), sy = 1.0f / s.tanHalfFovY;
  const float zs = s.back / (s.back - s.front), front = s.front;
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
  const auto& q = u.normalMatrix.m;  // n'_j = sum_k n_k * q[j*4+k]
  const std::span<const LightTerm> lights(lightTerms_.data() + u.lightBase, s.lights.size());
  soft::Vertex* out = vertices_.data() + u.vertexBase;
  const std::array<float, 3>* cam = camera_.data() + u.vertexBase;
  const std::uint8_t* used = used_.data() + u.vertexBase;
  if (wide_) {
    std::uint32_t list[kChunk];
    std::size_t count = 0;
    for (std::uint32_t i = c.begin; i < c.end; ++i) {
      list[count] = i;
      count += all || used[i];
    }
    const LightInputs in{nrm, cam, q.data(), u.base, mat.diffuse[3], mat.power, lights, out};
    if (count == 0) return;
    for (; count % 8 != 0; ++count) list[count] = list[count - 1];
    LightAvx2(in, list, count);
    return;
  }
  for (std::uint32_t i = c.begin; i < c.end; ++i) {
    if (!all && !used[i]) continue;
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
// the eye (clockwise on the screen). In model space that is the eye lying
// on the positive side of the face's plane, the other side for a mirroring
// transform; it needs no transformed vertex, so it runs beside the
// transform. Only clear back faces go; edge-on ones are left to the
// rasterizer's own test. The kept indices are written at the start of the
// chunk's own part of front_.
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
  const std::size_t vertexJobs = vertexChunks_.size();
  const std::size_t jobs = vertexJobs + triangleChunks_.size();
  if (jobs != 0)
    pool.Run(static_cast<int>(jobs), [&](int job, int) {
      const auto j = std::size_t(job);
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
