// EndIT and the click handler: the order of the end of a run, a click inside
// the wait for exclusive mode, a failing restore, and the dialog closing
// during a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/system_rig.h"

namespace {

using fw::test::Count;
using fw::test::Find;

const std::vector<std::string> kEndIT = {"DirectDraw4.RestoreDisplayMode()", "Window.hWnd()",
                                         "DirectDraw4.SetCooperativeLevel(1,8)", "Window.Unload()"};

TEST(EndITTest, StepsInOrderWithNothingReleased) {
  fw::test::SystemRig rig;
  rig.SetUpScene();
  MainFrm& m = *rig.mf;
  m.bRunning = MainFrm::kTrue;
  const auto dd = m.DD;
  const auto device = m.Device;
  const auto scene = m.Scene;
  m.EndIT();
  EXPECT_EQ(rig.Log(), kEndIT);
  EXPECT_EQ(m.bRunning, 0);
  EXPECT_FALSE(rig.v.display->ModeChanged());
  EXPECT_EQ(rig.v.display->CooperativeLevel(), fw::DDSCL_NORMAL);
  EXPECT_FALSE(m.Window().IsLoaded());
  EXPECT_EQ(m.DD, dd);
  EXPECT_EQ(m.Device, device);
  EXPECT_EQ(m.Scene, scene);
}

TEST(EndITTest, ClickHandlerCallsEndITDuringTheLoop) {
  fw::test::SystemRig rig;
  rig.SetUpScene();
  rig.v.display->SetTicks(100);
  rig.EndLoopAfterPasses(1);
  rig.mf->RenderLoop();
  const auto log = rig.Log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 5), kEndIT);
  // After EndIT the window is gone: a further click reaches nothing.
  rig.v.display->QueueClick(1);
  rig.v.display->PumpEvents();
  EXPECT_EQ(Count(rig.Log(), "DirectDraw4.RestoreDisplayMode()"), 1);
}

// Another program took the display; the click comes while the loop waits.
TEST(EndITTest, ClickInsideTheWaitForExclusiveMode) {
  fw::test::SystemRig rig;
  rig.SetUpScene();
  rig.v.display->SetTicks(100);
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  display->OnPump([&rig, display](int n) {
    if (n == 0) display->SetLost(true);
    if (n == 2) display->QueueClick(rig.OpenWindow());  // second turn of the wait
  });
  rig.mf->RenderLoop();
  const auto log = rig.Log();
  const int first = Find(log, kEndIT[0]);
  ASSERT_GE(first, 0);
  EXPECT_EQ(std::vector<std::string>(log.begin() + first, log.begin() + first + 4), kEndIT);
  EXPECT_EQ(log[static_cast<std::size_t>(first) - 1], "Toolkit.DoEvents()");
  // The wait then ends (the normal level tests as held) and the pass finishes.
  EXPECT_EQ(log[static_cast<std::size_t>(first) + 4], "DirectDraw4.TestCooperativeLevel()");
  EXPECT_EQ(log[static_cast<std::size_t>(first) + 5], "Toolkit.DoEvents()");
  EXPECT_EQ(Count(log, "Frame3.Move(0.05)"), 1);
  EXPECT_EQ(rig.mf->bRunning, 0);
  EXPECT_FALSE(display->ModeChanged());
}

TEST(EndITTest, FailingRestoreStillClearsBRunningAndRaises) {
  fw::test::SystemRig rig;
  rig.SetUpScene();
  rig.mf->bRunning = MainFrm::kTrue;
  rig.v.display->Fail("RestoreDisplayMode", fw::DDERR_GENERIC);
  // RestoreDisplayMode is EndIT's first platform call: bRunning is 0 before it.
  EXPECT_THROW(rig.mf->Form_Click(), fw::DxError);
  EXPECT_EQ(rig.mf->bRunning, 0);
  EXPECT_EQ(rig.Log(), std::vector<std::string>{"DirectDraw4.RestoreDisplayMode()"});
  EXPECT_TRUE(rig.mf->Window().IsLoaded());  // later steps skipped
}

TEST(EndITTest, FailingRestoreThroughTheWindowGoesToTheReport) {
  // The error reaches the click handler, which hands it to the toolkit's
  // report (in the program: the box, then exit status 1).
  fw::test::SystemRig rig;
  rig.SetUpScene();
  rig.v.display->Fail("RestoreDisplayMode", fw::DDERR_GENERIC);
  std::int16_t runningAtReport = 1;
  rig.v.toolkit->OnFatalError([&rig, &runningAtReport](const std::string&) {
    runningAtReport = rig.mf->bRunning;
  });
  rig.mf->bRunning = MainFrm::kTrue;
  rig.v.display->QueueClick(rig.OpenWindow());
  rig.v.display->PumpEvents();
  ASSERT_EQ(rig.v.toolkit->FatalErrors().size(), 1u);
  EXPECT_THAT(rig.v.toolkit->FatalErrors()[0],
              ::testing::MatchesRegex(".*RestoreDisplayMode.*\\(DDERR_GENERIC\\)"));
  EXPECT_EQ(runningAtReport, 0);
  EXPECT_TRUE(rig.mf->Window().IsLoaded()) << "EndIT's later steps are skipped";
}

TEST(EndITTest, DialogClosingDuringTheLoopEndsTheRun) {
  fw::test::SystemRig rig;
  rig.SetUpScene();
  rig.v.display->SetTicks(100);
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  display->OnPump([&rig](int n) {
    if (n == 2) rig.mf->EndRunForClose();  // the dialog's Unload, from inside the loop
  });
  rig.mf->RenderLoop();
  EXPECT_EQ(rig.mf->bRunning, 0);
  EXPECT_FALSE(display->ModeChanged());
  EXPECT_EQ(display->CooperativeLevel(), fw::DDSCL_NORMAL);
  EXPECT_FALSE(rig.mf->Window().IsLoaded());
  EXPECT_EQ(Count(rig.Log(), "Frame3.Move(0.05)"), 2);
}

}  // namespace
