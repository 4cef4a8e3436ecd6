// The frame loop against the virtual display: the statements of one pass in
// order, the first-pass cases, both timers across a 32-bit wrap, skipped
// failures with their successors, a lost screen, the 16-bit frame counter
// and the ways the loop ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/system_rig.h"

namespace {

using fw::test::Count;
using fw::test::CountPrefix;
using fw::test::SplitPasses;

const std::string kDoEvents = "Toolkit.DoEvents()";
const std::string kTest = "DirectDraw4.TestCooperativeLevel()";
const std::string kTick = "DirectX7.TickCount()";
const std::string kMove = "Frame3.Move(0.05)";
const std::string kRestore = "DirectDraw4.RestoreAllSurfaces()";
const std::string kLightStep = "Light.SetColorRGB(";

// One pass that neither steps the light nor publishes, showing `fps`.
std::vector<std::string> PlainPass(const std::string& fps) {
  return {kDoEvents,
          kTest,
          kDoEvents,
          kMove,
          kTick,
          "Viewport2.Clear(3)",
          "Device3.Update()",
          "Viewport2.Render(Frame3)",
          "DirectDrawSurface4.DrawText(1,1,\"FPS: " + fps + "\",false)",
          "DirectDrawSurface4.Flip(null,1)",
          kTick};
}

// The EndIT calls that a click at statement 3 adds after its DoEvents.
const std::vector<std::string> kEndIT = {"DirectDraw4.RestoreDisplayMode()", "Window.hWnd()",
                                         "DirectDraw4.SetCooperativeLevel(1,8)", "Window.Unload()"};

class RenderLoopTest : public ::testing::Test {
 protected:
  RenderLoopTest() { rig.SetUpScene(); }

  // Runs the loop for `passes` passes (a click at statement 3 of the last).
  std::vector<std::vector<std::string>> Run(int passes) {
    rig.EndLoopAfterPasses(passes);
    rig.mf->RenderLoop();
    return SplitPasses(rig.Log());
  }

  // The pass without the EndIT calls of the click that ends the loop.
  static std::vector<std::string> WithoutEndIT(std::vector<std::string> pass) {
    std::vector<std::string> out;
    for (auto& e : pass) {
      bool isEnd = false;
      for (const auto& k : kEndIT) isEnd |= e == k;
      if (!isEnd) out.push_back(e);
    }
    return out;
  }

  fw::test::SystemRig rig;
};

TEST_F(RenderLoopTest, OnePassRunsItsStatementsInOrder) {
  rig.v.display->SetTicks(100);  // below both intervals from the starting values
  const auto passes = Run(1);
  ASSERT_EQ(passes.size(), 1u);
  std::vector<std::string> expected = PlainPass("Still Checking");
  expected.insert(expected.begin() + 1, kEndIT.begin(), kEndIT.end());
  EXPECT_EQ(passes[0], expected);
  EXPECT_EQ(rig.mf->bRunning, 0);
  EXPECT_EQ(rig.mf->nFrameCount, 1);
  EXPECT_EQ(rig.v.display->FlipCount(), 1);
}

// nLastFpsTick and nLastLightTick start at 0: a tick count of 1000 or more
// publishes "1" on the first pass and steps the light at once.
TEST_F(RenderLoopTest, FirstPassWithLateTicksShowsStillCheckingOnceThenOne) {
  rig.v.display->SetTicks(5000);
  const auto passes = Run(3);
  ASSERT_EQ(passes.size(), 3u);
  const auto& first = passes[0];
  EXPECT_EQ(Count(first, "DirectDrawSurface4.DrawText(1,1,\"FPS: Still Checking\",false)"), 1);
  EXPECT_EQ(CountPrefix(first, kLightStep), 1);  // the light steps at once
  EXPECT_EQ(Count(first, kTick), 4);             // 13, 15, 22, 23
  EXPECT_EQ(WithoutEndIT(passes[1]), PlainPass("1"));
  EXPECT_EQ(WithoutEndIT(passes[2]), PlainPass("1"));
  EXPECT_EQ(rig.mf->sFpsText, "1");
  EXPECT_EQ(rig.mf->nLastFpsTick, 5000);
  EXPECT_EQ(rig.mf->nFrameCount, 2);
}

TEST_F(RenderLoopTest, EarlyTicksDelayTheFirstLightStepAndPublication) {
  // Readings per pass: 13 then 22 (then 15 / 23 when they pass).
  // Readings per pass: 13 and 22, plus 15 after a light step and 23 after
  // a publication.
  rig.v.display->ScriptTicks({100, 100,            // pass 1: nothing
                              249, 999,            // pass 2: still nothing
                              250, 251, 999,       // pass 3: 250 - 0 steps the light
                              1000, 1001, 1001,    // pass 4: 1000 - 251 steps; 1001 publishes
                              1002});
  const auto passes = Run(4);
  ASSERT_EQ(passes.size(), 4u);
  EXPECT_EQ(WithoutEndIT(passes[0]), PlainPass("Still Checking"));
  EXPECT_EQ(WithoutEndIT(passes[1]), PlainPass("Still Checking"));
  EXPECT_EQ(CountPrefix(passes[2], kLightStep), 1);
  EXPECT_EQ(Count(passes[2], kTick), 3);
  EXPECT_EQ(CountPrefix(passes[3], kLightStep), 1);
  EXPECT_EQ(Count(passes[3], kTick), 4);
  EXPECT_EQ(rig.mf->sFpsText, "4");  // the count includes the publishing pass
  EXPECT_EQ(rig.mf->nFrameCount, 0);
}

// The light interval is the wrapped difference, compared signed.
TEST_F(RenderLoopTest, LightIntervalIsMeasuredAcrossTheWrap) {
  constexpr std::int32_t kNearMax = std::numeric_limits<std::int32_t>::max() - 47;
  auto wrapped = [](std::int32_t base, std::int32_t add) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) +
                                     static_cast<std::uint32_t>(add));
  };
  rig.mf->nLastFpsTick = kNearMax;  // keeps the rate test quiet for these readings
  rig.v.display->ScriptTicks({kNearMax, kNearMax,                 // pass 1: 13 steps, 15 reads
                              wrapped(kNearMax, 100),             // pass 2: 13 sees -> <250
                              kNearMax,                           //         22
                              wrapped(kNearMax, 250),             // pass 3: 13: exactly 250
                              wrapped(kNearMax, 251),             //         15
                              kNearMax});                         //         22
  const auto passes = Run(3);
  ASSERT_EQ(passes.size(), 3u);
  EXPECT_EQ(CountPrefix(passes[0], kLightStep), 1);
  EXPECT_EQ(CountPrefix(passes[1], kLightStep), 0);
  EXPECT_EQ(CountPrefix(passes[2], kLightStep), 1);
}

// The rate test compares t with the wrapped sum nLastFpsTick + 1000: just
// below the top of the range the sum is negative, so any large t publishes.
struct RateCase {
  std::int32_t lastFps;
  std::int32_t t;
  bool publishes;
};

TEST_F(RenderLoopTest, RateTestUsesTheWrappedSumComparedSigned) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::vector<RateCase> cases = {
      {kMax - 2000, kMax - 1001, false},  // no wrap: 999 ms
      {kMax - 2000, kMax - 1000, true},   // no wrap: 1000 ms
      {kMax - 500, kMax - 400, true},     // sum wraps to kMin + 499: a large t is not below it
      {kMax - 500, kMin + 498, false},    // after the wrap, 999 ms
      {kMax - 500, kMin + 499, true},     // after the wrap, 1000 ms
  };
  for (const RateCase& c : cases) {
    fw::test::SystemRig r;
    r.SetUpScene();
    r.mf->nLastFpsTick = c.lastFps;
    r.mf->nFrameCount = 0;
    r.v.display->SetTicks(c.t);
    r.EndLoopAfterPasses(1);
    r.mf->RenderLoop();
    EXPECT_EQ(r.mf->sFpsText, c.publishes ? "1" : "Still Checking")
        << "last " << c.lastFps << " t " << c.t;
    EXPECT_EQ(r.mf->nLastFpsTick, c.publishes ? c.t : c.lastFps);
  }
}

// The three tests that call out run the first statement they guard when
// they fail: 5 -> 6, 13 -> 14, 22 -> 23.
TEST_F(RenderLoopTest, FailingWaitTestCountsAsNotHeld) {
  rig.v.display->SetTicks(100);
  rig.v.display->Fail("TestCooperativeLevel", fw::DDERR_GENERIC, 1);
  const auto passes = Run(2);  // pass 1 runs with the run still on
  ASSERT_EQ(passes.size(), 2u);
  const auto pass = WithoutEndIT(passes[0]);
  const std::vector<std::string> head(pass.begin(), pass.begin() + 7);
  const std::vector<std::string> expected = {kDoEvents, kTest, kDoEvents, kTest,
                                             kDoEvents, kRestore, kMove};
  EXPECT_EQ(head, expected);
}

TEST_F(RenderLoopTest, FailingLightTestStepsTheLight) {
  rig.v.display->SetTicks(100);  // a working reading would not step
  rig.v.display->Fail("TickCount", fw::DDERR_GENERIC, 1);
  const auto passes = Run(1);
  ASSERT_EQ(passes.size(), 1u);
  const auto& pass = passes[0];
  const int tick13 = fw::test::Find(pass, kTick);
  ASSERT_GE(tick13, 0);
  EXPECT_EQ(pass[static_cast<std::size_t>(tick13) + 1].rfind(kLightStep, 0), 0u);
  EXPECT_EQ(pass[static_cast<std::size_t>(tick13) + 2], kTick);  // 15: a new reading
  EXPECT_EQ(pass[static_cast<std::size_t>(tick13) + 3], "Viewport2.Clear(3)");
}

TEST_F(RenderLoopTest, FailingRateTestPublishes) {
  rig.v.display->SetTicks(100);
  rig.v.display->Fail("TickCount", fw::DDERR_GENERIC, 1, /*skip=*/1);  // the second reading: 22
  Run(1);
  EXPECT_EQ(rig.mf->sFpsText, "1");
  EXPECT_EQ(rig.mf->nLastFpsTick, 100);  // from statement 23
  EXPECT_EQ(rig.mf->nFrameCount, 0);
}

TEST_F(RenderLoopTest, FailingReadingsAt15And23KeepTheOldValues) {
  // Readings of pass 1: 13, 15, 22, 23. A failing 15 leaves nLastLightTick
  // at 0, so pass 2 steps the light again.
  rig.v.display->SetTicks(5000);
  rig.v.display->Fail("TickCount", fw::DDERR_GENERIC, 1, /*skip=*/1);
  auto passes = Run(2);
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(CountPrefix(passes[0], kLightStep), 1);
  EXPECT_EQ(CountPrefix(passes[1], kLightStep), 1);

  // A failing 23 leaves nLastFpsTick at 0, so pass 2 publishes again.
  fw::test::SystemRig r2;
  r2.SetUpScene();
  r2.v.display->SetTicks(5000);
  r2.v.display->Fail("TickCount", fw::DDERR_GENERIC, 1, /*skip=*/3);
  r2.EndLoopAfterPasses(2);
  r2.mf->RenderLoop();
  passes = SplitPasses(r2.Log());
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(Count(passes[1], kTick), 3);  // 13, 22 and 23
  EXPECT_EQ(r2.mf->nLastFpsTick, 5000);
  EXPECT_EQ(r2.mf->sFpsText, "1");
}

TEST_F(RenderLoopTest, FailingLightStepStillTakesAFreshReadingAt15) {
  // A colour that is not a number makes the light's SetColorRGB, the last
  // call of UpdateLights, fail: statement 15 reads a new tick all the same.
  rig.v.display->SetTicks(5000);
  rig.mf->fRed = std::numeric_limits<float>::quiet_NaN();
  const auto passes = Run(2);
  ASSERT_EQ(passes.size(), 2u);
  const auto& pass = passes[0];
  const int tick13 = fw::test::Find(pass, kTick);
  ASSERT_GE(tick13, 0);
  EXPECT_EQ(pass[static_cast<std::size_t>(tick13) + 1].rfind(kLightStep, 0), 0u);  // 14, failing
  EXPECT_EQ(pass[static_cast<std::size_t>(tick13) + 2], kTick);                    // 15
  EXPECT_EQ(pass[static_cast<std::size_t>(tick13) + 3], "Viewport2.Clear(3)");
  // The reading was stored: pass 2, at the same tick, does not step again.
  EXPECT_EQ(CountPrefix(passes[1], kLightStep), 0);
}

TEST_F(RenderLoopTest, FailedRestoreIsNotRetried) {
  // Lost in pass 1, back after one turn of the wait; the restore fails.
  rig.v.display->SetTicks(100);
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  display->Fail("RestoreAllSurfaces", fw::DDERR_GENERIC, 1);
  display->OnPump([&, display](int n) {
    if (n == 0) display->SetLost(true);
    if (n == 1) display->SetLost(false);
    if (n == 3) display->QueueClick(rig.OpenWindow());  // statement 3 of pass 2
  });
  rig.mf->RenderLoop();
  const auto passes = SplitPasses(rig.Log());
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(Count(passes[0], kRestore), 1);  // tried once, failed
  EXPECT_EQ(Count(passes[1], kRestore), 0);  // bLost was cleared before it: not again
  EXPECT_EQ(display->RestoreCount(), 0);
  EXPECT_EQ(rig.mf->bLost, 0);
  EXPECT_EQ(Count(passes[0], kMove), 1);  // the pass went on after the failure
}

TEST_F(RenderLoopTest, FailingDrawingStatementsLoseOnlyThemselves) {
  rig.v.display->SetTicks(100);
  rig.v.display->Fail("Flip", fw::DDERR_GENERIC, -1);
  rig.v.display->Fail("Lock", fw::DDERR_GENERIC, -1);  // rendering and text
  Run(2);
  EXPECT_EQ(rig.mf->nFrameCount, 2);  // statement 21 counts the passes all the same
  EXPECT_EQ(rig.v.display->FlipCount(), 0);
  EXPECT_EQ(Count(rig.Log(), "DirectDrawSurface4.Flip(null,1)"), 2);
}

TEST_F(RenderLoopTest, LostScreenIsWaitedForAndRestoredOnce) {
  rig.v.display->SetTicks(100);
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  // Lost during pass 1's first events, back after three turns of the wait,
  // and the run ends in pass 2.
  display->OnPump([&, display](int n) {
    if (n == 0) display->SetLost(true);
    if (n == 3) display->SetLost(false);
    if (n == 5) display->QueueClick(rig.OpenWindow());
  });
  rig.mf->RenderLoop();
  const auto passes = SplitPasses(rig.Log());
  ASSERT_EQ(passes.size(), 2u);
  const std::vector<std::string> head(passes[0].begin(), passes[0].begin() + 10);
  const std::vector<std::string> expected = {kDoEvents, kTest, kDoEvents, kTest, kDoEvents,
                                             kTest,     kDoEvents, kTest, kDoEvents, kRestore};
  EXPECT_EQ(head, expected);
  EXPECT_EQ(Count(passes[0], kMove), 1);
  EXPECT_EQ(Count(passes[1], kRestore), 0);
  EXPECT_EQ(display->RestoreCount(), 1);
  EXPECT_EQ(display->FlipCount(), 2);
  EXPECT_EQ(rig.mf->nFrameCount, 2);
}

TEST_F(RenderLoopTest, CounterWrapsAndThePublishedTextCarriesTheSign) {
  rig.mf->nFrameCount = 32767;
  rig.v.display->SetTicks(5000);
  Run(1);
  EXPECT_EQ(rig.mf->sFpsText, "-32768");
  EXPECT_EQ(rig.mf->nFrameCount, 0);

  fw::test::SystemRig r2;
  r2.SetUpScene();
  r2.mf->nFrameCount = 32767;
  r2.v.display->SetTicks(100);
  r2.EndLoopAfterPasses(2);
  r2.mf->RenderLoop();
  EXPECT_EQ(r2.mf->nFrameCount, -32767);
}

TEST_F(RenderLoopTest, ClickEndsTheLoopAtTheNextPassTest) {
  rig.v.display->SetTicks(100);
  const auto passes = Run(2);
  ASSERT_EQ(passes.size(), 2u);
  // The click's pass runs to its end, though the display has been given back.
  EXPECT_EQ(WithoutEndIT(passes[1]), PlainPass("Still Checking"));
  std::vector<std::string> expectedHead = {kDoEvents};
  expectedHead.insert(expectedHead.end(), kEndIT.begin(), kEndIT.end());
  EXPECT_EQ(std::vector<std::string>(passes[1].begin(), passes[1].begin() + 5), expectedHead);
  EXPECT_EQ(rig.mf->bRunning, 0);
  EXPECT_FALSE(rig.mf->Window().IsLoaded());
}

// When the platform keeps failing the exclusive-mode test after the run was
// ended, the wait still ends.
TEST_F(RenderLoopTest, WaitEndsOnceBRunningIsCleared) {
  rig.v.display->SetTicks(100);
  rig.v.display->Fail("TestCooperativeLevel", fw::DDERR_GENERIC, -1);
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  bool hung = false;
  display->OnPump([&, display](int n) {
    if (n == 4) display->QueueClick(rig.OpenWindow());  // inside the wait
    if (n == 1000) {
      hung = true;  // let the wait end so that the test can report it
      display->ClearFailures();
    }
  });
  rig.mf->RenderLoop();
  EXPECT_FALSE(hung);
  EXPECT_EQ(rig.mf->bRunning, 0);
  const auto log = rig.Log();
  EXPECT_EQ(Count(log, kMove), 1);  // the pass went on after the wait
  // Pumps: 3, then the wait's 6 for n = 1..4, then 8.
  EXPECT_EQ(display->PumpCount(), 6);
}

}  // namespace
