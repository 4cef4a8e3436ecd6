// Whether the SDL display lists "IID_IDirect3DHALDevice": only when the
// program offers it and an OpenGL context can really be made there. SDL's
// dummy driver (the unit tests' display) has no OpenGL; an X server with
// GLX (the private one of the end-to-end tests) has.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/dx_error.h"
#include "platform/sdl/sdl_display.h"

namespace fw {
namespace {

const std::vector<std::string> kSoftwareOnly{IID_IDirect3DRGBDevice};
const std::vector<std::string> kBoth{IID_IDirect3DRGBDevice, IID_IDirect3DHALDevice};

// The devices an SDL display lists on video driver `driver`.
std::vector<std::string> Listed(const char* driver, bool offer) {
  setenv("SDL_VIDEODRIVER", driver, 1);
  SdlDisplayOptions options;
  options.offerHardwareDevice = offer;
  options.useGuardian = false;
  auto display = CreateSdlDisplay(options);
  return display->DeviceGuids();
}

// Puts SDL_VIDEODRIVER back as the test found it.
class GlListing : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv("SDL_VIDEODRIVER");
    had_ = v != nullptr;
    if (v) saved_ = v;
  }
  void TearDown() override {
    if (had_)
      setenv("SDL_VIDEODRIVER", saved_.c_str(), 1);
    else
      unsetenv("SDL_VIDEODRIVER");
  }
  bool had_ = false;
  std::string saved_;
};

TEST_F(GlListing, NotListedWhereNoContextCanBeMade) {
  EXPECT_EQ(Listed("dummy", true), kSoftwareOnly);
  EXPECT_EQ(Listed("dummy", false), kSoftwareOnly);
}

TEST_F(GlListing, ListedAfterTheSoftwareDeviceWhereAContextCanBeMade) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X server (DISPLAY) to make a context on";
  std::vector<std::string> offered;
  try {
    offered = Listed("x11", true);
  } catch (const DxError& e) {
    GTEST_SKIP() << "the X server in DISPLAY cannot be used: " << e.what();
  }
  // Listed last, so that the dialog selects it; never without the offer.
  EXPECT_EQ(offered, kBoth);
  EXPECT_EQ(Listed("x11", false), kSoftwareOnly);
}

// The names of this process's threads.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST_F(GlListing, ProbingLeavesNoDriverThreadsBehind) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X server (DISPLAY) to make a context on";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  const std::size_t before = ThreadNames().size();
  SdlDisplayOptions options;
  options.offerHardwareDevice = true;
  options.useGuardian = false;
  std::shared_ptr<DisplayBackend> sdl;
  try {
    sdl = CreateSdlDisplay(options);
  } catch (const DxError& e) {
    GTEST_SKIP() << "the X server in DISPLAY cannot be used: " << e.what();
  }
  EXPECT_EQ(sdl->DeviceGuids(), kBoth);
  // A context made here would leave the driver's threads (Mesa's llvmpipe:
  // one per core) idle for as long as the display stays open.
  const std::vector<std::string> after = ThreadNames();
  std::string names;
  for (const std::string& n : after) names += n + " ";
  EXPECT_LE(after.size(), before + 1) << "threads while the display is open: " << names;
}

}  // namespace
}  // namespace fw
