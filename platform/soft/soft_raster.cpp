// Software rasterizer: RasterContext, its flush and the tile pass.
//
// What it is: a tiled, multi-threaded triangle rasterizer. DrawTriangles
// copies the caller's data; End projects the queued vertices, then clips,
// sets up and bins the triangles into 64x64 tiles in parallel, then draws
// every tile on one thread from start to end in draw order, with the
// tile's colour and depth in that thread's cache, and writes each pixel of
// the target once. A fully cleared tile never reads the depth it had.
// This file holds the public API, the flush (plan the tile pass, dispatch
// it) and the drawing and clearing of tiles; the other steps are in the
// files that soft_raster_impl.h lists.
// What it cannot do: only the target formats XRGB8888 and RGB565; viewports
// up to 8192 pixels a side; texture sides up to 32767 texels; x86-64 only
// (SSE2 kernels; AVX2 kernels for opaque untextured triangles, chosen at
// run time, see RasterOptions).
// Depends on: the C++ standard library, SSE2 (AVX2 where present).
#include "platform/soft/soft_raster.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/widen565.h"
#include "platform/soft/soft_pool.h"
#include "platform/soft/soft_raster_impl.h"
#include "platform/soft/soft_tile.h"

namespace fw::soft {

using namespace detail;

namespace {

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// std::fill with a value other than zero stays scalar at -O2; these run
// over every cleared pixel.
void Fill(std::uint32_t* p, int n, std::uint32_t value) {
  if ((value & 0xFFu) * 0x01010101u == value) {  // black, white, greys: bytes alike
    std::memset(p, static_cast<int>(value & 0xFFu), static_cast<std::size_t>(n) * 4);
    return;
  }
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  int i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
  for (; i < n; ++i) p[i] = value;
}

void Fill(float* p, int n, float value) {
  const __m128 v = _mm_set1_ps(value);
  int i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(p + i, v);
  for (; i < n; ++i) p[i] = value;
}

// Stores that bypass the cache, for the target's pixels when many threads
// draw: each line of the target is written once per frame and not read
// back, and the line that an ordinary store first fetches was mostly last
// written by another core; with 15 threads this saved about a tenth of the
// frame, with one or two it cost as much (the frame then stays in the
// caches). The choice goes by the pool's size, not by the threads the fit
// lets take part (RasterOptions::fitThreads): a paced run fitted down to
// one thread still streams, which costs it no more than ordinary stores
// for the target's rows and less for a 16-bit target's screen image,
// which only the screen reads (docs/performance.md). Parts before a
// 16-byte boundary and after the last one use ordinary stores. Each tile
// ends with _mm_sfence.
void StreamFill(std::uint32_t* p, int n, std::uint32_t value) {
  int i = 0;
  for (; i < n && (reinterpret_cast<std::uintptr_t>(p + i) & 15) != 0; ++i) p[i] = value;
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  for (; i + 4 <= n; i += 4) _mm_stream_si128(reinterpret_cast<__m128i*>(p + i), v);
  for (; i < n; ++i) p[i] = value;
}

void StreamCopy(std::uint32_t* dst, const std::uint32_t* src, int n) {
  int i = 0;
  for (; i < n && (reinterpret_cast<std::uintptr_t>(dst + i) & 15) != 0; ++i) dst[i] = src[i];
  for (; i + 4 <= n; i += 4)
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  for (; i < n; ++i) dst[i] = src[i];
}

// The largest index, four at a time (SSE2 compares signed, hence the bias).
std::uint64_t MaxIndex(std::span<const std::uint32_t> idx) {
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
  __m128i best = bias;  // 0, biased
  std::size_t i = 0;
  for (; i + 4 <= idx.size(); i += 4) {
    const __m128i v = _mm_xor_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(idx.data() + i)), bias);
    best = Select(_mm_cmpgt_epi32(v, best), v, best);
  }
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(best, bias));
  std::uint64_t m = std::max({lanes[0], lanes[1], lanes[2], lanes[3]});
  for (; i < idx.size(); ++i) m = std::max<std::uint64_t>(m, idx[i]);
  return idx.empty() ? 0 : m;
}

}  // namespace

void RasterContext::Impl::SetTarget(const PixelView& t, int vx, int vy, int vw, int vh) {
  if (vw > kMaxViewport || vh > kMaxViewport)
    throw std::invalid_argument("soft raster: viewport larger than 8192 pixels");
  const bool usable = t.data != nullptr && t.width > 0 && t.height > 0;
  if (usable && t.pitch < t.width * BytesPerPixel(t.format))
    throw std::invalid_argument("soft raster: target pitch shorter than a row");
  target = usable ? t : PixelView{};
  sx0 = std::max(vx, 0);
  sy0 = std::max(vy, 0);
  sx1 = std::min(vx + std::max(vw, 0), target.width);
  sy1 = std::min(vy + std::max(vh, 0), target.height);
  if (sx0 >= sx1 || sy0 >= sy1) sx0 = sy0 = sx1 = sy1 = 0;
  hx = 0.5f * static_cast<float>(vw);
  hy = 0.5f * static_cast<float>(vh);
  cx = static_cast<float>(vx) + hx;
  cy = static_cast<float>(vy) + hy;
  bandX = vw > 0 ? 1.0f + static_cast<float>(kGuardBand) / hx : 1.0f;
  bandY = vh > 0 ? 1.0f + static_cast<float>(kGuardBand) / hy : 1.0f;

  const int tx = (target.width + kTileSize - 1) >> kTileShift;
  const int ty = (target.height + kTileSize - 1) >> kTileShift;
  if (tx != tilesX || ty != tilesY || target.width != gridW || target.height != gridH) {
    tilesX = tx;
    tilesY = ty;
    gridW = target.width;
    gridH = target.height;
    const auto tiles = static_cast<std::size_t>(tx) * static_cast<std::size_t>(ty);
    depth.assign(tiles * kTilePixels, 1.0f);
    depthUniform.assign(tiles, 1);
    lastLoad.assign(tiles, 0);
    touched.assign((tiles + 63) / 64, 0);
    for (auto& j : jobs) {
      j.start.assign(tiles + 1, 0);
      j.cursor.assign(tiles, 0);
      j.touched.assign(touched.size(), 0);
    }
  }
}

void RasterContext::Impl::Flush() {
  if ((triCount > 0 || clearColor || clearDepth) && sx1 > sx0) {
    const int jobCount = BinQueue();
    if (clearColor) known.ClearTo(clearRgb & 0xFFFFFFu);
    if (triCount == 0 && clearColor && target.format == PixelFormat::XRGB8888) {
      ClearColorRows();
      clearColor = false;  // the tile pass has only depth left to clear
    }
    SetClearPattern();
    PlanTiles(jobCount);
    DrawTiles(jobCount);
  }
  ResetQueue();
}

// The clear colour's RGB565 dither pattern, as the tile pass writes it.
void RasterContext::Impl::SetClearPattern() {
  const std::uint32_t rgb = clearRgb & 0xFFFFFFu;
  if (target.format != PixelFormat::RGB565 || rgb == clear565Of) return;
  clear565 = MakeClearPattern565(rgb);
  clear565Of = rgb;
}

// Sorts the viewport's tiles into those to draw, busiest first by what
// they held the last time they were drawn (so that no thread is left with
// a heavy tile at the end while the others wait; a frame's tiles hold
// about what the last one's did, and their order never changes a pixel),
// runs along each row of tiles that are only cleared (so that each row of
// pixels is one long fill), and whole tiles known to hold the clear colour
// already.
void RasterContext::Impl::PlanTiles(int jobCount) {
  const int tx0 = sx0 >> kTileShift, tx1 = (sx1 - 1) >> kTileShift;
  const int ty0 = sy0 >> kTileShift, ty1 = (sy1 - 1) >> kTileShift;
  plan.order.clear();
  plan.clearRuns.clear();
  plan.kept.clear();
  GatherTouched(jobCount);
  for (int ty = ty0; ty <= ty1; ++ty) {
    for (int tx = tx0; tx <= tx1; ++tx) {
      const int tile = ty * tilesX + tx;
      const std::uint64_t load = lastLoad[static_cast<std::size_t>(tile)];
      if (Touched(tile)) plan.order.push_back((load << 32) | static_cast<std::uint32_t>(tile));
    }
  }
  std::sort(plan.order.begin(), plan.order.end(), std::greater<>());
  plan.drawn = plan.order.size();

  const auto stillClear = [&](int tx, int ty) {
    return clearColor && WholeTile(tx, ty) &&
           known.IsClear(static_cast<std::size_t>(ty * tilesX + tx));
  };
  const auto untouched = [&](int tx, int ty) { return !Touched(ty * tilesX + tx); };
  for (int ty = ty0; ty <= ty1; ++ty) {
    for (int tx = tx0; tx <= tx1;) {
      if (!untouched(tx, ty)) {
        ++tx;
      } else if (stillClear(tx, ty)) {
        plan.kept.push_back(static_cast<std::uint32_t>(ty * tilesX + tx));
        ++tx;
      } else {
        int end = tx + 1;
        while (end <= tx1 && untouched(end, ty) && !stillClear(end, ty)) ++end;
        plan.clearRuns.push_back({ty, tx, end});
        tx = end;
      }
    }
  }
}

// The tiles that any binning job put a triangle in: a few words per job
// (each written by the thread that ran it), rather than every job's range
// of every tile.
void RasterContext::Impl::GatherTouched(int jobCount) {
  std::fill(touched.begin(), touched.end(), 0);
  for (int j = 0; j < jobCount; ++j) {
    const std::uint64_t* bits = jobs[static_cast<std::size_t>(j)].touched.data();
    for (std::size_t w = 0; w < touched.size(); ++w) touched[w] |= bits[w];
  }
}

void RasterContext::Impl::DrawTiles(int jobCount) {
  // A tile that keeps its colour needs only its depth cleared, which for
  // a whole tile is a mark.
  if (clearDepth)
    for (const std::uint32_t tile : plan.kept) depthUniform[tile] = 1;
  if (triCount == 0 && !clearColor) {
    // Only depth to clear: whole tiles are just marked, which is not
    // worth waking the pool for.
    for (const ClearRun& run : plan.clearRuns) ClearTiles(run, 0);
    return;
  }
  const std::size_t drawn = plan.drawn;
  pool.Run(static_cast<int>(drawn + plan.clearRuns.size()), [&](int job, int thread) {
    const auto j = static_cast<std::size_t>(job);
    if (j < drawn) {
      ProcessTile(static_cast<int>(plan.order[j] & 0xFFFFFFFFu), thread, jobCount);
    } else {
      ClearTiles(plan.clearRuns[j - drawn], thread);
    }
  });
}

void RasterContext::Impl::ResetQueue() {
  vertCount = 0;
  indexCount = 0;
  batches.clear();
  triCount = 0;
  clearColor = clearDepth = false;
}

// A colour clear with nothing drawn: bands of whole rows rather than
// tiles, one long fill per band where the rows are contiguous in memory.
void RasterContext::Impl::ClearColorRows() {
  const int rows = sy1 - sy0, width = sx1 - sx0;
  const int bands = std::min(rows, pool.size() == 1 ? 1 : 4 * pool.size());
  const std::uint32_t value = clearRgb & 0xFFFFFFu;
  const bool contiguous = sx0 == 0 && width == target.width && target.pitch == width * 4;
  pool.Run(bands, [&](int band, int) {
    const int y0 = sy0 + rows * band / bands, y1 = sy0 + rows * (band + 1) / bands;
    if (contiguous) {
      Fill(reinterpret_cast<std::uint32_t*>(Row(y0)), (y1 - y0) * width, value);
      return;
    }
    for (int y = y0; y < y1; ++y) Fill(reinterpret_cast<std::uint32_t*>(Row(y)) + sx0, width, value);
  });
  for (int ty = sy0 >> kTileShift; ty <= (sy1 - 1) >> kTileShift; ++ty)
    for (int tx = sx0 >> kTileShift; tx <= (sx1 - 1) >> kTileShift; ++tx)
      if (WholeTile(tx, ty)) known.Mark(static_cast<std::size_t>(ty * tilesX + tx), true);
}

void RasterContext::Impl::ClearTiles(const ClearRun& run, int) {
  const int ty = run.ty << kTileShift;
  const int x0 = std::max(run.tx0 << kTileShift, sx0), x1 = std::min(run.tx1 << kTileShift, sx1);
  const int y0 = std::max(ty, sy0), y1 = std::min(ty + kTileSize, sy1);
  if (x0 >= x1 || y0 >= y1) return;
  const bool wide = target.format == PixelFormat::XRGB8888;
  // Not where the rows are read again at once to widen them (KeepShown).
  const bool stream = pool.size() >= kStreamThreads && target.shown == nullptr;
  const std::uint32_t clear32 = clearRgb & 0xFFFFFFu;
  const int width = x1 - x0;
  if (clearColor) {
    // Whole rows of a tightly packed target are one fill.
    const bool contiguous = wide && x0 == 0 && width == target.width && target.pitch == width * 4;
    for (int y = y0; y < y1; y = contiguous ? y1 : y + 1) {
      const int n = contiguous ? width * (y1 - y0) : width;
      if (wide) {
        auto* row = reinterpret_cast<std::uint32_t*>(Row(y)) + x0;
        if (stream) {
          StreamFill(row, n, clear32);
        } else {
          Fill(row, n, clear32);
        }
      } else {
        // The dithered clear repeats every four pixels: eight at a time
        // from a row of the pattern in the first one's phase.
        auto* row16 = reinterpret_cast<std::uint16_t*>(Row(y)) + x0;
        const std::uint16_t* pat = clear565.At(x0, y);
        const __m128i eight = _mm_load_si128(reinterpret_cast<const __m128i*>(pat));
        int x = 0;
        if (stream && (reinterpret_cast<std::uintptr_t>(row16) & 15) == 0) {
          for (; x + 8 <= width; x += 8) _mm_stream_si128(reinterpret_cast<__m128i*>(row16 + x), eight);
        } else {
          for (; x + 8 <= width; x += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(row16 + x), eight);
        }
        for (; x < width; ++x) row16[x] = pat[x & 3];
      }
    }
    if (stream) _mm_sfence();
    if (!wide) KeepShown(x0, y0, x1, y1);
    for (int tx = run.tx0; tx < run.tx1; ++tx)
      if (WholeTile(tx, run.ty)) known.Mark(static_cast<std::size_t>(run.ty * tilesX + tx), true);
  }
  if (!clearDepth) return;
  for (int tx = run.tx0; tx < run.tx1; ++tx) {
    const int px = tx << kTileShift;
    const int rx0 = std::max(px, sx0), rx1 = std::min(px + kTileSize, sx1);
    if (rx0 >= rx1) continue;
    const auto tileIndex = static_cast<std::size_t>(run.ty * tilesX + tx);
    if (WholeTile(tx, run.ty)) {
      depthUniform[tileIndex] = 1;
      continue;
    }
    float* block = depth.data() + tileIndex * kTilePixels;
    if (depthUniform[tileIndex]) Fill(block, kTilePixels, 1.0f);
    depthUniform[tileIndex] = 0;
    for (int y = y0; y < y1; ++y) Fill(block + (y - ty) * kTileSize + (rx0 - px), rx1 - rx0, 1.0f);
  }
}

void RasterContext::Impl::ProcessTile(int tile, int thread, int jobCount) {
  const int tx = (tile % tilesX) << kTileShift, ty = (tile / tilesX) << kTileShift;
  const TileRect rect{tx, ty, std::max(tx, sx0), std::max(ty, sy0),
                      std::min(tx + kTileSize, sx1), std::min(ty + kTileSize, sy1)};
  if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1) return;
  const bool wholeTile = WholeTile(tile % tilesX, tile / tilesX);
  const auto tileIndex = static_cast<std::size_t>(tile);
  float* block = depth.data() + tileIndex * kTilePixels;
  const bool wide = target.format == PixelFormat::XRGB8888;
  const std::uint32_t clear32 = clearRgb & 0xFFFFFFu;
  const int width = rect.x1 - rect.x0;
  // Not where the rows are read again at once to widen them (KeepShown).
  const bool stream = pool.size() >= kStreamThreads && target.shown == nullptr;
  known.Mark(tileIndex, false);

  TileScratch& s = scratch[static_cast<std::size_t>(thread)];
  for (int y = rect.y0; y < rect.y1; ++y) {
    std::uint32_t* dst = s.color.data() + (y - ty) * kTileSize + (rect.x0 - tx);
    if (clearColor) {
      Fill(dst, width, clear32);
    } else if (wide) {
      std::memcpy(dst, reinterpret_cast<const std::uint32_t*>(Row(y)) + rect.x0,
                  static_cast<std::size_t>(width) * 4);
    } else {
      const auto* src = reinterpret_cast<const std::uint16_t*>(Row(y)) + rect.x0;
      for (int x = 0; x < width; ++x) dst[x] = Expand565(src[x]);
    }
  }
  // The kernels draw into the depth block in place; a uniform block is
  // stale and filled first.
  if ((clearDepth && wholeTile) || depthUniform[tileIndex]) Fill(block, kTilePixels, 1.0f);
  if (clearDepth && !wholeTile) {
    for (int y = rect.y0; y < rect.y1; ++y)
      Fill(block + (y - ty) * kTileSize + (rect.x0 - tx), width, 1.0f);
  }
  depthUniform[tileIndex] = 0;
  s.depth = block;

  std::uint32_t load = 0;
  for (int j = 0; j < jobCount; ++j) {
    const JobBins& jb = jobs[static_cast<std::size_t>(j)];
    const std::uint32_t* i = jb.sorted.data() + jb.start[tileIndex];
    const std::uint32_t* end = jb.sorted.data() + jb.start[tileIndex + 1];
    load += static_cast<std::uint32_t>(end - i);
    for (; i != end; ++i) {
      // The records were written on other threads: ask for the next ones
      // early (an untextured one is two cache lines).
      if (i + 2 < end) {
        const char* next = reinterpret_cast<const char*>(&jb.tris[i[2]]);
        _mm_prefetch(next, _MM_HINT_T0);
        _mm_prefetch(next + 64, _MM_HINT_T0);
      }
      const Tri& tri = jb.tris[*i];
      DrawTriangleInTile(tri, batches[tri.batch], s, rect, avx2);
    }
  }
  lastLoad[tileIndex] = load;

  if (!wide && clearColor && avx2) {
    // The whole tile's rows in one pass.
    Dither565OverAvx2(s.color.data() + (rect.y0 - ty) * kTileSize + (rect.x0 - tx), kTileSize,
                      Row(rect.y0) + rect.x0 * 2, target.pitch, width, rect.y1 - rect.y0,
                      rect.x0, rect.y0, clear32, clear565, stream);
    if (stream) _mm_sfence();
    KeepShown(rect.x0, rect.y0, rect.x1, rect.y1);
    return;
  }
  for (int y = rect.y0; y < rect.y1; ++y) {
    const std::uint32_t* src = s.color.data() + (y - ty) * kTileSize + (rect.x0 - tx);
    auto* dst = reinterpret_cast<std::uint32_t*>(Row(y)) + rect.x0;
    if (wide && stream) {
      StreamCopy(dst, src, width);
    } else if (wide) {
      std::memcpy(dst, src, static_cast<std::size_t>(width) * 4);
    } else {
      // A pixel loaded from the target and left as it was keeps its exact
      // value: dithering it again could move it by one step.
      auto* dst16 = reinterpret_cast<std::uint16_t*>(Row(y)) + rect.x0;
      if (clearColor) {
        Dither565Over(src, dst16, width, rect.x0, y, clear32, clear565, false, false);
      } else {
        Dither565(src, dst16, width, rect.x0, y, true);
      }
    }
  }
  if (stream) _mm_sfence();
  KeepShown(rect.x0, rect.y0, rect.x1, rect.y1);
}

// A 16-bit target with the screen's image beside it (PixelView::shown):
// the rows just written are widened into it while they are still in the
// cache, so the screen's pixels are exactly those of the 16-bit frame.
// From four threads on (as the target's own rows are written otherwise) the
// image is written with streaming stores: the screen reads it, this thread
// does not.
void RasterContext::Impl::KeepShown(int x0, int y0, int x1, int y1) const {
  if (target.shown == nullptr || target.format != PixelFormat::RGB565) return;
  const bool stream = pool.size() >= kStreamThreads;
  for (int y = y0; y < y1; ++y) {
    const auto* src = reinterpret_cast<const std::uint16_t*>(Row(y)) + x0;
    auto* dst = reinterpret_cast<std::uint32_t*>(target.shown + static_cast<std::ptrdiff_t>(y) *
                                                                     target.shownPitch) + x0;
    if (stream) {
      Widen565RowStreaming(src, dst, x1 - x0);
    } else {
      Widen565Row(src, dst, x1 - x0);
    }
  }
  if (stream) _mm_sfence();
}

RasterContext::RasterContext(int threads) : RasterContext(RasterOptions{threads}) {}

RasterContext::RasterContext(const RasterOptions& options) {
  RasterOptions o = options;
  if (o.threads <= 0) o.threads = static_cast<int>(std::thread::hardware_concurrency());
  o.threads = std::clamp(o.threads, 1, 256);
  impl_ = std::make_unique<Impl>(o);
}

RasterContext::~RasterContext() = default;

int RasterContext::threads() const { return impl_->pool.size(); }

int RasterContext::activeThreads() const { return impl_->pool.active(); }

bool RasterContext::wideKernels() const { return impl_->avx2; }

bool RasterContext::WideKernelsAvailable() { return detail::WideKernelsAvailable(); }

WorkerPool& RasterContext::pool() { return impl_->pool; }

void RasterContext::Begin(const PixelView& target, int vx, int vy, int vw, int vh,
                          const SurfaceChanges* changes) {
  if (impl_->began) End();
  impl_->SetTarget(target, vx, vy, vw, vh);
  impl_->known.Select(impl_->target, changes);
  impl_->began = true;
  impl_->FrameStarts();
}

void RasterContext::Changed(const SurfaceChanges& changes) { impl_->known.Forget(changes); }

void RasterContext::Clear(bool color, std::uint32_t rgb, bool depth) {
  Impl& m = *impl_;
  if (!m.began) throw std::logic_error("soft raster: Clear outside Begin/End");
  if (m.triCount > 0) m.Flush();  // clears apply after what was queued before
  if (color) {
    m.clearColor = true;
    m.clearRgb = rgb;
  }
  if (depth) m.clearDepth = true;
}

void RasterContext::DrawTriangles(std::span<const Vertex> vertices,
                                  std::span<const std::uint32_t> indices,
                                  const DrawState& state) {
  Queue(vertices, indices, state, true);
}

void RasterContext::DrawTrianglesInPlace(std::span<const Vertex> vertices,
                                         std::span<const std::uint32_t> indices,
                                         const DrawState& state) {
  Queue(vertices, indices, state, false);
}

void RasterContext::Queue(std::span<const Vertex> vertices, std::span<const std::uint32_t> indices,
                          const DrawState& state, bool copy) {
  Impl& m = *impl_;
  if (!m.began) throw std::logic_error("soft raster: DrawTriangles outside Begin/End");
  if (indices.size() % 3 != 0)
    throw std::invalid_argument("soft raster: index count is not a multiple of 3");
  if (!indices.empty() && MaxIndex(indices) >= vertices.size())
    throw std::out_of_range("soft raster: vertex index out of range");
  Batch batch;
  batch.state = state;
  if (state.texture != nullptr && state.texture->texels != nullptr &&
      state.texture->width > 0 && state.texture->height > 0) {
    if (state.texture->width > 32767 || state.texture->height > 32767)
      throw std::invalid_argument("soft raster: texture larger than 32767 texels a side");
    batch.texture = *state.texture;
    batch.textured = true;
  }
  batch.state.texture = nullptr;  // the copy above is what the kernels read
  if (indices.empty() || m.sx1 <= m.sx0) return;
  batch.firstVertex = static_cast<std::uint32_t>(m.vertCount);
  const std::size_t nv = m.vertCount, ni = m.indexCount;
  // Grown, never cleared: resize would zero what is about to be copied.
  // The queue numbers every batch's vertices, copied or not.
  if (m.projected.size() < nv + vertices.size()) m.projected.resize(2 * (nv + vertices.size()));
  if (copy && m.verts.size() < nv + vertices.size()) m.verts.resize(m.projected.size());
  if (copy) {
    if (m.indices.size() < ni + indices.size()) m.indices.resize(2 * (ni + indices.size()));
    std::memcpy(m.verts.data() + nv, vertices.data(), vertices.size_bytes());
    std::memcpy(m.indices.data() + ni, indices.data(), indices.size_bytes());
    batch.firstIndex = static_cast<std::uint32_t>(ni);
    m.indexCount = ni + indices.size();
  } else {
    batch.external = vertices.data();
    batch.externalIndices = indices.data();
  }
  batch.vertexCount = static_cast<std::uint32_t>(vertices.size());
  m.vertCount = nv + vertices.size();
  batch.firstTri = m.triCount;
  batch.triCount = static_cast<std::uint32_t>(indices.size() / 3);
  m.triCount += batch.triCount;
  m.batches.push_back(batch);
}

void RasterContext::Discard() {
  Impl& m = *impl_;
  m.known.Forget(SurfaceChanges{});  // the target has gone: nothing of it is known
  m.ResetQueue();
  m.began = false;
  m.FrameEnds();
}

void RasterContext::End() {
  Impl& m = *impl_;
  if (!m.began) return;
  m.Flush();
  m.began = false;
  m.FrameEnds();
}

void RasterContext::ReleaseMemory() {
  Impl& m = *impl_;
  if (m.began) return;
  auto drop = [](auto& v) { std::remove_reference_t<decltype(v)>().swap(v); };
  for (auto& j : m.jobs) {
    drop(j.tris);
    drop(j.entryTile);
    drop(j.entryTri);
    drop(j.sorted);
    j.triCount = j.entryCount = 0;
  }
  drop(m.verts);
  drop(m.indices);
  drop(m.projected);
  drop(m.batches);
  drop(m.plan.order);
  drop(m.plan.clearRuns);
  drop(m.plan.kept);
  m.ResetQueue();
}

}  // namespace fw::soft
