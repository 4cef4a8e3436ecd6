// A full-screen run on a display that really switches modes and on one that
// emulates them (Wayland, Xwayland): when the chosen mode counts as taken,
// what the desktop's mode does, and that every ending leaves full screen.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/mode_switch.h"
#include "tests/support/system_rig.h"

namespace {

using fw::ModeSwitching;

struct ModeCase {
  const char* name;
  ModeSwitching how;
  bool keepsDesktopMode;   // after the switch the display still reports the desktop's mode
  bool refusesFullScreen;  // the window does not get the full screen
  bool runs;               // else InitDX fails with DDERR_INVALIDMODE
};

const ModeCase kCases[] = {
    {"SwitchingDisplayInTheChosenMode", ModeSwitching::kSwitches, false, false, true},
    {"SwitchingDisplayStillInTheDesktopsMode", ModeSwitching::kSwitches, true, false, false},
    {"SwitchingDisplayWithoutFullScreen", ModeSwitching::kSwitches, false, true, false},
    {"EmulatingDisplayReportingTheDesktopsMode", ModeSwitching::kEmulates, true, false, true},
    {"EmulatingDisplayReportingTheChosenMode", ModeSwitching::kEmulates, false, false, true},
    {"EmulatingDisplayWithoutFullScreen", ModeSwitching::kEmulates, true, true, false},
};

class DisplayModesTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DisplayModesTest, RunOrRefusal) {
  const ModeCase& c = GetParam();
  fw::test::SystemRig rig;
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  display->SetModeSwitching(c.how);
  display->KeepDesktopMode(c.keepsDesktopMode);
  display->RefuseFullScreen(c.refusesFullScreen);
  bool sawFullScreen = false, sawDesktopChanged = false;
  rig.EndLoopAfterPasses(2);
  rig.v.toolkit->OnDoEvents([&] {
    sawFullScreen = sawFullScreen || display->FullScreen();
    sawDesktopChanged = sawDesktopChanged || display->ModeChanged();
  });
  const std::int16_t w = 320, h = 240, bpp = 32, detail = 0, triple = 0;
  if (!c.runs) {
    try {
      rig.mf->InitDX(w, h, bpp, fw::IID_IDirect3DRGBDevice, detail, triple);
      FAIL() << "the mode was taken";
    } catch (const fw::DxError& e) {
      EXPECT_EQ(e.code(), fw::DDERR_INVALIDMODE);
    }
    EXPECT_FALSE(display->FullScreen());
    EXPECT_FALSE(display->ModeChanged());
    EXPECT_EQ(display->FlipCount(), 0);
    return;
  }
  rig.mf->InitDX(w, h, bpp, fw::IID_IDirect3DRGBDevice, detail, triple);
  // Frames at the chosen size, whatever the display scales them to.
  EXPECT_EQ(display->FlipCount(), 2);
  EXPECT_EQ(display->FrontView().width, 320);
  EXPECT_EQ(display->FrontView().height, 240);
  EXPECT_TRUE(sawFullScreen);
  // Only a switching display changes the desktop's mode, and gets it back.
  EXPECT_EQ(sawDesktopChanged, c.how == ModeSwitching::kSwitches);
  EXPECT_FALSE(display->ModeChanged());
  EXPECT_FALSE(display->FullScreen());
}

INSTANTIATE_TEST_SUITE_P(Displays, DisplayModesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
