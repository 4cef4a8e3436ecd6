// The software rasterizer's thread-count decision (FitThreads), from the
// shares of a window of frames that the calling thread spent drawing and
// working: a table of windows, and the counts a run of alike windows walks
// through.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/soft/soft_thread_fit.h"

namespace {

using fw::soft::detail::FitThreads;
using fw::soft::detail::FrameShares;
using fw::soft::detail::kBusyShare;
using fw::soft::detail::kIdleShare;

struct FitCase {
  const char* what;
  double drawing, working;  // shares of the window
  int active, poolSize;
  int threads;      // expected
  bool backToBack;  // expected
};

class ThreadFitTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(ThreadFitTable, DecidesTheThreadsOfTheNextWindow) {
  const FitCase& c = GetParam();
  const auto fit = FitThreads(FrameShares{c.drawing, c.working}, c.active, c.poolSize);
  EXPECT_EQ(fit.threads, c.threads);
  EXPECT_EQ(fit.backToBack, c.backToBack);
}

// Values chosen exact in binary where they sit on a threshold.
INSTANTIATE_TEST_SUITE_P(
    Windows, ThreadFitTable,
    ::testing::Values(
        // Drawing offscreen back to back: the caller limits the rate.
        FitCase{"busy, one thread doubles", 0.95, 0.97, 1, 4, 2, true},
        FitCase{"busy, two threads double", 0.95, 0.97, 2, 4, 4, true},
        FitCase{"busy, doubling stops at the pool", 0.95, 0.97, 3, 4, 4, true},
        FitCase{"busy, all threads stay", 0.95, 0.97, 4, 4, 4, true},
        FitCase{"busy, a pool of one stays", 0.95, 0.97, 1, 1, 1, true},
        FitCase{"busy, odd pool", 0.9, 0.99, 8, 15, 15, true},
        // The caller's own work between frames (text, converting, copying)
        // counts as busy too, though it draws little.
        FitCase{"own work between frames", 0.1, 0.9, 2, 8, 4, true},
        // Exactly kBusyShare is not over it.
        FitCase{"working at the busy share", 0.5, kBusyShare, 2, 4, 2, false},
        FitCase{"working just over the busy share", 0.5, 0.8515625, 2, 4, 4, true},
        // Waiting most of the time (for the display): halve.
        FitCase{"idle, four halve", 0.1, 0.15, 4, 4, 2, false},
        FitCase{"idle, three halve to one", 0.1, 0.15, 3, 4, 1, false},
        FitCase{"idle, fifteen halve to seven", 0.05, 0.1, 15, 15, 7, false},
        FitCase{"idle, one stays", 0.1, 0.15, 1, 4, 1, false},
        // Drawing plus working at kIdleShare (0.35 + 0.35): twice as long
        // frames would leave exactly 30% waiting, which is not enough.
        FitCase{"at the idle share", 0.35, 0.35, 4, 4, 4, false},
        FitCase{"just under the idle share", 0.3125, 0.375, 4, 4, 2, false},
        FitCase{"just over the idle share", 0.3125, 0.390625, 4, 4, 4, false},
        // Between the two: keep the count; workers rest between frames.
        FitCase{"paced, drawing half the time", 0.5, 0.6, 4, 4, 4, false},
        FitCase{"paced, converting frames", 0.2, 0.6, 2, 4, 2, false}),
    [](const ::testing::TestParamInfo<FitCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
      return name;
    });

// Alike windows, one after another, from where the last decision left the
// count: a busy caller reaches the whole pool in a few windows and stays,
// an idle one comes down to one thread and stays, a caller between the
// two keeps what it has.
TEST(ThreadFit, AlikeWindowsWalkToTheirCountAndStay) {
  struct Walk {
    const char* what;
    FrameShares shares;
    int start, poolSize;
    std::vector<int> counts;  // after each window
  };
  const Walk walks[] = {
      {"busy", {0.95, 0.97}, 1, 15, {2, 4, 8, 15, 15}},
      {"idle", {0.05, 0.1}, 15, 15, {7, 3, 1, 1}},
      {"between", {0.5, 0.6}, 6, 15, {6, 6, 6}},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.what);
    int n = w.start;
    for (int expected : w.counts) {
      n = FitThreads(w.shares, n, w.poolSize).threads;
      EXPECT_EQ(n, expected);
    }
  }
}

}  // namespace
