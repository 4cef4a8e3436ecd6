// Our software rasterizer: triangles in clip space, a shading mode and a
// pixel buffer. It keeps all state in a RasterContext, knows nothing of SDL,
// Qt, GL or scene types, and rasterizes in parallel 64x64 tiles on a pool of
// worker threads. No allocation happens per frame once buffers have grown
// to the frame's size.
//
// Screen mapping: x = vx + (x/w + 1) * vw/2, y = vy + (1 - y/w) * vh/2,
// depth z/w in [0, 1] with the test "less". Front faces are clockwise on
// screen. Pixel centres sit at +0.5; the top-left fill rule applies with
// 1/16-pixel vertex precision. Drawing never leaves the viewport (clamped
// to the target).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/core/pixels.h"

namespace fw::soft {

class WorkerPool;

// A vertex after transform and lighting.
struct Vertex {
  float x, y, z, w;   // clip space: visible where -w <= x,y <= w and 0 <= z <= w
  float r, g, b, a;   // diffuse colour, 0..1 (modulates the texture)
  float sr, sg, sb;   // specular colour added after texturing, 0..1
  float u, v;         // texture coordinates
};

// The texels must stay valid until End (drawing happens there); the
// Texture record itself is copied by DrawTriangles. Addressing wraps.
// Sides up to 32767 texels.
struct Texture {
  const std::uint32_t* texels = nullptr;  // ARGB8888, rows top to bottom
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool hasAlpha = false;
};

struct DrawState {
  const Texture* texture = nullptr;  // null: untextured
  bool bilinear = false;             // else nearest
  bool blend = false;                // alpha blending (src alpha, 1 - src alpha)
  bool depthTest = true;
  bool depthWrite = true;
  bool cullBack = true;              // drop triangles wound counter-clockwise on screen
};

struct RasterOptions {
  // How many threads rasterize, the caller included (it works during End);
  // 0: one per hardware thread.
  int threads = 0;
  // Opaque untextured triangles through the AVX2 kernels where the
  // processor has them; off, every triangle takes the SSE2 kernels that
  // other processors use (they draw the same coverage, colours within
  // rounding), which lets the two be compared on one machine.
  bool wideKernels = true;
  // Fewer threads while the calling thread spends most of the time between
  // one Begin and the next waiting (for the display): every 16 frames,
  // with d the share of that time from Begin to End and w the share the
  // caller was busy (d plus its own CPU time between frames), the threads
  // taking part are halved when d + w < 70% (twice as long frames would
  // still leave time to wait) and doubled when w > 85%. The picture does
  // not change; the CPU time a frame costs does.
  bool fitThreads = true;
};

class RasterContext {
 public:
  explicit RasterContext(int threads = 0);
  explicit RasterContext(const RasterOptions& options);
  ~RasterContext();
  RasterContext(const RasterContext&) = delete;
  RasterContext& operator=(const RasterContext&) = delete;

  int threads() const;
  // The threads that take part now, the caller included (see fitThreads).
  int activeThreads() const;
  // Whether this context draws with the AVX2 kernels: asked for and
  // available (WideKernelsAvailable).
  bool wideKernels() const;
  static bool WideKernelsAvailable();
  // The context's worker threads, for the caller's own parallel work (such
  // as vertex processing before DrawTriangles): sharing them keeps a second
  // set of threads from competing with these. Not to be used from inside
  // one of its own jobs, nor to call this context from one.
  WorkerPool& pool();

  // Starts a frame on this target and viewport (pixels). The depth buffer is
  // the context's own, sized to the target, and kept from frame to frame.
  // An open frame is ended first. Throws std::invalid_argument for a
  // viewport over 8192 pixels a side or a pitch shorter than a row.
  //
  // changes says what may have changed in the target's pixels since this
  // context's last frame into the same memory (null: anything). The context
  // remembers, for a few targets, the whole tiles it left holding only the
  // clear colour, and does not clear them again while they are known to
  // be unchanged; a caller that cannot vouch for that passes null.
  //
  // An RGB565 target with an image of the screen beside it
  // (PixelView::shown) gets every pixel written there too, widened, as the
  // rows are written: the image stays Expand565 of the target wherever the
  // context draws.
  void Begin(const PixelView& target, int vx, int vy, int vw, int vh,
             const SurfaceChanges* changes = nullptr);
  // More changes to the open frame's target, made since Begin.
  void Changed(const SurfaceChanges& changes);
  // Clears colour (packed 0x00RRGGBB; ordered-dithered into RGB565) and/or
  // depth (to the back plane) in the viewport, after anything queued.
  void Clear(bool color, std::uint32_t rgb, bool depth);
  // Queues triangles (indices into vertices, three per triangle). The data
  // is copied before returning. Throws std::invalid_argument when the index
  // count is not a multiple of 3 and std::out_of_range for an index past
  // the vertices; nothing is queued then.
  void DrawTriangles(std::span<const Vertex> vertices, std::span<const std::uint32_t> indices,
                     const DrawState& state);
  // As DrawTriangles, but the vertices and indices are read in place
  // during End instead of copied: they must stay valid and unchanged until
  // End.
  void DrawTrianglesInPlace(std::span<const Vertex> vertices,
                            std::span<const std::uint32_t> indices, const DrawState& state);
  // Rasterizes everything queued since Begin into the target and waits.
  // Clear and DrawTriangles outside Begin/End throw std::logic_error.
  void End();
  // Drops everything queued since Begin, clears included, and closes the
  // frame without drawing (for a target that has gone away).
  void Discard();
  // Outside a frame: gives back the memory that grows with the triangles
  // drawn (set-up records, bins, the queue's copies), which the next frame
  // makes again; the depth buffer and what is known of the targets stay.
  void ReleaseMemory();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  void Queue(std::span<const Vertex> vertices, std::span<const std::uint32_t> indices,
             const DrawState& state, bool copy);
};

}  // namespace fw::soft
