// Software rasterizer: binning. Once the queued vertices are projected
// (soft_clip.cpp), each binning job takes a consecutive range of the
// queued triangles, rejects those outside a common plane, clips those that
// a clip plane cuts, sets up the rest and bins them into its own arrays,
// and sorts its (tile, triangle) pairs by tile.
#include <xmmintrin.h>

#include <algorithm>

#include "platform/soft/soft_raster_impl.h"

namespace fw::soft {

using namespace detail;

int RasterContext::Impl::BinQueue() {
  if (triCount == 0) return 0;
  ProjectQueue();
  const int jobCount = std::clamp(static_cast<int>(triCount / 64), 1, static_cast<int>(jobs.size()));
  pool.Run(jobCount, [this, jobCount](int job, int) { BinJob(job, jobCount); });
  return jobCount;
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

void JobBins::SortByTile() {
  std::fill(start.begin(), start.end(), 0u);
  std::fill(touched.begin(), touched.end(), 0);
  for (std::size_t e = 0; e < entryCount; ++e) {
    ++start[entryTile[e] + 1];
    touched[entryTile[e] >> 6] |= std::uint64_t{1} << (entryTile[e] & 63);
  }
  for (std::size_t t = 1; t < start.size(); ++t) start[t] += start[t - 1];
  std::copy(start.begin(), start.end() - 1, cursor.begin());
  if (sorted.size() < entryCount) sorted.resize(entryTile.size());
  for (std::size_t e = 0; e < entryCount; ++e) sorted[cursor[entryTile[e]]++] = entryTri[e];
}

}  // namespace fw::soft
