// A MainFrm on the virtual display for the system code's tests: a data
// folder with copies of the generated models and bitmap (optionally with
// files left out), the full-screen set-up done by hand so that a test can
// call InitScene or RenderLoop on its own, and helpers for the call log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fullscreen/mainfrm.h"
#include "platform/virtual/virtual_display.h"

namespace fw::test {

// A temporary folder holding copies of the generated data files, minus the
// ones named in `leaveOut` (e.g. "logo.bmp", "Models/rm_Logo_Lo.x").
// Removed when the object goes away.
class DataDir {
 public:
  explicit DataDir(const std::set<std::string>& leaveOut = {});
  ~DataDir();
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folder the build writes the data files into.
std::filesystem::path GeneratedDataDir();

// What draws "IID_IDirect3DHALDevice" on the rig.
enum class HalDevice {
  Software,  // the software renderer: cheap, and works everywhere
  OpenGl,    // the program's GL device, offscreen (needs a GL context)
};

class SystemRig {
 public:
  // The virtual display offers its default modes plus a small 320x240x32
  // one that keeps rendering cheap. The HAL device is offered too, so both
  // identifiers can be run.
  explicit SystemRig(const std::set<std::string>& leaveOut = {},
                     HalDevice hal = HalDevice::Software);

  VirtualPlatform v;
  PlatformPtr platform;  // v's platform with the HAL device registered
  DataDir data;
  std::shared_ptr<MainFrm> mf;

  // InitDX's steps 1 to 13 and 18 made directly on mf (window shown,
  // exclusive mode, display mode, chain, device), without its event
  // processing; the device keeps its default states.
  void SetUpDisplay(std::int32_t width = 320, std::int32_t height = 240, std::int32_t bpp = 32,
                    const std::string& guid = "");
  // InitDX's steps 14 to 17 on mf->Device: one buffer, Gouraud shading,
  // linear texture filtering, blended transparency.
  void SetDeviceStates();
  // SetUpDisplay, then InitScene at that size and detail; the log is
  // cleared afterwards.
  void SetUpScene(std::int16_t detail = 0, std::int32_t width = 320, std::int32_t height = 240);

  // The full-screen window on the display (the newest one), kNoWindow if none.
  WindowHandle OpenWindow() const;
  std::vector<std::string> Log() const { return v.log->Entries(); }

  // Ends every run after `passes` passes of the frame loop: a click is
  // queued at statement 3 of the last one. Set-up pumps are not counted.
  void EndLoopAfterPasses(int passes);
};

// Entries of `log` equal to `entry`.
int Count(const std::vector<std::string>& log, const std::string& entry);
// Entries that start with `prefix`.
int CountPrefix(const std::vector<std::string>& log, const std::string& prefix);
// Index of the first entry equal to `entry` at or after `from`; -1 if none.
int Find(const std::vector<std::string>& log, const std::string& entry, int from = 0);
// The log cut into passes of the frame loop: a pass begins at the first
// entry and at every "Toolkit.DoEvents()" that follows a tick reading (the
// last statements of a pass read ticks; no pass-internal DoEvents does).
std::vector<std::vector<std::string>> SplitPasses(const std::vector<std::string>& log);
// The entries after the last one equal to `entry` (all of them if none).
std::vector<std::string> After(const std::vector<std::string>& log, const std::string& entry);

}  // namespace fw::test
