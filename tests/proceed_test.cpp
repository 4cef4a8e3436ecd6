// frmSplash's Proceed and Unload handlers on the virtual display: the start
// settings InitDX receives (seen in the platform calls they lead to), the
// "Unknown Device" message, the chosen mode's index, the one MainFrm, no
// listed mode, a press during a run, closing the dialog during a run, and
// an error that reaches the handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <vector>

#include "startup/device_entries.h"
#include "startup/frmsplash.h"
#include "tests/support/key_events.h"
#include "tests/support/system_rig.h"

namespace {

using fw::test::Count;
using fw::test::CountPrefix;

constexpr const char* kRGB = fw::IID_IDirect3DRGBDevice;
constexpr const char* kHAL = fw::IID_IDirect3DHALDevice;

// 800x600x16 is the last mode that passes the filter.
const std::vector<fw::ModeInfo> kModes{
    {640, 480, 32, 60}, {800, 600, 16, 60}, {1280, 1024, 32, 60}, {800, 600, 8, 60}};

class ProceedTest : public ::testing::Test {
 protected:
  explicit ProceedTest(std::vector<std::string> devices = {kRGB, kHAL},
                       std::vector<fw::ModeInfo> modes = kModes) {
    rig.v.display->SetDevices(std::move(devices));
    rig.v.display->SetModes(std::move(modes));
    dialog = std::make_unique<frmSplash>(rig.platform);
    rig.EndLoopAfterPasses(1);
    rig.v.log->Clear();
  }

  // What InitDX received, read back from the calls it made.
  struct Seen {
    std::string mode;    // SetDisplayMode's arguments
    std::string guid;    // CreateDeviceFromSurface's identifier
    int backBuffers;     // from CreateSurface
    std::string detail;  // "Lo" or "Hi", from the ring model loaded
  };
  Seen Observe() const {
    Seen s{};
    const std::string mode = "DirectDraw4.SetDisplayMode(";
    const std::string device = "Direct3DRM3.CreateDeviceFromSurface(\"";
    const std::string surface = "DirectDraw4.CreateSurface(33,8728,";
    for (const auto& e : rig.Log()) {
      if (e.rfind(mode, 0) == 0) s.mode = e.substr(mode.size(), e.size() - mode.size() - 1);
      if (e.rfind(device, 0) == 0)
        s.guid = e.substr(device.size(), e.find('"', device.size()) - device.size());
      if (e.rfind(surface, 0) == 0) s.backBuffers = e[surface.size()] - '0';
      if (e.find("rm_Torus_Lo.x") != std::string::npos) s.detail = "Lo";
      if (e.find("rm_Torus_Hi.x") != std::string::npos) s.detail = "Hi";
    }
    return s;
  }

  fw::test::SystemRig rig;
  std::unique_ptr<frmSplash> dialog;
};

TEST_F(ProceedTest, UntouchedDefaultsStartTheHardwareRunInTheLastMode) {
  ASSERT_EQ(dialog->cmbRenderer->currentText().toStdString(), fw::kHardwareEntry);
  dialog->cmdProceed_Click();
  const Seen s = Observe();
  EXPECT_EQ(s.mode, "800,600,16,0,0");
  EXPECT_EQ(s.guid, kHAL);
  EXPECT_EQ(s.detail, "Hi");
  EXPECT_EQ(s.backBuffers, 2);
  EXPECT_EQ(Count(rig.Log(), "Device3.SetBufferCount(2)"), 1);
  // The chosen mode is fetched again by its enumeration index, first of all.
  EXPECT_EQ(rig.Log().front(), "DirectDrawEnumModes.GetItem(2)");
  EXPECT_EQ(dialog->ddsdMode.lWidth, 800);
  EXPECT_TRUE(rig.v.toolkit->Messages().empty());
  // The dialog is as it was.
  EXPECT_EQ(dialog->cmbRenderer->currentText().toStdString(), fw::kHardwareEntry);
  EXPECT_EQ(dialog->cmbDetail->currentIndex(), 1);
  EXPECT_EQ(dialog->cmbDisplay->currentIndex(), 1);
  EXPECT_TRUE(dialog->chkBuffer->isChecked());
  EXPECT_FALSE(rig.v.display->ModeChanged());  // the run ended with the desktop mode back
}

TEST_F(ProceedTest, SoftwareLowDetailUntickedBox) {
  dialog->cmbRenderer->setCurrentIndex(dialog->cmbRenderer->findText(fw::kSoftwareEntry));
  dialog->cmbDetail->setCurrentIndex(0);
  dialog->chkBuffer->setChecked(false);
  dialog->cmdProceed_Click();
  const Seen s = Observe();
  EXPECT_EQ(s.mode, "800,600,16,0,0");
  EXPECT_EQ(s.guid, kRGB);
  EXPECT_EQ(s.detail, "Lo");
  EXPECT_EQ(s.backBuffers, 1);
  EXPECT_EQ(Count(rig.Log(), "Device3.SetBufferCount(1)"), 1);
}

TEST_F(ProceedTest, SecondPressReusesTheOneMainFrm) {
  dialog->cmdProceed_Click();
  const auto first = dialog->MainFrmObject;
  ASSERT_NE(first, nullptr);
  const auto dx = first->DX;
  dialog->cmbDetail->setCurrentIndex(0);  // the choices shown at that moment count
  rig.v.log->Clear();
  dialog->cmdProceed_Click();
  EXPECT_EQ(dialog->MainFrmObject, first);
  EXPECT_EQ(first->DX, dx);
  EXPECT_EQ(Observe().detail, "Lo");
  EXPECT_EQ(Count(rig.Log(), "Window.Show()"), 1);
}

// A key that presses Proceed and is held down repeats; once the run is over
// the repeats reach the dialog again. Each key starts one run, whether Qt
// marks the repeats or not (Space on the focused button presses it when it
// is released, which an unmarked repeat does too).
TEST_F(ProceedTest, AHeldKeyStartsOneRun) {
  dialog->show();
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QWidget* focus;
  } cases[] = {
      {"Enter", Qt::Key_Return, Qt::NoModifier, dialog->cmbDisplay},
      {"Space on Proceed", Qt::Key_Space, Qt::NoModifier, dialog->cmdProceed},
      {"Alt+P", Qt::Key_P, Qt::AltModifier, dialog->cmbDetail},
  };
  quint64 now = 100000;  // the window system's time, ms
  for (const Case& c : cases) {
    for (bool marked : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (marked ? ", repeats marked" : ", repeats unmarked"));
      rig.v.log->Clear();
      c.focus->setFocus();
      fw::test::SendKeyPress(c.focus, c.key, c.modifiers, false, now);
      now = fw::test::SendRepeatsAndRelease(c.focus, c.key, c.modifiers, marked, 4, now);
      EXPECT_EQ(Count(rig.Log(), "DirectX7.DirectDraw4Create(\"\")"), 1);
      EXPECT_FALSE(dialog->MainFrmObject->IsRunActive());
    }
  }
  EXPECT_TRUE(dialog->isVisible());
}

class ProceedUnknownTest : public ProceedTest {
 protected:
  ProceedUnknownTest() : ProceedTest({kRGB, "IID_IDirect3DMMXDevice"}) {}
};

TEST_F(ProceedUnknownTest, UnknownDeviceShowsTheMessageOncePerPressThenRunsWithAnEmptyId) {
  dialog->cmbRenderer->setCurrentIndex(dialog->cmbRenderer->findText(fw::kUnknownDeviceEntry));
  dialog->cmdProceed_Click();
  ASSERT_EQ(rig.v.toolkit->Messages(), std::vector<std::string>{"Please Choose another Device"});
  // The message comes first, then the run.
  EXPECT_EQ(rig.Log().front(), "Toolkit.MsgBox(\"Please Choose another Device\")");
  EXPECT_EQ(Observe().guid, "");
  EXPECT_EQ(Count(rig.Log(), "Frame3.Move(0.05)"), 1);
  dialog->cmdProceed_Click();
  EXPECT_EQ(rig.v.toolkit->Messages().size(), 2u);
}

class ProceedNoDeviceTest : public ProceedTest {
 protected:
  ProceedNoDeviceTest() : ProceedTest({}) {}
};

TEST_F(ProceedNoDeviceTest, EmptyRendererListGivesNoMessageAndAnEmptyId) {
  ASSERT_EQ(dialog->cmbRenderer->count(), 0);
  dialog->cmdProceed_Click();
  EXPECT_TRUE(rig.v.toolkit->Messages().empty());
  EXPECT_EQ(Observe().guid, "");
}

class ProceedOnlyUnknownTest : public ProceedTest {
 protected:
  ProceedOnlyUnknownTest() : ProceedTest({"IID_A", "IID_B"}) {}
};

TEST_F(ProceedOnlyUnknownTest, UnknownEntriesWithNoneSelectedGiveNoMessage) {
  ASSERT_EQ(dialog->cmbRenderer->currentIndex(), -1);
  dialog->cmdProceed_Click();
  EXPECT_TRUE(rig.v.toolkit->Messages().empty());
  EXPECT_EQ(Observe().guid, "");
}

std::vector<fw::ModeInfo> LastOf300Usable() {
  std::vector<fw::ModeInfo> modes(299, {320, 200, 8, 70});
  modes.push_back({800, 600, 16, 60});
  return modes;
}

class Proceed300Test : public ProceedTest {
 protected:
  Proceed300Test() : ProceedTest({kRGB}, LastOf300Usable()) {}
};

TEST_F(Proceed300Test, ModeIndexReachesGetItem) {
  dialog->cmdProceed_Click();
  EXPECT_EQ(rig.Log().front(), "DirectDrawEnumModes.GetItem(300)");
  EXPECT_EQ(Observe().mode, "800,600,16,0,0");
}

class ProceedNoModeTest : public ProceedTest {
 protected:
  ProceedNoModeTest() : ProceedTest({kRGB}, {{320, 200, 8, 70}, {1280, 1024, 32, 60}}) {}
};

TEST_F(ProceedNoModeTest, NoListedModeShowsAMessageAndStartsNothing) {
  ASSERT_EQ(dialog->ModeIndex, nullptr);
  dialog->cmdProceed_Click();
  EXPECT_EQ(rig.v.toolkit->Messages(),
            std::vector<std::string>{"No usable display mode was found."});
  EXPECT_EQ(CountPrefix(rig.Log(), "DirectDrawEnumModes.GetItem("), 0);
  EXPECT_EQ(CountPrefix(rig.Log(), "DirectX7."), 0);
  EXPECT_EQ(dialog->MainFrmObject, nullptr);
}

TEST_F(ProceedTest, PressDuringARunIsIgnored) {
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  int pumps = 0;
  display->OnPump([&](int) {
    // From the run's events: the dialog's button pressed again.
    if (++pumps == 2) dialog->cmdProceed_Click();
    if (pumps == 3) display->QueueClick(rig.OpenWindow());
  });
  dialog->cmdProceed_Click();
  EXPECT_EQ(Count(rig.Log(), "DirectX7.DirectDraw4Create(\"\")"), 1);
  EXPECT_EQ(CountPrefix(rig.Log(), "DirectDrawEnumModes.GetItem("), 1);
  EXPECT_FALSE(dialog->MainFrmObject->IsRunActive());
}

TEST_F(ProceedTest, PressDuringAPausedRunBringsItBack) {
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  int pumps = 0, flipsWhenLost = -1, pressedAt = -1;
  display->OnPump([&](int) {
    ++pumps;
    if (pumps == 3) {  // another program takes the screen
      display->SetLost(true);
      flipsWhenLost = display->FlipCount();
    }
    // Some turns of the wait later, the user presses Proceed in the dialog.
    if (pumps == 8) {
      pressedAt = static_cast<int>(rig.Log().size());
      dialog->cmdProceed_Click();
    }
    if (pumps == 16) display->QueueClick(rig.OpenWindow());
  });
  dialog->cmdProceed_Click();
  const auto log = rig.Log();
  ASSERT_GE(pressedAt, 0);
  // No second run; exclusive mode asked for again on the same window.
  EXPECT_EQ(Count(log, "DirectX7.DirectDraw4Create(\"\")"), 1);
  const std::vector<std::string> afterPress(log.begin() + pressedAt, log.end());
  EXPECT_EQ(CountPrefix(afterPress, "DirectDraw4.SetCooperativeLevel("), 2);  // again, then EndIT's
  EXPECT_EQ(Count(afterPress, "DirectDraw4.RestoreAllSurfaces()"), 1);
  // The loop drew again after the press, and the run ended on the click.
  EXPECT_GT(display->FlipCount(), flipsWhenLost);
  EXPECT_GT(Count(afterPress, "DirectDrawSurface4.Flip(null,1)"), 0);
  EXPECT_FALSE(display->IsLost());
  EXPECT_FALSE(dialog->MainFrmObject->IsRunActive());
  EXPECT_FALSE(display->ModeChanged());
}

TEST_F(ProceedTest, ClosingTheDialogDuringTheLoopEndsTheRunWithTheDesktopBack) {
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  int pumps = 0;
  display->OnPump([&](int) {
    if (++pumps == 3) dialog->close();  // statement 8 of the first pass
  });
  dialog->show();
  dialog->cmdProceed_Click();
  EXPECT_FALSE(display->ModeChanged());
  EXPECT_EQ(display->CooperativeLevel(), fw::DDSCL_NORMAL);
  EXPECT_TRUE(display->OpenWindows().empty());
  EXPECT_EQ(dialog->MainFrmObject->bRunning, 0);
  EXPECT_EQ(Count(rig.Log(), "Frame3.Move(0.05)"), 1);  // no pass after the close
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ProceedTest, ClosingTheDialogDuringTheSetUpEndsTheRunWhenItIsDone) {
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  display->OnPump([&](int) { dialog->close(); });  // InitDX's own event processing
  dialog->show();
  dialog->cmdProceed_Click();
  EXPECT_FALSE(display->ModeChanged());
  EXPECT_TRUE(display->OpenWindows().empty());
  EXPECT_EQ(Count(rig.Log(), "Frame3.Move(0.05)"), 0);
  EXPECT_EQ(Count(rig.Log(), "Toolkit.DoEvents()"), 1);
}

// An error inside the run reaches the handler and goes to the report, the
// desktop mode already back.
TEST(ProceedReport, ErrorInTheRunGoesToTheReportWithTheModeBack) {
  fw::test::SystemRig rig({"logo.bmp"});
  rig.v.display->SetDevices({kRGB});
  frmSplash dialog(rig.platform);
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  bool modeChangedAtReport = true;
  rig.v.toolkit->OnFatalError(
      [display, &modeChangedAtReport](const std::string&) { modeChangedAtReport = display->ModeChanged(); });
  dialog.cmdProceed->click();
  ASSERT_EQ(rig.v.toolkit->FatalErrors().size(), 1u);
  EXPECT_THAT(rig.v.toolkit->FatalErrors()[0], ::testing::HasSubstr("logo.bmp"));
  EXPECT_FALSE(modeChangedAtReport);
  EXPECT_EQ(Count(rig.Log(), "Viewport2.Render(Frame3)"), 0) << "the run ended at the error";
}

}  // namespace
