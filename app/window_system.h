// Which window system the program runs on. Qt (the dialog) and SDL (the
// full-screen window) must use the same one: on a Wayland desktop with
// Xwayland both DISPLAY and WAYLAND_DISPLAY are set, and left alone Qt would
// pick Wayland while SDL picks X.
#pragma once

#include <string>

namespace fw::app {

enum class WindowSystem { kX11, kWayland, kOther };

struct WindowSystemChoice {
  WindowSystem system = WindowSystem::kOther;
  std::string reason;  // why, for messages
};

// Decides from the environment and sets SDL_VIDEODRIVER and QT_QPA_PLATFORM
// to match; call before SDL or Qt starts. In order:
//   1. SDL_VIDEODRIVER=x11 or wayland: Qt follows it;
//   2. QT_QPA_PLATFORM=xcb or wayland: SDL follows it;
//   3. DISPLAY set: X11 (on a Wayland desktop, through Xwayland);
//   4. WAYLAND_DISPLAY set: Wayland.
// Any other SDL_VIDEODRIVER or QT_QPA_PLATFORM (dummy, offscreen, ...) is
// left as it is (kOther).
WindowSystemChoice ChooseWindowSystem();

}  // namespace fw::app
