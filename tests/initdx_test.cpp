// InitDX against the virtual display: its twenty steps in order, the buffer
// counts, sign-keeping widening, the device identifier passed through, the
// frame-rate text of every run, a second run on the same window, and a
// click that comes before the frame loop (also in the middle of a long
// model load).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/gl/gl_device.h"
#include "platform/rgb/rgb_device.h"
#include "platform/rm/rm_renderer.h"
#include "tests/support/hostile_models.h"
#include "tests/support/system_rig.h"

namespace {

using fw::test::Count;
using fw::test::Find;

// InitDX's calls before the scene, for a 320x240x32 mode on window 1.
std::vector<std::string> SetUpCalls(int backBuffers, const std::string& guid) {
  const std::string n = std::to_string(backBuffers);
  return {
      "DirectX7.DirectDraw4Create(\"\")",                     // 2
      "Window.Show()",                                        // 3
      "Toolkit.DoEvents()",                                   // 4
      "Window.hWnd()",                                        // 5
      "DirectDraw4.SetCooperativeLevel(1,17)",                // 6
      "DirectDraw4.SetDisplayMode(320,240,32,0,0)",           // 7
      "DirectDraw4.CreateSurface(33,8728," + n + ")",         // 8-9
      "DirectDrawSurface4.GetAttachedSurface(4)",             // 10
      "DirectX7.Direct3DRMCreate()",                          // 11
      "DirectDrawSurface4.SetForeColor(8421504)",             // 12: RGB(128,128,128)
      "Direct3DRM3.CreateDeviceFromSurface(\"" + guid +
          "\",DirectDraw4,DirectDrawSurface4,0)",             // 13
      "Device3.SetBufferCount(" + n + ")",                    // 14
      "Device3.SetQuality(137)",                              // 15
      "Device3.SetTextureQuality(1)",                         // 16
      "Device3.SetRenderMode(1)",                             // 17
      "Direct3DRM3.CreateFrame(null)",                        // 19: InitScene begins
  };
}

class InitDXTest : public ::testing::Test {
 protected:
  void RunInitDX(std::int16_t width, std::int16_t height, std::int16_t depth,
                 const std::string& guid, std::int16_t detail, std::int16_t triple) {
    rig.EndLoopAfterPasses(1);
    rig.mf->InitDX(width, height, depth, guid, detail, triple);
  }
  fw::test::SystemRig rig;
};

struct BufferCase {
  std::int16_t bTripleBuffer;
  int expected;
};

TEST_F(InitDXTest, TwentyStepsInOrderWithTheBufferCounts) {
  // Only -1 counts as true.
  for (const BufferCase c : {BufferCase{-1, 2}, BufferCase{0, 1}, BufferCase{1, 1},
                             BufferCase{2, 1}}) {
    fw::test::SystemRig r;
    r.EndLoopAfterPasses(1);
    r.mf->InitDX(320, 240, 32, fw::IID_IDirect3DRGBDevice, 0, c.bTripleBuffer);
    const auto log = r.Log();
    const auto expected = SetUpCalls(c.expected, fw::IID_IDirect3DRGBDevice);
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + expected.size()), expected)
        << "bTripleBuffer " << c.bTripleBuffer;
    EXPECT_EQ(r.mf->ddsdPrimary.lBackBufferCount, c.expected);
    EXPECT_EQ(r.mf->ddsdPrimary.lFlags, 33);
    EXPECT_EQ(r.mf->ddsdPrimary.ddsCaps.lCaps, 0x2218);
    EXPECT_EQ(r.mf->ddsCapsBack.lCaps, 4);
    EXPECT_EQ(r.mf->Device->GetBufferCount(), c.expected);
    EXPECT_EQ(r.mf->Device->GetQuality(), 137);
    EXPECT_EQ(r.mf->Device->GetTextureQuality(), 1);
    EXPECT_EQ(r.mf->Device->GetRenderMode(), 1);
    EXPECT_EQ(r.mf->BackBuffer->ForeColor(), fw::PackRGB(128, 128, 128));
    // 18 comes before the scene and 20 after it: the loop's first frame
    // shows the text set here.
    const int lastScene = Find(log, "Light.SetColorRGB(0.55,0.5,0.45)");
    ASSERT_GT(lastScene, 0);
    EXPECT_EQ(log[static_cast<std::size_t>(lastScene) + 1], "Toolkit.DoEvents()");
    EXPECT_EQ(Count(log, "DirectDrawSurface4.DrawText(1,1,\"FPS: Still Checking\",false)"), 1);
    // The other members of the records stay zero.
    EXPECT_EQ(r.mf->ddsdPrimary.lWidth, 0);
    EXPECT_EQ(r.mf->ddsdPrimary.lHeight, 0);
    EXPECT_EQ(r.mf->ddsCapsBack.lCaps2, 0);
  }
}

TEST_F(InitDXTest, NegativeWidthKeepsItsSign) {
  // -1 is no display mode: the error leaves InitDX after SetDisplayMode saw -1.
  rig.EndLoopAfterPasses(1);
  try {
    rig.mf->InitDX(-1, 240, 32, "", 0, 0);
    FAIL() << "a width of -1 was accepted";
  } catch (const fw::DxError& e) {
    EXPECT_NE(std::string(e.what()).find("-1x240"), std::string::npos) << e.what();
  }
  const auto log = rig.Log();
  EXPECT_EQ(log.back(), "DirectDraw4.SetDisplayMode(-1,240,32,0,0)");
  // Nothing is undone on the way out: exclusive mode is still held.
  EXPECT_EQ(rig.v.display->CooperativeLevel(), fw::DDSCL_FULLSCREEN | fw::DDSCL_EXCLUSIVE);
  EXPECT_FALSE(rig.mf->IsRunActive());
}

TEST_F(InitDXTest, WidthAndHeightReachTheSceneWidenedWithTheirSign) {
  // InitScene gets the same widened values as SetDisplayMode; a mode the
  // display has shows them in the viewport.
  RunInitDX(640, 480, 16, "", 1, -1);
  EXPECT_EQ(Count(rig.Log(), "Direct3DRM3.CreateViewport(Device3,Frame3,0,0,640,480)"), 1);
  EXPECT_EQ(rig.mf->Viewport->width(), 640);
  EXPECT_EQ(rig.mf->Viewport->height(), 480);
  EXPECT_EQ(Count(rig.Log(), "DirectDraw4.SetDisplayMode(640,480,16,0,0)"), 1);
}

TEST_F(InitDXTest, EmptyDeviceIdentifierReachesTheDeviceUnchanged) {
  RunInitDX(320, 240, 32, "", 0, 0);
  EXPECT_EQ(Count(rig.Log(),
                  "Direct3DRM3.CreateDeviceFromSurface(\"\",DirectDraw4,DirectDrawSurface4,0)"),
            1);
  // The layer gives the software device for it.
  EXPECT_EQ(rig.mf->Device->guid(), fw::IID_IDirect3DRGBDevice);
}

TEST_F(InitDXTest, SecondRunKeepsDXAndReplacesEveryOtherObject) {
  RunInitDX(320, 240, 32, fw::IID_IDirect3DRGBDevice, 0, -1);
  MainFrm& m = *rig.mf;
  const auto dx = m.DX;
  const auto dd = m.DD;
  const auto primary = m.Primary;
  const auto back = m.BackBuffer;
  const auto rm = m.D3DRM;
  const auto device = m.Device;
  const auto scene = m.Scene;
  const auto light = m.Light;
  m.sFpsText = "17";  // what the first run published
  rig.v.log->Clear();

  RunInitDX(320, 240, 32, fw::IID_IDirect3DRGBDevice, 0, -1);
  EXPECT_EQ(m.DX, dx);
  EXPECT_NE(m.DD, dd);
  EXPECT_NE(m.Primary, primary);
  EXPECT_NE(m.BackBuffer, back);
  EXPECT_NE(m.D3DRM, rm);
  EXPECT_NE(m.Device, device);
  EXPECT_NE(m.Scene, scene);
  EXPECT_NE(m.Light, light);
  const auto log = rig.Log();
  auto expected = SetUpCalls(2, fw::IID_IDirect3DRGBDevice);
  expected[4] = "DirectDraw4.SetCooperativeLevel(2,17)";  // the window is made anew
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + expected.size()), expected);
  EXPECT_EQ(Count(log, "DirectDrawSurface4.DrawText(1,1,\"FPS: Still Checking\",false)"), 1);
  EXPECT_FALSE(rig.mf->IsRunActive());
}

// A click processed in step 4 ends the run once the set-up is done: the
// loop never starts and the desktop has its mode back.
TEST_F(InitDXTest, FrameCountAndLastPublicationCarryIntoTheNextRun) {
  // InitDX sets only the text: the count and the tick of the last
  // publication stay what the previous run left.
  struct Case {
    std::int32_t tick;       // the clock during the new run
    std::int16_t count;      // passes the last run had counted since publishing
    std::int32_t lastTick;   // its last publication
    std::string text;        // shown after the new run's one pass
    std::int16_t countAfter;
    std::int32_t lastTickAfter;
  };
  const Case cases[] = {
      {20500, 7, 20000, "Still Checking", 8, 20000},  // within the second: counts on
      {21000, 7, 20000, "8", 0, 21000},               // the second is up: publishes 7 + 1
      {21000, -32768, 20000, "-32767", 0, 21000},     // the carried count keeps its sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rig.mf->nFrameCount = c.count;
    rig.mf->nLastFpsTick = c.lastTick;
    rig.mf->sFpsText = "from the last run";
    rig.v.display->SetTicks(c.tick);
    RunInitDX(320, 240, 32, "", 0, -1);
    EXPECT_EQ(rig.mf->sFpsText, c.text);
    EXPECT_EQ(rig.mf->nFrameCount, c.countAfter);
    EXPECT_EQ(rig.mf->nLastFpsTick, c.lastTickAfter);
  }
}

TEST_F(InitDXTest, ClickBeforeTheLoopEndsTheRunAfterTheSetUp) {
  fw::VirtualDisplay* display = rig.v.display.get();  // the hook must not own the display
  display->OnPump([this, display](int n) {
    if (n == 0) display->QueueClick(rig.OpenWindow());
  });
  rig.mf->InitDX(320, 240, 32, "", 0, -1);
  const auto log = rig.Log();
  const int lastScene = Find(log, "Light.SetColorRGB(0.55,0.5,0.45)");
  ASSERT_GT(lastScene, 0);
  const std::vector<std::string> tail(log.begin() + lastScene + 1, log.end());
  const std::vector<std::string> expected = {"DirectDraw4.RestoreDisplayMode()", "Window.hWnd()",
                                             "DirectDraw4.SetCooperativeLevel(1,8)",
                                             "Window.Unload()"};
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(Count(log, "Toolkit.DoEvents()"), 1);
  EXPECT_FALSE(display->ModeChanged());
  EXPECT_EQ(display->CooperativeLevel(), fw::DDSCL_NORMAL);
  EXPECT_TRUE(display->OpenWindows().empty());
  EXPECT_EQ(rig.mf->bRunning, 0);
  EXPECT_FALSE(rig.mf->IsRunActive());

  // The next run is a normal one.
  display->OnPump(nullptr);
  rig.v.log->Clear();
  RunInitDX(320, 240, 32, "", 0, -1);
  EXPECT_EQ(Count(rig.Log(), "Frame3.Move(0.05)"), 1);
}

TEST_F(InitDXTest, ClickDuringALongLoadAbandonsTheLoadingAndEndsTheRun) {
  // A logo model that takes a while to read: window events run while it
  // loads, and the click they bring stops it.
  {
    const auto big = fw::test::AsTextFile(fw::test::ManyMaterialsBody(64, 3000000));
    std::ofstream(rig.data.path() / "Models" / "rm_Logo_Lo.x", std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), std::streamsize(big.size()));
  }
  fw::VirtualDisplay* display = rig.v.display.get();
  int pumps = 0;
  display->OnPump([this, display, &pumps](int n) {
    pumps = n + 1;
    if (n == 1) display->QueueClick(rig.OpenWindow());  // the first pump inside the load
  });
  rig.mf->InitDX(320, 240, 32, "", 0, -1);
  EXPECT_EQ(pumps, 2) << "events ran once during the load, and the click ended it";
  // The rings loaded; the logo load stopped, the texture was not read.
  EXPECT_FALSE(rig.mf->Meshes[3]->positions().empty());
  EXPECT_TRUE(rig.mf->Meshes[4]->positions().empty());
  EXPECT_FALSE(rig.mf->LogoTexture);
  // The run ended at the end of the set-up, the desktop given back.
  const auto log = rig.Log();
  const std::vector<std::string> tail(log.end() - 4, log.end());
  const std::vector<std::string> expected = {"DirectDraw4.RestoreDisplayMode()", "Window.hWnd()",
                                             "DirectDraw4.SetCooperativeLevel(1,8)",
                                             "Window.Unload()"};
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(Count(log, "Frame3.Move(0.05)"), 0);
  EXPECT_FALSE(display->ModeChanged());
  EXPECT_FALSE(rig.mf->IsRunActive());
}

// The full-screen window is made for the device its run creates: for
// OpenGL only when that device draws with OpenGL (a display loads its
// OpenGL driver for such a window), whatever device the runs before used.
TEST(InitDXWindow, IsMadeForTheDeviceOfItsRun) {
  fw::test::SystemRig rig;
  rig.v.display->SetOffersOpenGl(true);
  // "Hardware" here: the software renderer, registered as a device that
  // draws into an OpenGL window and, as one, refusing any other window.
  auto platform = std::make_shared<fw::Platform>(*rig.platform);
  fw::VirtualDisplay* display = rig.v.display.get();
  platform->RegisterDevice(
      fw::IID_IDirect3DHALDevice,
      [display](const std::shared_ptr<fw::DirectDraw4>&,
                const std::shared_ptr<fw::DirectDrawSurface4>&) -> std::unique_ptr<fw::RMRenderer> {
        if (!display->MadeForOpenGl(display->ExclusiveWindow()))
          throw fw::DxError(fw::D3DRMERR_BADDEVICE, "the window was not made for OpenGL");
        return fw::MakeSoftRenderer(2);
      },
      fw::DeviceWindow::kOpenGl);
  rig.platform = platform;
  rig.v.platform = platform;
  rig.mf = std::make_shared<MainFrm>(platform);

  struct Run {
    const char* guid;
    bool openGl;
  } runs[] = {{fw::IID_IDirect3DRGBDevice, false}, {fw::IID_IDirect3DHALDevice, true},
              {fw::IID_IDirect3DRGBDevice, false}, {"", false},
              {fw::IID_IDirect3DHALDevice, true},  {fw::IID_IDirect3DHALDevice, true}};
  for (const Run& run : runs) {
    SCOPED_TRACE(std::string("device \"") + run.guid + "\"");
    rig.EndLoopAfterPasses(2);
    rig.v.log->Clear();
    const int flips = rig.v.display->FlipCount();
    rig.mf->InitDX(320, 240, 32, run.guid, 0, 0);
    // The run's window: the one it took exclusive mode on.
    const std::string prefix = "DirectDraw4.SetCooperativeLevel(";
    fw::WindowHandle window = fw::kNoWindow;
    for (const std::string& entry : rig.Log())
      if (entry.rfind(prefix, 0) == 0) {
        window = std::stoul(entry.substr(prefix.size()));
        break;
      }
    ASSERT_NE(window, fw::kNoWindow);
    EXPECT_EQ(rig.v.display->MadeForOpenGl(window), run.openGl);
    EXPECT_GE(rig.v.display->FlipCount() - flips, 1) << "the run showed no frame";
    EXPECT_EQ(rig.v.display->OpenWindows(), std::vector<fw::WindowHandle>{});
  }
  // A window shown with no device named is made for OpenGL where the
  // display offers it, as every window was before.
  fw::FullScreenWindow plain(platform, "w");
  plain.Show();
  EXPECT_TRUE(rig.v.display->MadeForOpenGl(plain.hWnd()));
}

TEST(InitDXWindow, OnlyTheHardwareDeviceAsksForAnOpenGlWindow) {
  fw::Platform p;
  fw::RegisterSoftDevice(p);
  fw::RegisterGlDevice(p);
  const std::pair<std::string, bool> cases[] = {{fw::IID_IDirect3DRGBDevice, false},
                                                {fw::IID_IDirect3DHALDevice, true},
                                                {"", false},  // the software device
                                                {"IID_Other", false}};
  for (const auto& [guid, openGl] : cases)
    EXPECT_EQ(p.devices.NeedsOpenGlWindow(guid), openGl) << "\"" << guid << "\"";
}

TEST_F(InitDXTest, ErrorInTheSceneLeavesInitDXWithTheSetUpKept) {
  fw::test::SystemRig r({"logo.bmp"});
  r.EndLoopAfterPasses(1);
  EXPECT_THROW(r.mf->InitDX(320, 240, 32, "", 0, -1), fw::DxError);
  EXPECT_TRUE(r.v.display->ModeChanged());  // no earlier step is undone
  EXPECT_EQ(Count(r.Log(), "Toolkit.DoEvents()"), 1);  // the loop never ran
  EXPECT_FALSE(r.mf->IsRunActive());
}

}  // namespace
