// The split chooser: it times frames sent whole, then split, runs the
// faster way, and times both again, so a change of which way is faster is
// followed; the first frame of a timed stretch does not count.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/gl/gl_split.h"

namespace fw::gl {
namespace {

using Chooser = SplitChooser;

// Shows `frames` frames, each taking what `interval` says for the way it
// was drawn; returns the ways, in order.
std::vector<bool> ShowFrames(Chooser& c, int frames, const std::function<double(bool)>& interval) {
  std::vector<bool> ways;
  for (int i = 0; i < frames; ++i) {
    const bool split = c.Split();
    ways.push_back(split);
    c.Shown(interval(split));
  }
  return ways;
}

int Count(const std::vector<bool>& ways, std::size_t from, std::size_t to, bool split) {
  int n = 0;
  for (std::size_t i = from; i < to && i < ways.size(); ++i) n += ways[i] == split;
  return n;
}

TEST(SplitChooser, RunsTheFasterWayAfterTimingBoth) {
  constexpr int kTimed = Chooser::kTimedFrames + 1;  // the first of each is not counted
  constexpr int kCycle = 2 * kTimed + Chooser::kRunFrames;
  struct Case {
    const char* name;
    double whole, split;  // seconds a frame
    bool runSplit;
  };
  for (const Case& c : {Case{"split faster", 0.0030, 0.0027, true},
                        Case{"whole faster", 0.0027, 0.0030, false}}) {
    SCOPED_TRACE(c.name);
    Chooser chooser;
    const auto ways =
        ShowFrames(chooser, 2 * kCycle, [&](bool split) { return split ? c.split : c.whole; });
    for (int cycle = 0; cycle < 2; ++cycle) {
      const std::size_t at = std::size_t(cycle) * kCycle;
      EXPECT_EQ(Count(ways, at, at + kTimed, false), kTimed) << "timed whole first";
      EXPECT_EQ(Count(ways, at + kTimed, at + 2 * kTimed, true), kTimed) << "then split";
      EXPECT_EQ(Count(ways, at + 2 * kTimed, at + kCycle, c.runSplit), Chooser::kRunFrames);
    }
  }
}

// Which way is faster changes (the machine got busy): the next timing
// follows it. A slow first frame of a timed stretch (its interval partly
// the way before) does not decide.
TEST(SplitChooser, FollowsAChangeAndIgnoresTheFirstFrameOfATiming) {
  constexpr int kTimed = Chooser::kTimedFrames + 1;
  constexpr int kCycle = 2 * kTimed + Chooser::kRunFrames;
  Chooser chooser;
  int shown = 0;
  const auto ways = ShowFrames(chooser, 2 * kCycle, [&](bool split) {
    const int at = shown++ % kCycle;
    // The first split frame timed comes far later than any other (its
    // interval began with the whole way): it must not count.
    if (at == kTimed) return 1.0;
    const bool busy = shown > kCycle;
    return split == busy ? 0.0030 : 0.0027;  // split faster while quiet
  });
  EXPECT_EQ(Count(ways, 2 * kTimed, kCycle, true), Chooser::kRunFrames) << "quiet: split";
  EXPECT_EQ(Count(ways, kCycle + 2 * kTimed, 2 * kCycle, false), Chooser::kRunFrames)
      << "busy: whole";
}

}  // namespace
}  // namespace fw::gl
