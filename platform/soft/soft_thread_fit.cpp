// Software rasterizer: how many threads its frames use.
//
// What limits the frame rate is the calling thread when its frames and
// its own work between them fill the time (drawing offscreen, converting
// or copying frames itself): then more threads help. When it spends most
// of the time waiting (for the display, or another thread that presents),
// fewer threads do as well, and cost less CPU time. The context measures
// each window of frames and FitThreads decides.
#include "platform/soft/soft_thread_fit.h"

#include <algorithm>
#include <ctime>

#include "platform/soft/soft_raster_impl.h"

namespace fw::soft {

namespace detail {

ThreadFit FitThreads(const FrameShares& shares, int active, int poolSize) {
  ThreadFit fit{active, shares.working > kBusyShare};
  if (fit.backToBack && active < poolSize) {
    fit.threads = std::min(2 * active, poolSize);
  } else if (shares.working + shares.drawing < kIdleShare && active > 1) {
    fit.threads = active / 2;
  }
  return fit;
}

}  // namespace detail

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

// Every kFitWindow frames, the shares of that window decide the threads
// of the next.
void RasterContext::Impl::FrameEnds() {
  if (!fitThreads || pool.size() == 1 || frameStart == Clock::time_point{}) return;
  busy += Clock::now() - frameStart;
  endCpu = ThreadCpu();
  frameStart = Clock::time_point{};
  // Frames with waiting between them: the workers need not spin for the next.
  if (!backToBack) pool.Rest();
  if (++windowFrames < kFitWindow || span.count() <= 0) return;
  const double all = std::chrono::duration<double>(span).count();
  detail::FrameShares shares;
  shares.drawing = std::chrono::duration<double>(busy).count() / all;
  shares.working = shares.drawing + std::chrono::duration<double>(between).count() / all;
  const detail::ThreadFit fit = detail::FitThreads(shares, pool.active(), pool.size());
  backToBack = fit.backToBack;
  pool.SpinBetweenFrames(backToBack);
  if (fit.threads != pool.active()) pool.SetActive(fit.threads);
  busy = span = between = Clock::duration{};
  windowFrames = 0;
}

}  // namespace fw::soft
