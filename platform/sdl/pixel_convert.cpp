// Pixel conversion from our surfaces to the window system's image layout.
// SSE2 for RGB565 to XRGB8888, plain loops the compiler vectorises for the
// others; the generic path handles any masks.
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

// Copies a frame into a target image, reduced to what both can hold by ConvertPixels, or fitted
// and centred with black bars by ScaleConvertPixels. Both compare the target's masks with two
// known layouts to choose a short path, and otherwise go through ReadRgb, which yields 0xRRGGBB,
// and Place, which moves each channel under its mask. No state is kept between calls. Source and
// destination must not overlap, since rows are moved with memcpy and __restrict loops.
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
  // An absent channel contributes nothing. The early return also keeps the shift below from being
  // 32, which is undefined for a 32-bit value.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  // Keeps the top bits for a narrow channel and fills low bits with zeros for a wide one. With
  // mask 0xF800, 255 becomes 255 >> 3 = 31, then 31 << 11 = 0xF800; a 10-bit mask gives 255 << 2 =
  // 1020. The mask's bits must be contiguous, because only their count and lowest position are
  // used.
  const std::uint32_t v = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
  return (v << shift) & mask;
}

std::uint32_t ReadRgb(const std::uint8_t* row, int x, PixelFormat f) {
  if (f == PixelFormat::RGB565) {
    std::uint16_t p;
    // memcpy allows a row at an odd address, where reading through a cast pointer would be
    // undefined.
    std::memcpy(&p, row + x * 2, 2);
    return Expand565(p);
  }
  std::uint32_t p;
  std::memcpy(&p, row + x * 4, 4);
  // The top byte of a 32-bit pixel is dropped, so callers can rely on the upper eight bits being
  // zero.
  return p & 0xFFFFFF;
}

bool Aligned(const void* p, std::uintptr_t n) { return reinterpret_cast<std::uintptr_t>(p) % n == 0; }

// The hot loops take rows aligned to their pixel size (surfaces and X
// images always are, other rows take the generic path). RGB565 rows are
// widened by Widen565Row (platform/core/widen565.h).


// out[x] = row[col[x]] & 0xFFFFFF for n pixels: a scaled row's pixels picked
// from its source row of `width` pixels, col rising. Eight at a time with
// AVX2 where the processor has it: enlarged (no column skipped, so eight
// picture pixels come from at most eight source pixels in a row) by one
// load and a permute; else by a gather, which is slow on processors whose
// microcode guards gathers. The picture goes to memory another process
// reads next (the window system's image), not this core's cache: from the
// first 32-byte boundary on it is written with streaming stores, made
// visible by the _mm_sfence at the end of the frame.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) int GatherRowAvx2(const std::uint32_t* __restrict row, int width,
                                                  const int* __restrict col,
                                                  std::uint32_t* __restrict out, int n,
                                                  bool enlarged) {
  const __m256i rgb = _mm256_set1_epi32(0xFFFFFF);
  int x = 0;
  if (enlarged) {
    // Up to the boundary one by one (rows of 4-byte pixels: at most 7).
    for (; x < n && reinterpret_cast<std::uintptr_t>(out + x) % 32 != 0; ++x)
      out[x] = row[col[x]] & 0xFFFFFF;
    for (; x + 8 <= n; x += 8) {
      const int first = col[x];
      if (first + 8 > width) break;  // the rest one by one
      const __m256i at = _mm256_sub_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + x)), _mm256_set1_epi32(first));
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x),
                          _mm256_and_si256(_mm256_permutevar8x32_epi32(v, at), rgb));
    }
    return x;
  }
  for (; x + 8 <= n; x += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + x));
    const __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), at, 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_and_si256(v, rgb));
  }
  return x;
}
#endif

void GatherRow(const std::uint32_t* __restrict row, int width, const int* __restrict col,
               std::uint32_t* __restrict out, int n) {
  int x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (widen565_detail::HasAvx2()) x = GatherRowAvx2(row, width, col, out, n, n >= width);
#endif
  for (; x < n; ++x) out[x] = row[col[x]] & 0xFFFFFF;
}

void Pack565Row(const std::uint32_t* __restrict src, std::uint16_t* __restrict dst, int n) {
  for (int x = 0; x < n; ++x) dst[x] = Pack565(src[x]);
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

namespace {

// ScaleConvertPixels, the black around the picture written only with `bands`.
void ScaleConvert(const PixelView& src, std::uint8_t* dst, std::int32_t dstPitch,
                  const TargetFormat& format, std::int32_t dstWidth, std::int32_t dstHeight,
                  bool bands) {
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
  rgbRow.resize(static_cast<std::size_t>(src.width));
  const int* col = columns.data();
  std::uint32_t* rgb = rgbRow.data();
  int lastSy = -1, rgbSy = -1;  // the source rows last written, and in rgbRow
  const bool xrgb = IsXrgb(format);
  for (int y = 0; y < dstHeight; ++y) {
    std::uint8_t* d = row(y);
    if (y < y0 || y >= y0 + outH) {
      if (bands) std::memset(d, 0, rowBytes);
      continue;
    }
    const int sy = static_cast<int>((static_cast<std::int64_t>(y - y0) * src.height) / outH);
    // The same source row gives the same output row: copied from the one
    // above, except into XRGB8888, which is picked from the source row again
    // (still in the cache; the row above was streamed past it).
    if (sy == lastSy && !xrgb) {
      if (bands)
        std::memcpy(d, row(y - 1), rowBytes);
      else
        std::memcpy(d + static_cast<std::ptrdiff_t>(x0) * bpp,
                    row(y - 1) + static_cast<std::ptrdiff_t>(x0) * bpp,
                    static_cast<std::size_t>(outW) * static_cast<std::size_t>(bpp));
      continue;
    }
    lastSy = sy;
    if (bands) {
      std::memset(d, 0, static_cast<std::size_t>(x0) * static_cast<std::size_t>(bpp));
      std::memset(d + static_cast<std::ptrdiff_t>(x0 + outW) * bpp, 0,
                  static_cast<std::size_t>(dstWidth - x0 - outW) * static_cast<std::size_t>(bpp));
    }
    // The source row once as 0x00RRGGBB, then each picture pixel taken from
    // it; an XRGB8888 row into an XRGB8888 target is taken from as it is.
    const std::uint8_t* s = src.data + static_cast<std::ptrdiff_t>(sy) * src.pitch;
    std::uint8_t* out = d + static_cast<std::ptrdiff_t>(x0) * bpp;
    if (xrgb && Aligned(out, 4) && src.format == PixelFormat::XRGB8888 && Aligned(s, 4)) {
      GatherRow(reinterpret_cast<const std::uint32_t*>(s), src.width, col,
                reinterpret_cast<std::uint32_t*>(out), outW);
      continue;
    }
    if (rgbSy != sy) {
      rgbSy = sy;
      if (src.format == PixelFormat::RGB565 && Aligned(s, 2))
        Widen565Row(reinterpret_cast<const std::uint16_t*>(s), rgb, src.width);
      else
        for (int x = 0; x < src.width; ++x) rgb[x] = ReadRgb(s, x, src.format);
    }
    if (IsXrgb(format) && Aligned(out, 4)) {
      GatherRow(rgb, src.width, col, reinterpret_cast<std::uint32_t*>(out), outW);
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
#if defined(__x86_64__) || defined(__i386__)
  _mm_sfence();  // the streamed picture visible before the caller shows it
#endif
}

}  // namespace

void ScaleConvertPixels(const PixelView& src, std::uint8_t* dst, std::int32_t dstPitch,
                        const TargetFormat& format, std::int32_t dstWidth, std::int32_t dstHeight) {
  ScaleConvert(src, dst, dstPitch, format, dstWidth, dstHeight, true);
}

void ScaleConvertPicture(const PixelView& src, std::uint8_t* dst, std::int32_t dstPitch,
                         const TargetFormat& format, std::int32_t dstWidth,
                         std::int32_t dstHeight) {
  if (src.width <= 0 || src.height <= 0 || !src.data) return;
  ScaleConvert(src, dst, dstPitch, format, dstWidth, dstHeight, false);
}

}  // namespace fw
