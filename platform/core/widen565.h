// Rows of RGB565 pixels widened to XRGB8888 (Expand565 on each pixel), in
// the vector units where the processor has them: the conversion of every
// 16-bit frame shown on a 24-bit screen, made by the display's chain or by
// the software rasterizer as it writes a tile (PixelView::shown). Header
// only, so that both can use it without linking each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/pixels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace fw {

// Which code widens a row: the best the processor has, or one path chosen
// (for tests that compare them on one machine).
enum class WidenPath : std::uint8_t { Best, Scalar, Sse2, Avx2 };

namespace widen565_detail {

// In 16-bit lanes: each channel is cut out of the pixel already shifted
// into place with its top bits repeated below it (as Expand565 does), green
// and blue are joined into one 16-bit half and red is the other, and
// interleaving the halves gives the 32-bit pixels. The compiler's own vector
// code for the scalar loop works in 32-bit lanes and takes about twice the
// instructions.
//
// Eight pixels a step from `x` on (SSE2, always there on x86-64); returns
// how far it got.
template <bool kStream = false>
inline int RowSse2(const std::uint16_t* __restrict src, std::uint32_t* __restrict dst, int n,
                   int x) {
#if defined(__SSE2__)
  const __m128i f8 = _mm_set1_epi16(0xF8), fc = _mm_set1_epi16(0xFC);
  const __m128i low3 = _mm_set1_epi16(0x07), low2 = _mm_set1_epi16(0x03);
  for (; x + 8 <= n; x += 8) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    const __m128i r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 8), f8), _mm_srli_epi16(p, 13));
    const __m128i g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 3), fc),
                                   _mm_and_si128(_mm_srli_epi16(p, 9), low2));
    const __m128i b = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(p, 3), f8),
                                   _mm_and_si128(_mm_srli_epi16(p, 2), low3));
    const __m128i gb = _mm_or_si128(_mm_slli_epi16(g, 8), b);
    if constexpr (kStream) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x), _mm_unpacklo_epi16(gb, r));
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x + 4), _mm_unpackhi_epi16(gb, r));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_unpacklo_epi16(gb, r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 4), _mm_unpackhi_epi16(gb, r));
    }
  }
#endif
  return x;
}

#if defined(__x86_64__) || defined(__i386__)
// The same sixteen pixels a step where the processor has AVX2. The
// interleave works within each 128-bit half, so the two results are put
// back in pixel order. Returns how far it got.
template <bool kStream = false>
__attribute__((target("avx2"))) inline int RowAvx2(const std::uint16_t* __restrict src,
                                                   std::uint32_t* __restrict dst, int n) {
  const __m256i f8 = _mm256_set1_epi16(0xF8), fc = _mm256_set1_epi16(0xFC);
  const __m256i low3 = _mm256_set1_epi16(0x07), low2 = _mm256_set1_epi16(0x03);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
    const __m256i r =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(p, 8), f8), _mm256_srli_epi16(p, 13));
    const __m256i g = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(p, 3), fc),
                                      _mm256_and_si256(_mm256_srli_epi16(p, 9), low2));
    const __m256i b = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(p, 3), f8),
                                      _mm256_and_si256(_mm256_srli_epi16(p, 2), low3));
    const __m256i gb = _mm256_or_si256(_mm256_slli_epi16(g, 8), b);
    const __m256i lo = _mm256_unpacklo_epi16(gb, r);  // pixels 0-3 and 8-11
    const __m256i hi = _mm256_unpackhi_epi16(gb, r);  // pixels 4-7 and 12-15
    if constexpr (kStream) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + x),
                          _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + x + 8),
                          _mm256_permute2x128_si256(lo, hi, 0x31));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                          _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x + 8),
                          _mm256_permute2x128_si256(lo, hi, 0x31));
    }
  }
  return x;
}

inline bool HasAvx2() {
  static const bool available = [] {
    __builtin_cpu_init();  // this may run before the compiler's own start-up code
    return __builtin_cpu_supports("avx2");
  }();
  return available;
}
#else
inline bool HasAvx2() { return false; }
#endif

}  // namespace widen565_detail

// Whether `path` can run here (Best and Scalar always can).
inline bool WidenPathAvailable(WidenPath path) {
#if defined(__SSE2__)
  constexpr bool sse2 = true;
#else
  constexpr bool sse2 = false;
#endif
  if (path == WidenPath::Sse2) return sse2;
  if (path == WidenPath::Avx2) return widen565_detail::HasAvx2();
  return true;
}

// dst[i] = Expand565(src[i]) for i in [0, n); the rows must not overlap.
// The vector paths do as many pixels as fit their steps and the scalar loop
// the rest, so every path gives the same pixels.
inline void Widen565Row(const std::uint16_t* __restrict src, std::uint32_t* __restrict dst, int n,
                        WidenPath path = WidenPath::Best) {
  int x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if ((path == WidenPath::Best || path == WidenPath::Avx2) && widen565_detail::HasAvx2())
    x = widen565_detail::RowAvx2(src, dst, n);
#endif
  if (path != WidenPath::Scalar) x = widen565_detail::RowSse2(src, dst, n, x);
  for (; x < n; ++x) dst[x] = Expand565(src[x]);
}

// As Widen565Row, with streaming stores where dst is 32-byte aligned (the
// pixels go to memory without being read into the cache first, nor kept
// there): for rows that this thread does not read again. The caller issues
// a store fence (_mm_sfence) before others read the rows.
inline void Widen565RowStreaming(const std::uint16_t* __restrict src,
                                 std::uint32_t* __restrict dst, int n,
                                 WidenPath path = WidenPath::Best) {
#if defined(__x86_64__) || defined(__i386__)
  if (reinterpret_cast<std::uintptr_t>(dst) % 32 == 0 && path != WidenPath::Scalar) {
    int x = 0;
    if ((path == WidenPath::Best || path == WidenPath::Avx2) && widen565_detail::HasAvx2())
      x = widen565_detail::RowAvx2<true>(src, dst, n);
    x = widen565_detail::RowSse2<true>(src, dst, n, x);
    for (; x < n; ++x) dst[x] = Expand565(src[x]);
    return;
  }
#endif
  Widen565Row(src, dst, n, path);
}

}  // namespace fw
