// VIRTUAL DISPLAY: an in-memory display back-end whose devices, modes, tick
// count and failures a test scripts. It keeps real pixel buffers for its
// flipping chains and can capture every flipped frame.
// LIMITATIONS: nothing is shown; there is no vertical refresh (Flip never
// waits). DEPENDENCIES: none beyond the object layer's core.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/display_backend.h"
#include "platform/core/mode_switch.h"
#include "platform/core/toolkit.h"
#include "platform/core/platform.h"

namespace fw {

class VirtualDisplay : public DisplayBackend {
 public:
  VirtualDisplay();
  ~VirtualDisplay() override;

  // ---- scripting ----
  void SetDevices(std::vector<std::string> guids) { devices_ = std::move(guids); }
  // Says it offers OpenGL (OffersOpenGl), so that windows are made for it
  // when asked (MadeForOpenGl); its contexts are still not offered.
  void SetOffersOpenGl(bool offers) { offersOpenGl_ = offers; }
  void SetModes(std::vector<ModeInfo> modes) { modes_ = std::move(modes); }
  // The tick count returns `ticks` and then adds `step` after every reading.
  void SetTicks(std::int32_t ticks, std::int32_t step = 0) { ticks_ = ticks; tickStep_ = step; }
  // Each reading returns the next value of the script; when it runs out,
  // the last value is repeated (then `step` applies again).
  void ScriptTicks(std::vector<std::int32_t> ticks) { tickScript_.assign(ticks.begin(), ticks.end()); }
  std::int32_t Ticks() const { return ticks_; }
  // Make the named back-end operation ("TickCount", "SetDisplayMode",
  // "Flip", "TestCooperativeLevel", "RestoreAllSurfaces", ...) throw
  // DxError(code) on its next `count` calls (count -1: always), after
  // skipping `skip` calls.
  void Fail(const std::string& op, HRESULT code, int count = 1, int skip = 0);
  void ClearFailures() { failures_.clear(); }
  // Whether the display really switches modes (the default) or emulates
  // them by scaling, as Wayland and Xwayland do.
  void SetModeSwitching(ModeSwitching how) { switching_ = how; }
  // After a switch the display goes on reporting and showing the desktop's
  // mode (an emulating display always does; a switching one that does has
  // refused the mode). Or the window does not get the full screen.
  void KeepDesktopMode(bool keep) { keepsDesktopMode_ = keep; }
  void RefuseFullScreen(bool refuse) { refusesFullScreen_ = refuse; }
  // Another program takes the screen (lost = true) or gives it back. Exclusive
  // mode asked for again on the window that holds it also gives it back.
  void SetLost(bool lost);
  bool IsLost() const { return lost_; }
  // Called at the start of every PumpEvents with its 0-based number.
  void OnPump(std::function<void(int)> hook) { pumpHook_ = std::move(hook); }
  // Queues a click on the window, delivered by the next PumpEvents.
  void QueueClick(WindowHandle window) { pendingClicks_.push_back(window); }
  // Keep a copy of every flipped frame (off by default; benchmarks keep it off).
  void CaptureFrames(bool on) { capture_ = on; }
  const std::vector<std::vector<std::uint8_t>>& CapturedFrames() const { return frames_; }

  // ---- observation ----
  int PumpCount() const { return pumpCount_; }
  int FlipCount() const { return flipCount_; }
  int RestoreCount() const { return restoreCount_; }
  // The desktop is in another mode than its own (never on an emulating display).
  bool ModeChanged() const { return modeChanged_; }
  // The exclusive window covers the screen in the chosen mode.
  bool FullScreen() const { return fullScreen_; }
  std::int32_t CooperativeLevel() const { return coopLevel_; }
  WindowHandle ExclusiveWindow() const { return exclusiveWindow_; }
  std::vector<WindowHandle> OpenWindows() const;
  // Whether that window (open or not) was made for OpenGL: asked for so
  // (WindowDesc::openGl) on a display that offers OpenGL, as a real
  // display makes it.
  bool MadeForOpenGl(WindowHandle window) const { return openGlWindows_.count(window) > 0; }
  // The frame shown by the last Flip (its mode's pixel format); an empty
  // view when nothing has been shown or its chain is gone.
  PixelView FrontView() const { return shown_; }
  // Its pixel at (x, y) as 0x00RRGGBB (565 expanded to 8 bits per channel).
  std::uint32_t FrontPixel(int x, int y) const;

  // ---- DisplayBackend ----
  std::vector<std::string> DeviceGuids() override;
  std::vector<ModeInfo> Modes() override;
  std::int32_t TickCount() override;
  WindowHandle CreateWindow(const WindowDesc& desc, WindowCallbacks callbacks) override;
  void DestroyWindow(WindowHandle window) override;
  void PumpEvents() override;
  void SetCooperativeLevel(WindowHandle window, std::int32_t flags) override;
  void SetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t bpp,
                      std::int32_t refresh, std::int32_t flags) override;
  void RestoreDisplayMode() override;
  HRESULT TestCooperativeLevel() override;
  std::unique_ptr<SwapChain> CreateSwapChain(std::int32_t backBufferCount) override;
  void RestoreAllSurfaces() override;
  ModeInfo CurrentMode() const override { return mode_; }
  bool OffersOpenGl() override { return offersOpenGl_; }

  // Used by the chain: throws when `op` is scripted to fail. Allocates
  // nothing when it does not throw.
  void MaybeFail(std::string_view op);
  void RecordFlip(const PixelView& shown);
  void ForgetChain(const std::uint8_t* memory, std::size_t size);
  bool SurfacesLost() const { return surfacesLost_; }

 private:
  struct Failure { HRESULT code; int count; int skip; };
  std::vector<std::string> devices_{IID_IDirect3DRGBDevice};
  std::vector<ModeInfo> modes_{{640, 480, 16, 60}, {640, 480, 32, 60}, {800, 600, 16, 60},
                               {800, 600, 32, 60}, {1024, 768, 16, 60}, {1024, 768, 32, 60}};
  std::int32_t ticks_ = 0;
  std::int32_t tickStep_ = 0;
  std::deque<std::int32_t> tickScript_;
  std::map<std::string, Failure, std::less<>> failures_;
  bool lost_ = false;
  bool surfacesLost_ = false;  // from a loss until RestoreAllSurfaces
  std::function<void(int)> pumpHook_;
  std::deque<WindowHandle> pendingClicks_;
  std::map<WindowHandle, WindowCallbacks> windows_;
  std::set<WindowHandle> openGlWindows_;
  bool offersOpenGl_ = false;
  WindowHandle nextWindow_ = 1;
  int pumpCount_ = 0;
  int flipCount_ = 0;
  int restoreCount_ = 0;
  bool capture_ = false;
  std::vector<std::vector<std::uint8_t>> frames_;
  PixelView shown_{};
  bool modeChanged_ = false;
  bool fullScreen_ = false;
  ModeSwitching switching_ = ModeSwitching::kSwitches;
  bool keepsDesktopMode_ = false;
  bool refusesFullScreen_ = false;
  ModeInfo mode_{};
  std::int32_t coopLevel_ = DDSCL_NORMAL;
  WindowHandle exclusiveWindow_ = kNoWindow;
};

// A toolkit for tests and benchmarks. DoEvents pumps the virtual display;
// MsgBox and the error report are recorded (in the call log too) and
// return at once. Text is recorded without allocating (beyond a longer
// text than any before), so a frame loop on this toolkit allocates
// nothing; its glyphs are drawn only when a toolkit to draw them is given
// (DrawTextWith), since this one has no font.
class VirtualToolkit : public Toolkit {
 public:
  VirtualToolkit(std::shared_ptr<DisplayBackend> display, std::shared_ptr<CallLog> log,
                 std::string appPath)
      : display_(std::move(display)), log_(std::move(log)), appPath_(std::move(appPath)) {}
  void DoEvents() override;
  void MsgBox(const std::string& text) override;
  std::string AppPath() override { return appPath_; }
  // Recorded, then drawn by the glyph toolkit if there is one.
  void DrawText(const PixelView& view, std::int32_t x, std::int32_t y, const std::string& text,
                std::int32_t packedColor) override;
  // The glyph toolkit's bounds; empty without one (nothing is drawn).
  PixelRect TextBounds(const PixelView& view, std::int32_t x, std::int32_t y,
                       const std::string& text) override;
  // Recorded; returns, so the failed handler is simply left.
  void ReportFatalError(const std::string& description) override;

  void SetAppPath(std::string path) { appPath_ = std::move(path); }
  // Run inside every DoEvents after the display's events (tests use it to
  // act "while the dialog is open").
  void OnDoEvents(std::function<void()> hook) { hook_ = std::move(hook); }
  // Run inside ReportFatalError, after it is recorded (tests use it to see
  // the display as the report finds it).
  void OnFatalError(std::function<void(const std::string&)> hook) { fatalHook_ = std::move(hook); }
  // Text is drawn with this toolkit's glyphs (in tests, the Qt toolkit's).
  void DrawTextWith(std::shared_ptr<Toolkit> glyphs) { glyphs_ = std::move(glyphs); }

  struct DrawnText {
    std::int32_t x = 0, y = 0;
    std::string text;
    std::int32_t color = 0;
  };
  const std::vector<std::string>& Messages() const { return messages_; }
  // Descriptions given to ReportFatalError, in order.
  const std::vector<std::string>& FatalErrors() const { return fatalErrors_; }
  int TextCount() const { return textCount_; }
  const DrawnText& LastText() const { return lastText_; }

 private:
  std::shared_ptr<DisplayBackend> display_;
  std::shared_ptr<CallLog> log_;
  std::string appPath_;
  std::function<void()> hook_;
  std::function<void(const std::string&)> fatalHook_;
  std::shared_ptr<Toolkit> glyphs_;
  std::vector<std::string> messages_;
  std::vector<std::string> fatalErrors_;
  int textCount_ = 0;
  DrawnText lastText_;
};

// A whole platform on the virtual display, with a call log and the
// software device registered.
struct VirtualPlatform {
  std::shared_ptr<VirtualDisplay> display;
  std::shared_ptr<VirtualToolkit> toolkit;
  std::shared_ptr<CallLog> log;
  PlatformPtr platform;
};
VirtualPlatform MakeVirtualPlatform(const std::string& appPath = ".");

}  // namespace fw
