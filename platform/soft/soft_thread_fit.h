// How many threads a software frame uses: the decision, from what share
// of a window of frames the calling thread was drawing and working, as a
// function of those shares alone (the context measures them, see
// RasterOptions::fitThreads). Internal to the software rasterizer.
#pragma once

namespace fw::soft::detail {

// Shares of the time from the first Begin of a window of frames to the
// Begin after its last frame.
struct FrameShares {
  double drawing = 0;  // from Begin to End
  double working = 0;  // drawing, plus the caller's own CPU time between frames
};

struct ThreadFit {
  int threads = 1;          // the threads to take part from now on, the caller included
  bool backToBack = false;  // busy: the workers keep spinning between frames
};

// Over kBusyShare of the time working, the caller is what limits the frame
// rate: twice the threads, up to the pool's. Drawing and working together
// under kIdleShare, frames twice as long would still leave 30% of the time
// waiting: half the threads, down to one. Otherwise the count stays.
inline constexpr double kBusyShare = 0.85;
inline constexpr double kIdleShare = 0.70;

ThreadFit FitThreads(const FrameShares& shares, int active, int poolSize);

}  // namespace fw::soft::detail
