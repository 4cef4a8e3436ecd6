// RasterContext's inner class, shared by the rasterizer's files (one per
// concern):
//   soft_raster.cpp      the public API, a flush (plan and dispatch of the
//                        tile pass) and the drawing of each tile;
//   soft_clip.cpp        outcodes, projecting the queue, clipping;
//   soft_setup.cpp       triangle set-up: edges, bounds, attribute planes;
//   soft_bin.cpp         binning the queued triangles into tiles;
//   soft_known_tiles.cpp the tiles known to hold the clear colour;
//   soft_thread_fit.cpp  how many threads the frames use.
// Not for use outside platform/soft.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/soft/soft_pool.h"
#include "platform/soft/soft_raster.h"
#include "platform/soft/soft_tile.h"

namespace fw::soft {

namespace detail {

inline constexpr float kMinW = 1e-5f;     // clip plane keeping w away from zero
inline constexpr int kStreamThreads = 4;  // from this many threads on, see StreamFill

// Outcode bits: outside the viewport (for rejection only), and outside the
// planes that are clipped against.
enum : unsigned {
  kLeft = 1u << 0, kRight = 1u << 1, kBottom = 1u << 2, kTop = 1u << 3,
  kNear = 1u << 4, kFar = 1u << 5, kWMin = 1u << 6,
  kBandLeft = 1u << 7, kBandRight = 1u << 8, kBandBottom = 1u << 9, kBandTop = 1u << 10,
  kNonFinite = 1u << 11,
};
inline constexpr unsigned kClipBits =
    kNear | kFar | kWMin | kBandLeft | kBandRight | kBandBottom | kBandTop;
inline constexpr int kClipPlanes = 7;  // the planes behind kClipBits, bits 4..10
// ClipTriangle walks the planes as bit kNear << p, in this order.
static_assert(kFar == kNear << 1 && kWMin == kNear << 2 && kBandLeft == kNear << 3 &&
                  kBandRight == kNear << 4 && kBandBottom == kNear << 5 &&
                  kBandTop == kNear << 6 && kClipBits == ((1u << kClipPlanes) - 1) * kNear,
              "the clipped planes are consecutive outcode bits from kNear, in clipping order");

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
  void Select(const PixelView& target, const SurfaceChanges* changes);
  // Tiles that others may have drawn into are no longer known to be clear.
  void Forget(const SurfaceChanges& changes);
  // The frame clears to rgb: tiles known to hold another colour are of no
  // use any more.
  void ClearTo(std::uint32_t rgb);

  // A whole tile left holding only the clear colour (clear), or drawn into.
  // Once per tile drawn: kept inline.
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

// A vertex on screen: position snapped to 1/16 pixel, z/w, 1/w, and its
// outcode; X, Y, z and q are set only when no clip plane cuts it. For
// untextured batches also its colour (diffuse plus specular, 0..255), so
// that setting up an opaque one reads this record alone.
struct alignas(32) Projected {
  std::int32_t X, Y;
  float z, q;
  unsigned code;
  float r, g, b;
};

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
  // sorted[start[t + 1]], in draw order, and bit t of touched says that
  // there are any.
  std::vector<std::uint32_t> start, cursor, sorted;
  std::vector<std::uint64_t> touched;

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
};

}  // namespace detail

struct RasterContext::Impl {
  using Tri = detail::Tri;
  using Batch = detail::Batch;
  using Projected = detail::Projected;
  using JobBins = detail::JobBins;

  explicit Impl(const RasterOptions& options)
      : avx2(options.wideKernels && WideKernelsAvailable()),
        fitThreads(options.fitThreads),
        pool(options.threads),
        scratch(static_cast<std::size_t>(pool.size())) {
    const int jobCount = pool.size() == 1 ? 1 : 4 * pool.size();
    jobs.resize(static_cast<std::size_t>(jobCount));
    // Until the first window of frames is measured, frames count as back
    // to back.
    if (fitThreads) pool.SpinBetweenFrames(backToBack);
  }

  const bool avx2;  // draws with the AVX2 kernels
  const bool fitThreads;
  WorkerPool pool;
  std::vector<detail::TileScratch> scratch;  // one per pool thread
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
  detail::ClearPattern565 clear565;        // the clear colour's RGB565 dither pattern
  std::uint32_t clear565Of = 0xFFFFFFFFu;  // the colour it was made from (none yet)

  std::vector<Projected> projected;  // one per queued vertex, made when the queue is drawn

  detail::KnownTiles known;

  // How busy frames keep the context (soft_thread_fit.cpp): the time from
  // Begin to End and from one Begin to the next, summed over the frames of
  // a window.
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

  // The public API's steps, a flush and the tile pass (soft_raster.cpp).
  void SetTarget(const PixelView& t, int vx, int vy, int vw, int vh);
  // A tile that the viewport and the target cover whole.
  bool WholeTile(int tx, int ty) const {
    const int px = tx << detail::kTileShift, py = ty << detail::kTileShift;
    return px >= sx0 && py >= sy0 && std::min(px + detail::kTileSize, target.width) <= sx1 &&
           std::min(py + detail::kTileSize, target.height) <= sy1;
  }
  // A flush: bin what is queued, plan the tile pass, then draw it.
  void Flush();
  void ClearColorRows();
  void SetClearPattern();
  void PlanTiles(int jobCount);
  void DrawTiles(int jobCount);
  void ResetQueue();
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
  // Per tile of the grid: the triangles drawn in it the last time it was
  // drawn (written by the thread that drew it), which orders the next
  // frame's tiles busiest first; and whether this flush's binning jobs put
  // any triangle in it, a bit per tile.
  std::vector<std::uint32_t> lastLoad;
  std::vector<std::uint64_t> touched;
  void GatherTouched(int jobCount);
  bool Touched(int tile) const {
    return (touched[static_cast<std::size_t>(tile) >> 6] >> (tile & 63) & 1) != 0;
  }
  void ProcessTile(int tile, int thread, int jobCount);
  void ClearTiles(const ClearRun& run, int thread);
  void KeepShown(int x0, int y0, int x1, int y1) const;
  std::uint8_t* Row(int y) const {
    return target.data + static_cast<std::ptrdiff_t>(y) * target.pitch;
  }

  // Binning (soft_bin.cpp).
  // Projects, clips, sets up and bins the queued triangles; returns the
  // number of binning jobs (0: nothing queued).
  int BinQueue();
  void BinJob(int job, int jobCount);
  const Vertex* VertexSource(const Batch& b) const {
    return b.external != nullptr ? b.external : verts.data() + b.firstVertex;
  }
  const std::uint32_t* IndexSource(const Batch& b) const {
    return b.externalIndices != nullptr ? b.externalIndices : indices.data() + b.firstIndex;
  }

  // Clip space to the screen (soft_clip.cpp).
  unsigned Outcode(const Vertex& p) const;  // inline in soft_clip.cpp, for its use only
  Projected Project(const Vertex& v, bool textured) const;
  void ProjectQueue();  // every queued vertex, into projected
  void ClipTriangle(const Vertex& a, const Vertex& b, const Vertex& c, unsigned planes,
                    std::uint32_t batch, JobBins& out);

  // Triangle set-up (soft_setup.cpp): a triangle with its vertices and
  // their projections, wound either way, becomes a Tri of out binned into
  // the tiles it may cover, or nothing when it covers no pixel centre of
  // the scissor or is culled.
  void Setup(const Vertex* const v[3], const Projected* const p[3], std::uint32_t batch,
             JobBins& out);
};

}  // namespace fw::soft
