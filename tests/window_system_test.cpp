// The choice of window system for Qt and SDL from the environment: both end
// up on the same one, and names the user set win over the defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/window_system.h"

namespace {

using fw::app::WindowSystem;

// Runs ChooseWindowSystem once for each row of starting variables and checks the system it returns
// and the two driver variables it leaves behind. A null in a row means an unset variable, both
// before and after the call. Environment variables belong to the whole process, so the fixture
// saves them before a case and restores them after it.
struct EnvCase {
  const char* name;
  const char* display;
  const char* wayland;
  const char* sdl;  // SDL_VIDEODRIVER before
  const char* qt;   // QT_QPA_PLATFORM before
  WindowSystem want;
  const char* sdlAfter;
  const char* qtAfter;
};

// The rows fix an order of precedence: a system named for SDL beats one named for Qt, which beats
// DISPLAY, which beats WAYLAND_DISPLAY. A choice of kOther leaves both variables as they were.
const EnvCase kCases[] = {
    {"BothSetGoesToX", ":1", "wayland-1", nullptr, nullptr, WindowSystem::kX11, "x11", "xcb"},
    {"OnlyX", ":1", nullptr, nullptr, nullptr, WindowSystem::kX11, "x11", "xcb"},
    {"OnlyWayland", nullptr, "wayland-1", nullptr, nullptr, WindowSystem::kWayland, "wayland",
     "wayland"},
    {"SdlNamesWayland", ":1", "wayland-1", "wayland", nullptr, WindowSystem::kWayland, "wayland",
     "wayland"},
    {"SdlNamesXOverQt", ":1", "wayland-1", "x11", "wayland", WindowSystem::kX11, "x11", "xcb"},
    {"QtNamesWayland", ":1", "wayland-1", nullptr, "wayland", WindowSystem::kWayland, "wayland",
     "wayland"},
    {"QtNamesWaylandEgl", ":1", "wayland-1", nullptr, "wayland-egl", WindowSystem::kWayland,
     "wayland", "wayland"},
    {"QtNamesX", ":1", "wayland-1", nullptr, "xcb", WindowSystem::kX11, "x11", "xcb"},
    {"OtherSdlDriverLeftAlone", ":1", nullptr, "dummy", "offscreen", WindowSystem::kOther,
     "dummy", "offscreen"},
    {"OtherQtPlatformLeftAlone", ":1", nullptr, nullptr, "offscreen", WindowSystem::kOther,
     nullptr, "offscreen"},
    {"Neither", nullptr, nullptr, nullptr, nullptr, WindowSystem::kOther, nullptr, nullptr},
};

// Null removes the variable, which is not the same as setting it to an empty string.
void Put(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// A std::string cannot be made from null, so an unset variable gets a text that also reads well in
// a failure message.
std::string Get(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "(unset)";
}

class WindowSystemTest : public ::testing::TestWithParam<EnvCase> {
 protected:
  // The test environment sets some of these; each case starts from its own.
  void SetUp() override {
    // The one-character mark stands for "was not set", so that TearDown can tell it from a
    // variable set to an empty string.
    for (const char* n : kNames) saved_[n] = std::getenv(n) ? std::getenv(n) : "\x01";
  }
  void TearDown() override {
    for (const char* n : kNames) Put(n, saved_[n] == "\x01" ? nullptr : saved_[n].c_str());
  }
  // A variable that a case changes has to be listed here, or its value leaks into later tests.
  static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                           "QT_QPA_PLATFORM"};
  std::map<std::string, std::string> saved_;
};

TEST_P(WindowSystemTest, QtAndSdlAgree) {
  const EnvCase& c = GetParam();
  Put("DISPLAY", c.display);
  Put("WAYLAND_DISPLAY", c.wayland);
  Put("SDL_VIDEODRIVER", c.sdl);
  Put("QT_QPA_PLATFORM", c.qt);
  const auto choice = fw::app::ChooseWindowSystem();
  EXPECT_EQ(choice.system, c.want);
  EXPECT_FALSE(choice.reason.empty());
  EXPECT_EQ(Get("SDL_VIDEODRIVER"), c.sdlAfter ? c.sdlAfter : "(unset)");
  EXPECT_EQ(Get("QT_QPA_PLATFORM"), c.qtAfter ? c.qtAfter : "(unset)");
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Environments, WindowSystemTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
