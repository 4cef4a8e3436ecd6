// SOFTWARE DEVICE LIGHTING: vertices lit on the CPU, one at a time or
// eight at a time.
// LIMITATIONS: point lights without attenuation, plus the scene's ambient.
// DEPENDENCIES: an x86-64 processor; the AVX2 and FMA path is compiled for
// them and only called where the processor has them.
#include "platform/rgb/rgb_lighting.h"

#include <immintrin.h>

namespace fw::rgb {

// Each vertex's normal and camera-space position are turned into a diffuse and a specular colour,
// stored in the output vertex. The scalar path walks an index range, skips vertices whose mark is
// 0 (a null `used` lights them all) and hands each point to LightPoint. The AVX2 path takes a list
// of vertex indices instead and does the whole sum in registers, with small helpers for logarithm,
// power of two, inverse length and clamping. Both read `in.camera`, so those positions must be
// filled in first. No vertex depends on another's result, so the order of lighting does not
// matter.
void LightScalar(const LightInputs& in, std::uint32_t begin, std::uint32_t end,
                 const std::uint8_t* used) {
  const float* q = in.q;  // n'_j = sum_k n_k * q[j*4+k]
  for (std::uint32_t i = begin; i < end; ++i) {
    if (used != nullptr && !used[i]) continue;
    const float a = in.normals[i][0], b = in.normals[i][1], cz = in.normals[i][2];
    // Only three entries of each row of four are read: q[3], q[7] and q[11] would be a
    // translation, which must not move a direction.
    float nx = a * q[0] + b * q[1] + cz * q[2];
    float ny = a * q[4] + b * q[5] + cz * q[6];
    float nz = a * q[8] + b * q[9] + cz * q[10];
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // A zero normal stays zero instead of being divided by 0.
    if (len > 0) {
      const float il = 1.0f / len;
      nx *= il, ny *= il, nz *= il;
    }
    const Lit col = LightPoint(in.camera[i][0], in.camera[i][1], in.camera[i][2], nx, ny, nz,
                               in.base, in.alpha, in.power, in.lights);
    soft::Vertex& v = in.out[i];
    v.r = col.r, v.g = col.g, v.b = col.b, v.a = col.a;
    v.sr = col.sr, v.sg = col.sg, v.sb = col.sb;
  }
}

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace {

// Valid for positive, normal floats only: the exponent is read straight from the bits, so a sign
// bit would end up in it.
inline __m256 Log2Avx2(__m256 x) {
  // x = m 2^e with m in [sqrt(1/2), sqrt(2)); ln(1 + f) = f - f^2/2 + f^3 P(f).
  const __m256i bits = _mm256_castps_si256(x);
  __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
  __m256 m = _mm256_castsi256_ps(_mm256_or_si256(
      _mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f800000)));
  // Halving mantissas above sqrt(2) keeps f small and centred on 0. For x = 0.75 the bits give m =
  // 1.5, e = -1; this makes them m = 0.75, e = 0, so f = -0.25. Inputs just below 1 thus avoid
  // cancelling an exponent of -1 against a logarithm near 1.
  const __m256 big = _mm256_cmp_ps(m, _mm256_set1_ps(1.41421356f), _CMP_GT_OQ);
  m = _mm256_blendv_ps(m, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), big);
  e = _mm256_sub_epi32(e, _mm256_castps_si256(big));  // big is all ones: e + 1
  const __m256 f = _mm256_sub_ps(m, _mm256_set1_ps(1.0f));
  const __m256 z = _mm256_mul_ps(f, f);
  // P(f) by Horner's rule, highest power first.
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
  // The factor is 1 / ln 2, turning the natural logarithm into base 2 before the exponent is
  // added.
  return _mm256_fmadd_ps(ln, _mm256_set1_ps(1.44269504089f), _mm256_cvtepi32_ps(e));
}

// Splits y into a whole part n, which becomes the float's exponent bits, and a rest f for the
// polynomial. For y = -2.75, n = -3 and f = 0.25, giving 1.189 / 8 = 0.149. Above 127 the input is
// held at 127, since a larger n would overflow the exponent field.
inline __m256 Exp2Avx2(__m256 y) {
  y = _mm256_min_ps(y, _mm256_set1_ps(127.0f));
  // Despite its name the mask is set in the lanes to keep, those with y >= -126; the others return
  // 0. It must be taken before the next line raises y, or every lane would pass.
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
  // The estimate is good to about 12 bits; one Newton step, r * (1.5 - x/2 * r * r), roughly
  // doubles that. For x = 4 and r = 0.4999 it gives 0.49999997. At x = 0 the estimate is infinite
  // and the step yields NaN, which the blend discards.
  const __m256 r = _mm256_rsqrt_ps(x);
  const __m256 half = _mm256_mul_ps(_mm256_set1_ps(0.5f), x);
  const __m256 refined = _mm256_mul_ps(
      r, _mm256_fnmadd_ps(half, _mm256_mul_ps(r, r), _mm256_set1_ps(1.5f)));
  return _mm256_blendv_ps(otherwise, refined,
                          _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ));
}

// The operand order matters: max returns its second operand when the first is NaN, so a NaN
// becomes 0.
inline __m256 Clamp01Avx2(__m256 v) {
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

}  // namespace

// Works in whole groups of eight, so `list` must be readable up to the next multiple of 8 and the
// extra entries must be valid vertices, because they are lit and written too: a count of 10 uses
// list[0] to list[15]. Repeating an index there is harmless, as it gets the same colour again.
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
      // Eight consecutive normals of 12 bytes span 96 bytes, hence the second cache line.
      _mm_prefetch(ahead, _MM_HINT_T0);
      _mm_prefetch(ahead + 64, _MM_HINT_T0);
    }
    // Gathers count in floats, three per vertex: vertex 5 starts at float 15, byte 60.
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
      // The fallback of 1 leaves a zero normal at zero, as the scalar path does.
      const __m256 il = InvLengthAvx2(
          _mm256_fmadd_ps(nx, nx, _mm256_fmadd_ps(ny, ny, _mm256_mul_ps(nz, nz))), one);
      nx = _mm256_mul_ps(nx, il), ny = _mm256_mul_ps(ny, il), nz = _mm256_mul_ps(nz, il);
    }
    __m256 vx = zero, vy = zero, vz = zero;
    if (specular) {
      // Negated, so v is the unit vector from the point to the eye at the origin; a point on the
      // eye gets v = 0.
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
      // A light behind the surface gives a negative cosine and must not darken the sum.
      const __m256 ndl = _mm256_max_ps(
          _mm256_fmadd_ps(nx, lx, _mm256_fmadd_ps(ny, ly, _mm256_mul_ps(nz, lz))), zero);
      r = _mm256_fmadd_ps(_mm256_set1_ps(t.dr), ndl, r);
      g = _mm256_fmadd_ps(_mm256_set1_ps(t.dg), ndl, g);
      bl = _mm256_fmadd_ps(_mm256_set1_ps(t.db), ndl, bl);
      if (specular) {
        const __m256 hx = _mm256_add_ps(lx, vx), hy = _mm256_add_ps(ly, vy),
                     hz = _mm256_add_ps(lz, vz);
        const __m256 dot = _mm256_fmadd_ps(nx, hx, _mm256_fmadd_ps(ny, hy, _mm256_mul_ps(nz, hz)));
        // The sign of N.H is known before H is normalised, so unlit lanes are found without a
        // square root. The length test is needed as well: with L = 0, H would be V alone and could
        // still give a highlight.
        const __m256 on = _mm256_and_ps(_mm256_cmp_ps(dot, zero, _CMP_GT_OQ),
                                        _mm256_cmp_ps(len2, zero, _CMP_GT_OQ));
        // Skips the costly power when no lane has a highlight; the diffuse part has already been
        // added.
        if (_mm256_movemask_ps(on) == 0) continue;
        const __m256 h2 = _mm256_fmadd_ps(hx, hx, _mm256_fmadd_ps(hy, hy, _mm256_mul_ps(hz, hz)));
        // Lanes that are off get 1 here and are masked below.
        const __m256 ndh = _mm256_blendv_ps(one, _mm256_mul_ps(dot, InvLengthAvx2(h2, zero)), on);
        // ndh^power as 2^(power * log2(ndh)): 0.5 to the power 10 becomes 2^-10, about 0.00098.
        const __m256 s = _mm256_and_ps(Exp2Avx2(_mm256_mul_ps(power, Log2Avx2(ndh))), on);
        sr = _mm256_fmadd_ps(_mm256_set1_ps(t.sr), s, sr);
        sg = _mm256_fmadd_ps(_mm256_set1_ps(t.sg), s, sg);
        sb = _mm256_fmadd_ps(_mm256_set1_ps(t.sb), s, sb);
      }
    }
    alignas(32) float or_[8], og[8], ob[8], osr[8], osg[8], osb[8];
    // Clamped only after the last light, so the order of lights cannot change where a sum
    // saturates: 0.2 + 0.7 + 0.6 ends as 1.
    _mm256_store_ps(or_, Clamp01Avx2(r));
    _mm256_store_ps(og, Clamp01Avx2(g));
    _mm256_store_ps(ob, Clamp01Avx2(bl));
    _mm256_store_ps(osr, Clamp01Avx2(sr));
    _mm256_store_ps(osg, Clamp01Avx2(sg));
    _mm256_store_ps(osb, Clamp01Avx2(sb));
    for (std::size_t l = 0; l < 8; ++l) {
      // Lane l belongs to list[k + l]; only the colour fields are written, the vertex's other
      // fields stay as they were.
      soft::Vertex& v = in.out[list[k + l]];
      v.r = or_[l], v.g = og[l], v.b = ob[l], v.a = alpha;
      v.sr = osr[l], v.sg = osg[l], v.sb = osb[l];
    }
  }
}

#pragma GCC pop_options

}  // namespace fw::rgb
