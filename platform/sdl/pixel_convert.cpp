// Pixel conversion from our surfaces to the window system's image layout.
// SSE2 or AVX2 for RGB565 to XRGB8888 (widen565.h), plain loops the
// compiler vectorises for the others; the generic path handles any masks.
#include "platform/sdl/pixel_convert.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/core/aspect_fit.h"
#include "platform/core/widen565.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace fw {

namespace {

bool IsXrgb(const TargetFormat& f) {
  return f.bytesPerPixel == 4 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 &&
         f.blueMask == 0xFF;
}
bool Is565(const TargetFormat& f) {
  return f.bytesPerPixel == 2 && f.redMask == 0xF800 && f.greenMask == 0x07E0 &&
         f.blueMask == 0x001F;
}

// Places an 8-bit channel value into a mask of any width and position.
std::uint32_t Place(std::uint32_t value8, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint32_t v = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
  return (v << shift) & mask;
}

std::uint32_t ReadRgb(const std::uint8_t* row, int x, PixelFormat f) {
  if (f == PixelFormat::RGB565) {
    std::uint16_t p;
    std::memcpy(&p, row + x * 2, 2);
    return Expand565(p);
  }
  std::uint32_t p;
  std::memcpy(&p, row + x * 4, 4);
  return p & 0xFFFFFF;
}

bool Aligned(const void* p, std::uintptr_t n) { return reinterpret_cast<std::uintptr_t>(p) % n == 0; }

// The hot loops take rows aligned to their pixel size (surfaces and X
// images always are, other rows take the generic path); RGB565 to XRGB8888
// is Widen565Row.
void Pack565Row(const std::uint32_t* __restrict src, std::uint16_t* __restrict dst, int n) {
  for (int x = 0; x < n; ++x) dst[x] = Pack565(src[x]);
}

// Writes `bytes` from `from` to `to` with streaming stores where `to` is
// 16-byte aligned: the rows of a window-sized image, which only the X
// server reads; the caller fences.
void StreamRow(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) {
#if defined(__SSE2__)
  if (Aligned(to, 16)) {
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    std::memcpy(to + i, from + i, bytes - i);
    return;
  }
#endif
  std::memcpy(to, from, bytes);
}

#if defined(__x86_64__) || defined(__i386__)
// One scaled row's picture, eight pixels a step where the picture is at least
// as wide as the source: the eight columns of a step then come from eight
// consecutive source pixels at most, so one load and one permute make them
// (perms[g]: the step's columns less its first, col[8 g]). The rest one by
// one. `rgb` is readable for eight pixels past the row's last.
__attribute__((target("avx2"))) int GatherRowAvx2(const std::uint32_t* rgb, const int* col,
                                                  const std::int32_t* perms, int n,
                                                  std::uint32_t* out) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i from = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb + col[x]));
    const __m256i perm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(perms + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permutevar8x32_epi32(from, perm));
  }
  return x;
}
#endif

// ScaleConvertPixels into XRGB8888: each output row made whole (bands and
// picture) in a row of the thread's own, where it stays in the cache, and
// streamed out once for every output row it gives; black rows from a row
// of zeros.
void ScaleToXrgbRows(const PixelView& src, std::uint8_t* dst, std::int32_t dstPitch,
                     std::int32_t dstWidth, std::int32_t dstHeight, const FitRect& fit,
                     const int* col, std::uint32_t* rgb) {
  const std::size_t rowBytes = static_cast<std::size_t>(dstWidth) * 4;
  thread_local std::vector<std::uint32_t> outRow, blackRow;
  outRow.assign(static_cast<std::size_t>(dstWidth), 0u);
  blackRow.assign(static_cast<std::size_t>(dstWidth), 0u);
  std::uint32_t* picture = outRow.data() + fit.x;
  // The steps of eight columns for GatherRowAvx2, where it applies.
  thread_local std::vector<std::int32_t> perms;
  bool permute = false;
#if defined(__x86_64__) || defined(__i386__)
  permute = fit.width >= src.width && widen565_detail::HasAvx2();
  if (permute) {
    perms.resize(static_cast<std::size_t>(fit.width));
    for (int x = 0; x + 8 <= fit.width; x += 8)
      for (int k = 0; k < 8; ++k) perms[static_cast<std::size_t>(x + k)] = col[x + k] - col[x];
  }
#endif
  int lastSy = -1;
  for (int y = 0; y < dstHeight; ++y) {
    std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
    if (y < fit.y || y >= fit.y + fit.height) {
      StreamRow(d, reinterpret_cast<const std::uint8_t*>(blackRow.data()), rowBytes);
      continue;
    }
    const int sy = static_cast<int>((static_cast<std::int64_t>(y - fit.y) * src.height) / fit.height);
    if (sy != lastSy) {
      lastSy = sy;
      const std::uint8_t* s = src.data + static_cast<std::ptrdiff_t>(sy) * src.pitch;
      if (src.format == PixelFormat::RGB565 && Aligned(s, 2))
        Widen565Row(reinterpret_cast<const std::uint16_t*>(s), rgb, src.width);
      else
        for (int x = 0; x < src.width; ++x) rgb[x] = ReadRgb(s, x, src.format);
      int x = 0;
#if defined(__x86_64__) || defined(__i386__)
      if (permute) x = GatherRowAvx2(rgb, col, perms.data(), fit.width, picture);
#endif
      for (; x < fit.width; ++x) picture[x] = rgb[col[x]];
    }
    StreamRow(d, reinterpret_cast<const std::uint8_t*>(outRow.data()), rowBytes);
  }
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace

void ConvertPixels(const PixelView& src, std::uint8_t* dst, std::int32_t dstPitch,
                   const TargetFormat& format, std::int32_t maxWidth, std::int32_t maxHeight) {
  const int w = std::min(src.width, maxWidth);
  const int h = std::min(src.height, maxHeight);
  if (w <= 0 || h <= 0 || !src.data || !dst) return;
  const bool src565 = src.format == PixelFormat::RGB565;

  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = src.data + static_cast<std::ptrdiff_t>(y) * src.pitch;
    std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
    if ((IsXrgb(format) && !src565) || (Is565(format) && src565)) {
      std::memcpy(d, s, static_cast<std::size_t>(w) * static_cast<std::size_t>(format.bytesPerPixel));
    } else if (IsXrgb(format) && src565 && Aligned(s, 2) && Aligned(d, 4)) {
      Widen565Row(reinterpret_cast<const std::uint16_t*>(s), reinterpret_cast<std::uint32_t*>(d), w);
    } else if (Is565(format) && !src565 && Aligned(s, 4) && Aligned(d, 2)) {
      Pack565Row(reinterpret_cast<const std::uint32_t*>(s), reinterpret_cast<std::uint16_t*>(d), w);
    } else {
      for (int x = 0; x < w; ++x) {
        const std::uint32_t rgb = ReadRgb(s, x, src.format);
        const std::uint32_t out = Place((rgb >> 16) & 0xFF, format.redMask) |
                                  Place((rgb >> 8) & 0xFF, format.greenMask) |
                                  Place(rgb & 0xFF, format.blueMask);
        if (format.bytesPerPixel == 2) {
          const auto o16 = static_cast<std::uint16_t>(out);
          std::memcpy(d + x * 2, &o16, 2);
        } else {
          std::memcpy(d + x * 4, &out, 4);
        }
      }
    }
  }
}

void ScaleConvertPixels(const PixelView& src, std::uint8_t* dst, std::int32_t dstPitch,
                        const TargetFormat& format, std::int32_t dstWidth, std::int32_t dstHeight) {
  if (dstWidth <= 0 || dstHeight <= 0 || !dst) return;
  const std::size_t rowBytes = static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(format.bytesPerPixel);
  auto row = [&](int y) { return dst + static_cast<std::ptrdiff_t>(y) * dstPitch; };
  if (src.width <= 0 || src.height <= 0 || !src.data) {
    for (int y = 0; y < dstHeight; ++y) std::memset(row(y), 0, rowBytes);
    return;
  }
  const FitRect fit = AspectFit(src.width, src.height, dstWidth, dstHeight);
  const int x0 = fit.x, y0 = fit.y, outW = fit.width, outH = fit.height;
  const int bpp = format.bytesPerPixel;
  // Made once a call and kept by the thread (a steady frame allocates
  // nothing): the source column of each picture column, and one source row
  // as 0x00RRGGBB.
  thread_local std::vector<int> columns;
  thread_local std::vector<std::uint32_t> rgbRow;
  columns.resize(static_cast<std::size_t>(outW));
  for (int x = 0; x < outW; ++x)
    columns[static_cast<std::size_t>(x)] =
        static_cast<int>(static_cast<std::int64_t>(x) * src.width / outW);
  rgbRow.resize(static_cast<std::size_t>(src.width) + 8);  // eight more: see GatherRowAvx2
  const int* col = columns.data();
  std::uint32_t* rgb = rgbRow.data();
  if (IsXrgb(format) && Aligned(dst, 4) && dstPitch % 4 == 0) {
    ScaleToXrgbRows(src, dst, dstPitch, dstWidth, dstHeight, fit, col, rgb);
    return;
  }
  int lastSy = -1;
  for (int y = 0; y < dstHeight; ++y) {
    std::uint8_t* d = row(y);
    if (y < y0 || y >= y0 + outH) {
      std::memset(d, 0, rowBytes);
      continue;
    }
    const int sy = static_cast<int>((static_cast<std::int64_t>(y - y0) * src.height) / outH);
    if (sy == lastSy) {  // the same source row: the same output row
      std::memcpy(d, row(y - 1), rowBytes);
      continue;
    }
    lastSy = sy;
    std::memset(d, 0, static_cast<std::size_t>(x0) * static_cast<std::size_t>(bpp));
    std::memset(d + static_cast<std::ptrdiff_t>(x0 + outW) * bpp, 0,
                static_cast<std::size_t>(dstWidth - x0 - outW) * static_cast<std::size_t>(bpp));
    // The source row once as 0x00RRGGBB, then each picture pixel taken from it.
    const std::uint8_t* s = src.data + static_cast<std::ptrdiff_t>(sy) * src.pitch;
    if (src.format == PixelFormat::RGB565 && Aligned(s, 2))
      Widen565Row(reinterpret_cast<const std::uint16_t*>(s), rgb, src.width);
    else
      for (int x = 0; x < src.width; ++x) rgb[x] = ReadRgb(s, x, src.format);
    std::uint8_t* out = d + static_cast<std::ptrdiff_t>(x0) * bpp;
    if (IsXrgb(format) && Aligned(out, 4)) {
      auto* o = reinterpret_cast<std::uint32_t*>(out);
      for (int x = 0; x < outW; ++x) o[x] = rgb[col[x]];
    } else if (Is565(format) && Aligned(out, 2)) {
      auto* o = reinterpret_cast<std::uint16_t*>(out);
      for (int x = 0; x < outW; ++x) o[x] = Pack565(rgb[col[x]]);
    } else {
      for (int x = 0; x < outW; ++x) {
        const std::uint32_t c = rgb[col[x]];
        const std::uint32_t o = Place((c >> 16) & 0xFF, format.redMask) |
                                Place((c >> 8) & 0xFF, format.greenMask) |
                                Place(c & 0xFF, format.blueMask);
        if (bpp == 2) {
          const auto o16 = static_cast<std::uint16_t>(o);
          std::memcpy(out + x * 2, &o16, 2);
        } else {
          std::memcpy(out + x * 4, &o, 4);
        }
      }
    }
  }
}

}  // namespace fw
