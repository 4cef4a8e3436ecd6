// Software rasterizer: RasterContext.
//
// What it is: a tiled, multi-threaded triangle rasterizer. DrawTriangles
// copies the caller's data; End projects the queued vertices, then clips,
// sets up and bins the triangles into 64x64 tiles in parallel, then draws
// every tile on one thread from start to end in draw order, with the
// tile's colour and depth in that thread's cache, and writes each pixel of
// the target once. A fully cleared tile never reads the depth it had.
// What it cannot do: only the target formats XRGB8888 and RGB565; viewports
// up to 8192 pixels a side; texture sides up to 32767 texels; x86-64 only
// (SSE2 kernels; AVX2 kernels for opaque untextured triangles, chosen at
// run time, see RasterOptions).
// Depends on: the C++ standard library, SSE2 (AVX2 where present).
#include "platform/soft/soft_raster.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/soft/soft_pool.h"
#include "platform/soft/soft_tile.h"

namespace fw::soft {

using namespace detail;

namespace {

constexpr float kMinW = 1e-5f;  // clip plane keeping w away from zero
constexpr int kStreamThreads = 4;  // from this many threads on, see StreamFill

// Outcode bits: outside the viewport (for rejection only), and outside the
// planes that are clipped against.
enum : unsigned {
  kLeft = 1u << 0, kRight = 1u << 1, kBottom = 1u << 2, kTop = 1u << 3,
  kNear = 1u << 4, kFar = 1u << 5, kWMin = 1u << 6,
  kBandLeft = 1u << 7, kBandRight = 1u << 8, kBandBottom = 1u << 9, kBandTop = 1u << 10,
  kNonFinite = 1u << 11,
};
constexpr unsigned kClipBits = kNear | kFar | kWMin | kBandLeft | kBandRight | kBandBottom | kBandTop;
constexpr int kClipPlanes = 7;  // the planes behind kClipBits, bits 4..10
// ClipTriangle walks the planes as bit kNear << p, in this order.
static_assert(kFar == kNear << 1 && kWMin == kNear << 2 && kBandLeft == kNear << 3 &&
                  kBandRight == kNear << 4 && kBandBottom == kNear << 5 &&
                  kBandTop == kNear << 6 && kClipBits == ((1u << kClipPlanes) - 1) * kNear,
              "the clipped planes are consecutive outcode bits from kNear, in clipping order");

Vertex Lerp(const Vertex& a, const Vertex& b, float t) {
  auto l = [t](float x, float y) { return x + (y - x) * t; };
  return Vertex{l(a.x, b.x),   l(a.y, b.y),   l(a.z, b.z),   l(a.w, b.w),   l(a.r, b.r),
                l(a.g, b.g),   l(a.b, b.b),   l(a.a, b.a),   l(a.sr, b.sr), l(a.sg, b.sg),
                l(a.sb, b.sb), l(a.u, b.u),   l(a.v, b.v)};
}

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
// caches). Parts before a 16-byte boundary and after the last one use
// ordinary stores. Each tile ends with _mm_sfence.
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

// What the context knows of a target's pixels between its frames: the
// whole tiles it left holding nothing but the clear colour, kept for a few
// targets (a flipping chain's buffers). A tile known to be clear is not
// cleared again while nobody else may have drawn into it. Tiles are
// numbered row by row, as in the depth buffer. Marking different tiles
// from different threads at once is safe.
class KnownTiles {
 public:
  // Takes the record of this frame's target, or for a target not seen
  // lately the place of the record least recently taken, knowing nothing;
  // then forgets what changes names (null: anything). A target without
  // pixels takes none, and the calls below do nothing until the next one.
  void Select(const PixelView& target, const SurfaceChanges* changes) {
    current_ = nullptr;
    if (target.data == nullptr) return;
    Record* r = nullptr;
    for (Record& e : records_)
      if (e.data == target.data && e.width == target.width && e.height == target.height &&
          e.pitch == target.pitch && e.format == target.format)
        r = &e;
    if (r == nullptr) {
      r = &*std::min_element(records_.begin(), records_.end(),
                             [](const Record& a, const Record& b) { return a.used < b.used; });
      const int tilesX = (target.width + kTileSize - 1) >> kTileShift;
      const int tilesY = (target.height + kTileSize - 1) >> kTileShift;
      *r = Record{target.data, target.width, target.height, target.pitch, target.format,
                  tilesX, 0, std::move(r->clear), 0};
      r->clear.assign(static_cast<std::size_t>(tilesX) * static_cast<std::size_t>(tilesY), 0);
    }
    r->used = ++selections_;
    current_ = r;
    Forget(changes ? *changes : SurfaceChanges{});
  }

  // Tiles that others may have drawn into are no longer known to be clear.
  void Forget(const SurfaceChanges& changes) {
    if (current_ == nullptr) return;
    if (changes.all) {
      std::fill(current_->clear.begin(), current_->clear.end(), std::uint8_t{0});
      return;
    }
    const PixelRect& r = changes.rect;
    if (r.Empty()) return;
    const int w = current_->width, h = current_->height;
    const int tx0 = std::clamp(r.x0, 0, w - 1) >> kTileShift;
    const int tx1 = std::clamp(r.x1 - 1, 0, w - 1) >> kTileShift;
    const int ty0 = std::clamp(r.y0, 0, h - 1) >> kTileShift;
    const int ty1 = std::clamp(r.y1 - 1, 0, h - 1) >> kTileShift;
    for (int ty = ty0; ty <= ty1; ++ty)
      for (int tx = tx0; tx <= tx1; ++tx)
        current_->clear[static_cast<std::size_t>(ty * current_->tilesX + tx)] = 0;
  }

  // The frame clears to rgb: tiles known to hold another colour are of no
  // use any more.
  void ClearTo(std::uint32_t rgb) {
    if (current_ == nullptr || current_->rgb == rgb) return;
    std::fill(current_->clear.begin(), current_->clear.end(), std::uint8_t{0});
    current_->rgb = rgb;
  }

  // A whole tile left holding only the clear colour (clear), or drawn into.
  void Mark(std::size_t tile, bool clear) {
    if (current_ != nullptr) current_->clear[tile] = clear ? 1 : 0;
  }

  bool IsClear(std::size_t tile) const {
    return current_ != nullptr && current_->clear[tile] != 0;
  }

 private:
  struct Record {
    const std::uint8_t* data = nullptr;
    int width = 0, height = 0, pitch = 0;
    PixelFormat format = PixelFormat::XRGB8888;
    int tilesX = 0;
    std::uint32_t rgb = 0;            // the colour of the tiles marked clear
    std::vector<std::uint8_t> clear;  // per tile: 1 when known to be clear
    std::uint64_t used = 0;           // when last selected
  };
  std::array<Record, 4> records_;
  Record* current_ = nullptr;  // this frame's target's
  std::uint64_t selections_ = 0;
};

}  // namespace

struct RasterContext::Impl {
  explicit Impl(const RasterOptions& options)
      : avx2(options.wideKernels && WideKernelsAvailable()),
        fitThreads(options.fitThreads),
        pool(options.threads),
        scratch(static_cast<std::size_t>(pool.size())) {
    const int jobCount = pool.size() == 1 ? 1 : 2 * pool.size();
    jobs.resize(static_cast<std::size_t>(jobCount));
  }

  // Binning output of one job: its set-up triangles and, per tile, the
  // indices of those that touch it, in draw order. Each job's arrays are
  // its own (grown, never shrunk), so that threads binning side by side
  // never write to the same cache line.
  struct alignas(64) JobBins {
    std::vector<Tri> tris;  // [0, triCount) in use
    std::size_t triCount = 0;
    // (tile, triangle) pairs as binning finds them, [0, entryCount).
    std::vector<std::uint32_t> entryTile, entryTri;
    std::size_t entryCount = 0;
    // After SortByTile: the triangles of tile t are sorted[start[t]] up to
    // sorted[start[t + 1]], in draw order.
    std::vector<std::uint32_t> start, cursor, sorted;

    Tri& NewTri() {
      // resize value-initializes; done only when the pool of records grows.
      if (triCount == tris.size()) tris.resize(tris.size() * 2 + 256);
      return tris[triCount++];
    }
    void Add(std::size_t tile, std::size_t tri) {
      if (entryCount == entryTile.size()) {
        entryTile.resize(entryTile.size() * 2 + 1024);
        entryTri.resize(entryTile.size());
      }
      entryTile[entryCount] = static_cast<std::uint32_t>(tile);
      entryTri[entryCount] = static_cast<std::uint32_t>(tri);
      ++entryCount;
    }
    void SortByTile();  // a counting sort, stable
    std::uint32_t Count(std::size_t tile) const { return start[tile + 1] - start[tile]; }
  };

  const bool avx2;  // draws with the AVX2 kernels
  const bool fitThreads;
  WorkerPool pool;
  std::vector<TileScratch> scratch;  // one per pool thread
  std::vector<JobBins> jobs;

  // Frame state.
  bool began = false;
  PixelView target;
  int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;  // scissor: viewport within the target
  float cx = 0, cy = 0, hx = 0, hy = 0;    // screen = centre + half * ndc (y flipped)
  float bandX = 0, bandY = 0;              // guard band in ndc units

  // Queue since the last flush: the first vertCount vertices and
  // indexCount indices are in use.
  std::vector<Vertex> verts;
  std::vector<std::uint32_t> indices;
  std::size_t vertCount = 0, indexCount = 0;
  std::vector<Batch> batches;
  std::uint32_t triCount = 0;
  bool clearColor = false, clearDepth = false;
  std::uint32_t clearRgb = 0;

  // Depth, tile-major (each tile's 64x64 block contiguous). A tile marked
  // uniform holds the back plane everywhere and its block is stale.
  int tilesX = 0, tilesY = 0, gridW = 0, gridH = 0;
  std::vector<float> depth;
  std::vector<std::uint8_t> depthUniform;
  ClearPattern565 clear565;  // the clear colour's RGB565 dither pattern
  std::uint32_t clear565Of = 0xFFFFFFFFu;  // the colour it was made from (none yet)

  // A vertex on screen: position snapped to 1/16 pixel, z/w, 1/w, and its
  // outcode; X, Y, z and q are set only when no clip plane cuts it. For
  // untextured batches also its colour (diffuse plus specular, 0..255),
  // so that setting up an opaque one reads this record alone.
  struct alignas(32) Projected {
    std::int32_t X, Y;
    float z, q;
    unsigned code;
    float r, g, b;
  };
  std::vector<Projected> projected;  // one per queued vertex, made when the queue is drawn

  KnownTiles known;

  // How busy frames keep the context: the time from Begin to End and from
  // one Begin to the next, summed over the frames of a window.
  using Clock = std::chrono::steady_clock;
  static constexpr int kFitWindow = 16;
  Clock::time_point frameStart{}, lastStart{};
  Clock::duration busy{}, span{};
  // The calling thread's own CPU time between frames (its other work, as
  // against waiting): at the last End, and summed over the window.
  Clock::duration endCpu{}, between{};
  int windowFrames = 0;
  bool backToBack = true;  // the last window's frames left the context busy
  void FrameStarts();
  void FrameEnds();

  void SetTarget(const PixelView& t, int vx, int vy, int vw, int vh);
  // A tile that the viewport and the target cover whole.
  bool WholeTile(int tx, int ty) const {
    const int px = tx << kTileShift, py = ty << kTileShift;
    return px >= sx0 && py >= sy0 && std::min(px + kTileSize, target.width) <= sx1 &&
           std::min(py + kTileSize, target.height) <= sy1;
  }
  // A flush: bin what is queued, plan the tile pass, then draw it.
  void Flush();
  int BinQueue();
  void ClearColorRows();
  void SetClearPattern();
  void PlanTiles(int jobCount);
  void DrawTiles(int jobCount);
  void ResetQueue();
  void ProjectQueue();
  const Vertex* VertexSource(const Batch& b) const {
    return b.external != nullptr ? b.external : verts.data() + b.firstVertex;
  }
  const std::uint32_t* IndexSource(const Batch& b) const {
    return b.externalIndices != nullptr ? b.externalIndices : indices.data() + b.firstIndex;
  }
  void BinJob(int job, int jobCount);
  Projected Project(const Vertex& v, bool textured) const;
  void ClipTriangle(const Vertex& a, const Vertex& b, const Vertex& c, unsigned planes,
                    std::uint32_t batch, JobBins& out);
  void Setup(const Vertex* const v[3], const Projected* const p[3], std::uint32_t batch,
             JobBins& out);
  // Tiles [tx0, tx1) of tile row ty, which no triangle touches.
  struct ClearRun {
    int ty, tx0, tx1;
  };
  // The tile pass of a flush: every tile of the viewport in one of three
  // lists.
  struct TilePlan {
    // Tiles that triangles touch, (triangle count << 32) | tile, busiest
    // first; [0, drawn) of order.
    std::vector<std::uint64_t> order;
    std::size_t drawn = 0;
    std::vector<ClearRun> clearRuns;  // tiles only to be cleared
    std::vector<std::uint32_t> kept;  // whole tiles that hold the clear colour already
  };
  TilePlan plan;
  std::uint32_t LoadOf(int tile, int jobCount) const {
    std::uint32_t load = 0;
    for (int j = 0; j < jobCount; ++j)
      load += jobs[static_cast<std::size_t>(j)].Count(static_cast<std::size_t>(tile));
    return load;
  }
  void ProcessTile(int tile, int thread, int jobCount);
  void ClearTiles(const ClearRun& run, int thread);
  std::uint8_t* Row(int y) const {
    return target.data + static_cast<std::ptrdiff_t>(y) * target.pitch;
  }

  unsigned Outcode(const Vertex& p) const {
    unsigned c = 0;
    const float s = p.x + p.y + p.z + p.w;
    if (!(s - s == 0.0f)) return kNonFinite;
    if (p.x < -p.w) c |= kLeft;
    if (p.x > p.w) c |= kRight;
    if (p.y < -p.w) c |= kBottom;
    if (p.y > p.w) c |= kTop;
    if (p.z < 0.0f) c |= kNear;
    if (p.z > p.w) c |= kFar;
    if (p.w < kMinW) c |= kWMin;
    if (p.x < -bandX * p.w) c |= kBandLeft;
    if (p.x > bandX * p.w) c |= kBandRight;
    if (p.y < -bandY * p.w) c |= kBandBottom;
    if (p.y > bandY * p.w) c |= kBandTop;
    return c;
  }
};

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
    for (auto& j : jobs) {
      j.start.assign(tiles + 1, 0);
      j.cursor.assign(tiles, 0);
    }
  }
}

namespace {
// CPU time of the calling thread.
std::chrono::nanoseconds ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}
}  // namespace

void RasterContext::Impl::FrameStarts() {
  if (!fitThreads || pool.size() == 1) return;
  const Clock::time_point now = Clock::now();
  if (lastStart != Clock::time_point{}) {
    span += now - lastStart;
    between += ThreadCpu() - endCpu;
  }
  lastStart = frameStart = now;
}

// What limits the frame rate is the calling thread when its frames and
// its own work between them fill the time (drawing offscreen, converting
// or copying frames itself): over 85%, more threads help. When it spends
// most of the time waiting (for the display, or another thread that
// presents), fewer threads do as well: it halves them while frames twice
// as long would still leave 30% of the time waiting.
void RasterContext::Impl::FrameEnds() {
  if (!fitThreads || pool.size() == 1 || frameStart == Clock::time_point{}) return;
  busy += Clock::now() - frameStart;
  endCpu = ThreadCpu();
  frameStart = Clock::time_point{};
  // Frames with waiting between them: the workers need not spin for the next.
  if (!backToBack) pool.Rest();
  if (++windowFrames < kFitWindow || span.count() <= 0) return;
  const double all = std::chrono::duration<double>(span).count();
  const double drawing = std::chrono::duration<double>(busy).count() / all;
  const double working = drawing + std::chrono::duration<double>(between).count() / all;
  backToBack = working > 0.85;
  const int n = pool.active();
  if (working > 0.85 && n < pool.size()) {
    pool.SetActive(2 * n);
  } else if (working + drawing < 0.70 && n > 1) {
    pool.SetActive(n / 2);
  }
  busy = span = between = Clock::duration{};
  windowFrames = 0;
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

// Projects, clips, sets up and bins the queued triangles; returns the
// number of binning jobs (0: nothing queued).
int RasterContext::Impl::BinQueue() {
  if (triCount == 0) return 0;
  ProjectQueue();
  const int jobCount = std::clamp(static_cast<int>(triCount / 64), 1, static_cast<int>(jobs.size()));
  pool.Run(jobCount, [this, jobCount](int job, int) { BinJob(job, jobCount); });
  return jobCount;
}

// The clear colour's RGB565 dither pattern, as the tile pass writes it.
void RasterContext::Impl::SetClearPattern() {
  const std::uint32_t rgb = clearRgb & 0xFFFFFFu;
  if (target.format != PixelFormat::RGB565 || rgb == clear565Of) return;
  clear565 = MakeClearPattern565(rgb);
  clear565Of = rgb;
}

// Sorts the viewport's tiles into those to draw, busiest first (so that no
// thread is left with a heavy tile at the end while the others wait),
// runs along each row of tiles that are only cleared (so that each row of
// pixels is one long fill), and whole tiles known to hold the clear colour
// already.
void RasterContext::Impl::PlanTiles(int jobCount) {
  const int tx0 = sx0 >> kTileShift, tx1 = (sx1 - 1) >> kTileShift;
  const int ty0 = sy0 >> kTileShift, ty1 = (sy1 - 1) >> kTileShift;
  plan.order.clear();
  plan.clearRuns.clear();
  plan.kept.clear();
  for (int ty = ty0; ty <= ty1; ++ty) {
    for (int tx = tx0; tx <= tx1; ++tx) {
      const int tile = ty * tilesX + tx;
      const std::uint64_t load = LoadOf(tile, jobCount);
      if (load != 0) plan.order.push_back((load << 32) | static_cast<std::uint32_t>(tile));
    }
  }
  std::sort(plan.order.begin(), plan.order.end(), std::greater<>());
  plan.drawn = plan.order.size();

  const auto stillClear = [&](int tx, int ty) {
    return clearColor && WholeTile(tx, ty) &&
           known.IsClear(static_cast<std::size_t>(ty * tilesX + tx));
  };
  const auto untouched = [&](int tx, int ty) { return LoadOf(ty * tilesX + tx, jobCount) == 0; };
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

RasterContext::Impl::Projected RasterContext::Impl::Project(const Vertex& v,
                                                             bool textured) const {
  Projected p{0, 0, 0, 0, Outcode(v), 0, 0, 0};
  if (!textured) {
    p.r = (v.r + v.sr) * 255.0f;
    p.g = (v.g + v.sg) * 255.0f;
    p.b = (v.b + v.sb) * 255.0f;
  }
  if ((p.code & (kClipBits | kNonFinite)) == 0) {
    p.q = 1.0f / v.w;
    p.z = v.z * p.q;
    p.X = _mm_cvtss_si32(_mm_set_ss((cx + hx * (v.x * p.q)) * kSubOne));
    p.Y = _mm_cvtss_si32(_mm_set_ss((cy - hy * (v.y * p.q)) * kSubOne));
  }
  return p;
}

// Projects every queued vertex: one run over the pool for the whole
// queue rather than one per batch.
void RasterContext::Impl::ProjectQueue() {
  constexpr std::size_t kChunk = 256;
  const int chunks = static_cast<int>((vertCount + kChunk - 1) / kChunk);
  auto run = [&](int job, int) {
    const std::size_t lo = static_cast<std::size_t>(job) * kChunk;
    const std::size_t hi = std::min(vertCount, lo + kChunk);
    // The batch holding vertex lo, then the following ones in turn.
    auto b = std::upper_bound(batches.begin(), batches.end(), lo,
                              [](std::size_t i, const Batch& x) { return i < x.firstVertex; }) -
             1;
    for (std::size_t i = lo; i < hi; ++b) {
      const std::size_t end = std::min<std::size_t>(hi, b->firstVertex + b->vertexCount);
      const Vertex* src = VertexSource(*b);
      for (; i < end; ++i) projected[i] = Project(src[i - b->firstVertex], b->textured);
    }
  };
  if (chunks >= 4 && pool.size() >= 2) {
    pool.Run(chunks, run);
  } else {
    for (int c = 0; c < chunks; ++c) run(c, 0);
  }
}

void RasterContext::Impl::BinJob(int job, int jobCount) {
  JobBins& out = jobs[static_cast<std::size_t>(job)];
  out.triCount = 0;
  out.entryCount = 0;
  const auto lo = static_cast<std::uint32_t>(std::uint64_t{triCount} * job / jobCount);
  const auto hi = static_cast<std::uint32_t>(std::uint64_t{triCount} * (job + 1) / jobCount);
  auto batch = std::upper_bound(batches.begin(), batches.end(), lo,
                                [](std::uint32_t t, const Batch& b) { return t < b.firstTri; }) -
               1;
  for (std::uint32_t t = lo; t < hi; ++t) {
    while (t >= batch->firstTri + batch->triCount) ++batch;
    const auto batchIndex = static_cast<std::uint32_t>(batch - batches.begin());
    const std::uint32_t* src0 = IndexSource(*batch) + std::size_t{t - batch->firstTri} * 3;
    const std::uint32_t base = batch->firstVertex;
    // The projected records were written on other threads: ask early for
    // those of a triangle a few ahead in the same batch.
    if (t + 4 < batch->firstTri + batch->triCount) {
      _mm_prefetch(reinterpret_cast<const char*>(&projected[src0[12] + base]), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(&projected[src0[13] + base]), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(&projected[src0[14] + base]), _MM_HINT_T0);
    }
    const std::uint32_t i[3] = {src0[0] + base, src0[1] + base, src0[2] + base};
    const Projected* const p[3] = {&projected[i[0]], &projected[i[1]], &projected[i[2]]};
    const unsigned ca = p[0]->code, cb = p[1]->code, cc = p[2]->code;
    if ((ca & cb & cc) != 0 || ((ca | cb | cc) & kNonFinite) != 0) continue;
    const Vertex* src = VertexSource(*batch);
    const Vertex* const v[3] = {&src[src0[0]], &src[src0[1]], &src[src0[2]]};
    const unsigned planes = (ca | cb | cc) & kClipBits;
    if (planes == 0) {
      Setup(v, p, batchIndex, out);
    } else {
      ClipTriangle(*v[0], *v[1], *v[2], planes, batchIndex, out);
    }
  }
  out.SortByTile();
}

void RasterContext::Impl::JobBins::SortByTile() {
  std::fill(start.begin(), start.end(), 0u);
  for (std::size_t e = 0; e < entryCount; ++e) ++start[entryTile[e] + 1];
  for (std::size_t t = 1; t < start.size(); ++t) start[t] += start[t - 1];
  std::copy(start.begin(), start.end() - 1, cursor.begin());
  if (sorted.size() < entryCount) sorted.resize(entryTile.size());
  for (std::size_t e = 0; e < entryCount; ++e) sorted[cursor[entryTile[e]]++] = entryTri[e];
}

// Sutherland-Hodgman against the planes that some vertex is outside of.
// A new vertex is always interpolated from the inside end of its edge, so
// an edge shared by two triangles yields the same vertex in both.
void RasterContext::Impl::ClipTriangle(const Vertex& a, const Vertex& b, const Vertex& c,
                                       unsigned planes, std::uint32_t batch, JobBins& out) {
  constexpr int kMax = 3 + kClipPlanes + 1;
  Vertex buf[2][kMax];
  int n = 3;
  buf[0][0] = a;
  buf[0][1] = b;
  buf[0][2] = c;
  int cur = 0;
  for (int p = 0; p < kClipPlanes; ++p) {
    if ((planes & (kNear << p)) == 0) continue;
    auto dist = [this, p](const Vertex& v) {
      switch (p) {
        case 0: return v.z;
        case 1: return v.w - v.z;
        case 2: return v.w - kMinW;
        case 3: return v.x + bandX * v.w;
        case 4: return bandX * v.w - v.x;
        case 5: return v.y + bandY * v.w;
        default: return bandY * v.w - v.y;
      }
    };
    const Vertex* in = buf[cur];
    Vertex* o = buf[cur ^ 1];
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const Vertex& va = in[i];
      const Vertex& vb = in[(i + 1) % n];
      const float da = dist(va), db = dist(vb);
      if (da >= 0) o[m++] = va;
      if ((da >= 0) != (db >= 0)) {
        o[m++] = da >= 0 ? Lerp(va, vb, da / (da - db)) : Lerp(vb, va, db / (db - da));
      }
    }
    n = m;
    cur ^= 1;
    if (n < 3) return;
  }
  const Vertex* poly = buf[cur];
  Projected proj[kMax];
  for (int i = 0; i < n; ++i) {
    // Rounding may leave a new vertex a hair outside a plane; it is on the
    // plane for all purposes here.
    proj[i] = Project(poly[i], batches[batch].textured);
    if ((proj[i].code & (kClipBits | kNonFinite)) != 0) {
      const Vertex& v = poly[i];
      const float q = 1.0f / std::max(v.w, kMinW);
      proj[i].q = q;
      proj[i].z = std::clamp(v.z * q, 0.0f, 1.0f);
      const float sx = std::clamp(v.x * q, -bandX, bandX), sy = std::clamp(v.y * q, -bandY, bandY);
      proj[i].X = _mm_cvtss_si32(_mm_set_ss((cx + hx * sx) * kSubOne));
      proj[i].Y = _mm_cvtss_si32(_mm_set_ss((cy - hy * sy) * kSubOne));
    }
  }
  for (int i = 1; i + 1 < n; ++i) {
    const Vertex* const v[3] = {&poly[0], &poly[i], &poly[i + 1]};
    const Projected* const p[3] = {&proj[0], &proj[i], &proj[i + 1]};
    Setup(v, p, batch, out);
  }
}

void RasterContext::Impl::Setup(const Vertex* const in[3], const Projected* const pin[3],
                                std::uint32_t batchIndex, JobBins& out) {
  const Batch& batch = batches[batchIndex];
  const Vertex* v[3] = {in[0], in[1], in[2]};
  const Projected* p[3] = {pin[0], pin[1], pin[2]};
  std::int64_t area = std::int64_t{p[1]->X - p[0]->X} * (p[2]->Y - p[0]->Y) -
                      std::int64_t{p[2]->X - p[0]->X} * (p[1]->Y - p[0]->Y);
  if (area == 0) return;  // degenerate: covers no pixel centre
  if (area < 0) {
    if (batch.state.cullBack) return;  // counter-clockwise on screen
    std::swap(v[1], v[2]);
    std::swap(p[1], p[2]);
    area = -area;
  }
  const std::int32_t X[3] = {p[0]->X, p[1]->X, p[2]->X};
  const std::int32_t Y[3] = {p[0]->Y, p[1]->Y, p[2]->Y};

  // Pixels whose centre (16x + 8) lies within the vertices' extent.
  const std::int32_t bx0 = std::max((std::min({X[0], X[1], X[2]}) + 7) >> kSubBits, sx0);
  const std::int32_t bx1 = std::min((std::max({X[0], X[1], X[2]}) - 8) >> kSubBits, sx1 - 1);
  const std::int32_t by0 = std::max((std::min({Y[0], Y[1], Y[2]}) + 7) >> kSubBits, sy0);
  const std::int32_t by1 = std::min((std::max({Y[0], Y[1], Y[2]}) - 8) >> kSubBits, sy1 - 1);
  if (bx0 > bx1 || by0 > by1) return;

  const auto index = static_cast<std::uint32_t>(out.triCount);
  Tri& t = out.NewTri();
  // The scissor is at most 8192 pixels a side.
  t.x0 = static_cast<std::int16_t>(bx0);
  t.x1 = static_cast<std::int16_t>(bx1);
  t.y0 = static_cast<std::int16_t>(by0);
  t.y1 = static_cast<std::int16_t>(by1);

  // Edge i -> j is positive inside: (Xj-Xi)(Py-Yi) - (Yj-Yi)(Px-Xi). Pixels
  // exactly on an edge belong to the triangle only for top and left edges
  // (screen y down, clockwise): edges going up, or horizontal going right.
  for (int k = 0; k < 3; ++k) {
    const int i = k, j = (k + 1) % 3;
    const std::int32_t dx = X[j] - X[i], dy = Y[j] - Y[i];
    const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
    const std::int64_t a = -dy, b = dx;
    t.ea[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(a * kSubOne);
    t.eb[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(b * kSubOne);
    t.ec[static_cast<std::size_t>(k)] =
        a * (kSubOne / 2 - X[i]) + b * (kSubOne / 2 - Y[i]) - (topLeft ? 0 : 1);
  }

  // Attribute planes over the snapped positions, four attributes at a
  // time: an attribute a with values a0, a1, a2 at the vertices is
  // a0 + dx (x - x0) + dy (y - y0), where (dx, dy) solves the 2x2 system
  // e1 = a1 - a0 = dx d1x + dy d1y, e2 = a2 - a0 = dx d2x + dy d2y.
  constexpr float kToPixel = 1.0f / kSubOne;  // snapped units (1/16 pixel) to pixels
  // Vertex 0 in pixels: the plane's origin.
  const float fx0 = static_cast<float>(X[0]) * kToPixel, fy0 = static_cast<float>(Y[0]) * kToPixel;
  // The edges from vertex 0 to vertices 1 and 2, in pixels.
  const float d1x = static_cast<float>(X[1] - X[0]) * kToPixel;
  const float d1y = static_cast<float>(Y[1] - Y[0]) * kToPixel;
  const float d2x = static_cast<float>(X[2] - X[0]) * kToPixel;
  const float d2y = static_cast<float>(Y[2] - Y[0]) * kToPixel;
  // 1 / (d1x d2y - d2x d1y), the system's determinant: the doubled area in
  // pixels (area is in snapped units squared), computed in double.
  const float inv = static_cast<float>(double{kSubOne} * kSubOne / static_cast<double>(area));
  // The inverse matrix: dx = k1 e1 + k2 e2, dy = k3 e1 + k4 e2.
  const __m128 k1 = _mm_set1_ps(d2y * inv), k2 = _mm_set1_ps(-d1y * inv);
  const __m128 k3 = _mm_set1_ps(-d2x * inv), k4 = _mm_set1_ps(d1x * inv);
  // c = a0 - dx x0 - dy y0: the value at screen point (0, 0), so that the
  // kernels read pixel (x, y) at its centre as c + dx (x + 0.5) + dy (y + 0.5).
  const __m128 vx0 = _mm_set1_ps(fx0), vy0 = _mm_set1_ps(fy0);

  const bool blend = batch.state.blend;
  bool specular = false;
  __m128 attr[3][kPlaneGroups];  // [vertex][group of four]
  for (int i = 0; i < 3; ++i) {
    const Vertex& s = *v[i];
    const float q = p[i]->q;
    if (!batch.textured) {
      // Untextured: diffuse plus specular is one colour, linear on screen
      // (the FlatAttr order).
      attr[i][0] = _mm_setr_ps(p[i]->z, p[i]->r, p[i]->g, p[i]->b);
      if (blend) attr[i][1] = _mm_setr_ps(s.a, 0.0f, 0.0f, 0.0f);
    } else {
      const float c = 255.0f * q;  // specular as 0..255 over w, added after the texel
      attr[i][0] = _mm_setr_ps(p[i]->z, q, s.r * q, s.g * q);
      attr[i][1] = _mm_setr_ps(s.b * q, s.a * q, s.u * q, s.v * q);
      attr[i][2] = _mm_setr_ps(s.sr * c, s.sg * c, s.sb * c, 0.0f);
      specular = specular || s.sr != 0.0f || s.sg != 0.0f || s.sb != 0.0f;
    }
  }
  // Only the planes that the triangle's kernel reads.
  const int groups = batch.textured ? (specular ? 3 : 2) : (blend ? 2 : 1);
  for (int g = 0; g < groups; ++g) {
    const __m128 e1 = _mm_sub_ps(attr[1][g], attr[0][g]);
    const __m128 e2 = _mm_sub_ps(attr[2][g], attr[0][g]);
    const __m128 dx = _mm_add_ps(_mm_mul_ps(e1, k1), _mm_mul_ps(e2, k2));
    const __m128 dy = _mm_add_ps(_mm_mul_ps(e1, k3), _mm_mul_ps(e2, k4));
    const __m128 c =
        _mm_sub_ps(attr[0][g], _mm_add_ps(_mm_mul_ps(dx, vx0), _mm_mul_ps(dy, vy0)));
    Planes4& out4 = t.planes[static_cast<std::size_t>(g)];
    _mm_store_ps(out4.c.data(), c);
    _mm_store_ps(out4.dx.data(), dx);
    _mm_store_ps(out4.dy.data(), dy);
  }
  if (!batch.textured) {
    t.kernel = blend ? kFlatBlend : kFlat;
  } else {
    const int base = batch.state.bilinear ? kTexLinear : kTexNearest;
    t.kernel = static_cast<Kernel>(base + (specular ? 1 : 0) + (blend ? 2 : 0));
  }
  t.batch = batchIndex;

  const int tx0 = t.x0 >> kTileShift, tx1 = t.x1 >> kTileShift;
  const int ty0 = t.y0 >> kTileShift, ty1 = t.y1 >> kTileShift;
  if (tx0 == tx1 && ty0 == ty1) {
    out.Add(static_cast<std::size_t>(ty0 * tilesX + tx0), index);
    return;
  }
  // Larger triangles skip the tiles of their bounds that they miss.
  for (int ty = ty0; ty <= ty1; ++ty) {
    const std::int64_t py0 = std::max<int>(ty << kTileShift, t.y0);
    const std::int64_t py1 = std::min<int>((ty << kTileShift) + kTileSize - 1, t.y1);
    for (int tx = tx0; tx <= tx1; ++tx) {
      const std::int64_t px0 = std::max<int>(tx << kTileShift, t.x0);
      const std::int64_t px1 = std::min<int>((tx << kTileShift) + kTileSize - 1, t.x1);
      bool miss = false;
      for (std::size_t k = 0; k < 3 && !miss; ++k) {
        const std::int64_t ea = t.ea[k], eb = t.eb[k];
        miss = t.ec[k] + std::max(ea * px0, ea * px1) + std::max(eb * py0, eb * py1) < 0;
      }
      if (!miss) out.Add(static_cast<std::size_t>(ty * tilesX + tx), index);
    }
  }
}

void RasterContext::Impl::ClearTiles(const ClearRun& run, int) {
  const int ty = run.ty << kTileShift;
  const int x0 = std::max(run.tx0 << kTileShift, sx0), x1 = std::min(run.tx1 << kTileShift, sx1);
  const int y0 = std::max(ty, sy0), y1 = std::min(ty + kTileSize, sy1);
  if (x0 >= x1 || y0 >= y1) return;
  const bool wide = target.format == PixelFormat::XRGB8888;
  const bool stream = pool.size() >= kStreamThreads;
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
  const bool stream = pool.size() >= kStreamThreads;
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

  for (int j = 0; j < jobCount; ++j) {
    const JobBins& jb = jobs[static_cast<std::size_t>(j)];
    const std::uint32_t* i = jb.sorted.data() + jb.start[tileIndex];
    const std::uint32_t* end = jb.sorted.data() + jb.start[tileIndex + 1];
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

  if (!wide && clearColor && avx2) {
    // The whole tile's rows in one pass.
    Dither565OverAvx2(s.color.data() + (rect.y0 - ty) * kTileSize + (rect.x0 - tx), kTileSize,
                      Row(rect.y0) + rect.x0 * 2, target.pitch, width, rect.y1 - rect.y0,
                      rect.x0, rect.y0, clear32, clear565, stream);
    if (stream) _mm_sfence();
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

}  // namespace fw::soft
